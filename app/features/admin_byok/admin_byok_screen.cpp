#include "features/admin_byok/admin_byok_screen.h"

#include "core/async/spawn.h"
#include "core/branding/kivo_switch.h"
#include "core/errors/kivo_error.h"
#include "core/errors/kivo_error_banner.h"
#include "core/network/network_providers.h"
#include "core/providers/service_registry.h"
#include "core/ui/adaptive_row.h"
#include "core/ui/busy_button.h"
#include "core/ui/card_button.h"
#include "core/ui/label_helpers.h"
#include "core/ui/theme.h"
#include "features/admin_byok/admin_byok_screen_state.h"
#include "features/admin_byok/admin_byok_texts.h"
#include "features/admin_byok/admin_office_cards.h"
#include "features/admin_byok/admin_widgets.h"
#include "features/admin_byok/invite_workspace_member_dialog.h"
#include "features/home/screen/home_icons.h"
#include "features/settings/google_providers.h"
#include "features/settings/google_workspace_connection_card.h"

#include <QButtonGroup>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <cmath>

namespace kivo {

namespace {

namespace aw = admin_widgets;
using namespace admin_byok;

const QString kLoadFailed = QStringLiteral("Gagal memuat konfigurasi AI settings.");
const QString kPolicyTitle = QStringLiteral("Izinkan Desktop System Audio Loopback");
const QString kPolicyText = QStringLiteral(
    "Membolehkan anggota merekam audio rapat Google Meet/Zoom/Teams tanpa bot (dicatat ke "
    "admin_audit_log).");

QString hex(const QColor& c) {
  return c.name(QColor::HexRgb);
}

QFrame* tintedBox(const QString& key, const QColor& container, QWidget* parent) {
  auto* box = new QFrame(parent);
  box->setObjectName(key);
  box->setStyleSheet(QStringLiteral("QFrame#%1 { background: %2; border-radius: 10px; }")
                         .arg(key, hex(container)));
  return box;
}

}  // namespace

AdminByokSettingsScreen::AdminByokSettingsScreen(ServiceRegistry& registry,
                                                 AdminByokSettingsConfig config, QWidget* parent)
    : QWidget(parent),
      m_config(std::move(config)),
      m_state(new AdminByokSettingsScreenState(registry.read(kivoApiClientProvider),
                                               m_config.workspaceId, this)) {
  setObjectName(QStringLiteral("admin_byok_settings_screen"));
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);

  m_pages = new QStackedWidget;
  m_loadingPane = new QWidget(m_pages);
  auto* loadingLayout = new QVBoxLayout(m_loadingPane);
  auto* spinner = new QProgressBar(m_loadingPane);
  spinner->setObjectName(QStringLiteral("admin_loading_indicator"));
  spinner->setRange(0, 0);
  spinner->setTextVisible(false);
  spinner->setFixedWidth(160);
  spinner->setAccessibleName(QStringLiteral("Memuat pengaturan AI"));
  loadingLayout->addStretch(1);
  loadingLayout->addWidget(spinner, 0, Qt::AlignCenter);
  loadingLayout->addStretch(1);
  m_pages->addWidget(m_loadingPane);
  m_failedPane = buildFailedPane();
  m_pages->addWidget(m_failedPane);
  m_loadedPane = buildLoadedPane(registry);
  m_pages->addWidget(m_loadedPane);

  if (m_config.insideScrollArea) {
    outer->addWidget(m_pages);
  } else {
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("admin_byok_scroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(m_pages);
    outer->addWidget(scroll);
  }

  connect(m_state, &AdminByokSettingsScreenState::changed, this, &AdminByokSettingsScreen::render);
  connect(m_state, &AdminByokSettingsScreenState::keySaved, m_keyField, &QLineEdit::clear);
  connect(m_state, &AdminByokSettingsScreenState::systemAudioPolicyChanged, this,
          &AdminByokSettingsScreen::systemAudioPolicyChanged);
  render();
  spawn(m_state->_loadAiSettings(), m_state);
}

AdminByokSettingsScreen::~AdminByokSettingsScreen() {
  // The key the user typed goes with the screen; nothing else holds it.
  if (m_keyField) m_keyField->clear();
}

QWidget* AdminByokSettingsScreen::buildFailedPane() {
  auto* pane = new QWidget(m_pages);
  auto* column = new QVBoxLayout(pane);
  column->setContentsMargins(16, 16, 16, 16);
  column->setSpacing(12);
  m_failedBannerSlot = new QVBoxLayout;
  column->addLayout(m_failedBannerSlot);
  m_failedText = aw::text(kLoadFailed, pane);
  m_failedText->setObjectName(QStringLiteral("admin_load_failed_text"));
  column->addWidget(m_failedText);
  m_retry = new QPushButton(QStringLiteral("Coba Lagi"), pane);
  m_retry->setObjectName(QStringLiteral("btn_retry_ai_settings"));
  m_retry->setAccessibleName(m_retry->text());
  connect(m_retry, &QPushButton::clicked, this,
          [this] { spawn(m_state->_loadAiSettings(), m_state); });
  column->addWidget(m_retry, 0, Qt::AlignLeft);
  column->addStretch(1);
  return pane;
}

QWidget* AdminByokSettingsScreen::buildLoadedPane(ServiceRegistry& registry) {
  auto* pane = new QWidget(m_pages);
  auto* column = new QVBoxLayout(pane);
  column->setContentsMargins(16, 16, 16, 16);
  column->setSpacing(12);
  m_bannerSlot = new QVBoxLayout;
  column->addLayout(m_bannerSlot);

  m_successBox =
      tintedBox(QStringLiteral("admin_success_message"), QColor(aw::kGreenContainer), pane);
  auto* successRow = new QHBoxLayout(m_successBox);
  successRow->setContentsMargins(12, 10, 12, 10);
  auto* check = new QLabel(m_successBox);
  check->setPixmap(home_icons::pixmap(home_icons::Glyph::check, QColor(aw::kGreen), 20));
  successRow->addWidget(check, 0, Qt::AlignTop);
  m_successText = aw::text(QString(), m_successBox);
  m_successText->setObjectName(QStringLiteral("admin_success_text"));
  ui::setInk(m_successText, QColor(aw::kGreen));
  successRow->addWidget(m_successText, 1);
  column->addWidget(m_successBox);

  column->addWidget(buildQuotaCard(pane));
  column->addWidget(buildModeCard(pane));
  column->addWidget(buildKeyCard(pane));
  column->addWidget(buildPolicyCard(pane));
  m_googleCard = new GoogleWorkspaceConnectionCard(
      registry.read(googleWorkspaceProvider, m_config.workspaceId), pane);
  column->addWidget(m_googleCard);
  m_metricsCard = new AdminMetricsCard(pane);
  column->addWidget(m_metricsCard);
  m_membersCard = new AdminMembersCard(pane);
  connect(m_membersCard, &AdminMembersCard::inviteRequested, this,
          &AdminByokSettingsScreen::_onInviteMember);
  connect(m_membersCard, &AdminMembersCard::removeRequested, this,
          &AdminByokSettingsScreen::_onRemoveMember);
  connect(m_membersCard, &AdminMembersCard::revokeRequested, this,
          &AdminByokSettingsScreen::_onRevokeMemberSessions);
  column->addWidget(m_membersCard);
  m_auditCard = new AdminAuditLogCard(pane);
  column->addWidget(m_auditCard);
  column->addWidget(buildLiveEntry(pane));
  column->addStretch(1);
  return pane;
}

QFrame* AdminByokSettingsScreen::buildQuotaCard(QWidget* parent) {
  QFrame* card = aw::card(QStringLiteral("pro_quota_card"), parent);
  QVBoxLayout* column = aw::cardColumn(card);
  column->addWidget(aw::header(home_icons::pixmap(home_icons::Glyph::bolt, QColor(aw::kAmber), 20),
                               QStringLiteral("Kuota Harian Mode Pro"), card));
  m_quotaBar = new QProgressBar(card);
  m_quotaBar->setObjectName(QStringLiteral("pro_quota_bar"));
  m_quotaBar->setAccessibleName(QStringLiteral("Pemakaian kuota harian Mode Pro"));
  m_quotaBar->setRange(0, 1000);
  m_quotaBar->setTextVisible(false);
  column->addWidget(m_quotaBar);
  m_quotaLabel = aw::text(QString(), card);
  m_quotaLabel->setObjectName(QStringLiteral("pro_quota_label"));
  column->addWidget(m_quotaLabel);
  return card;
}

QFrame* AdminByokSettingsScreen::buildModeCard(QWidget* parent) {
  QFrame* card = aw::card(QStringLiteral("ai_mode_card"), parent);
  QVBoxLayout* column = aw::cardColumn(card);
  column->addWidget(aw::header(QPixmap(), QStringLiteral("Pilihan Mode AI"), card));
  column->addWidget(aw::text(QStringLiteral("Pilih antara menggunakan infrastruktur Pro Server "
                                            "bawaan atau kunci BYOK Gemini Anda sendiri."),
                             card));
  auto* row = new QHBoxLayout;
  m_modePro = aw::chip(QStringLiteral("Pro Server"), QStringLiteral("select_ai_mode_pro"), card);
  m_modeByok = aw::chip(QStringLiteral("BYOK"), QStringLiteral("select_ai_mode_byok"), card);
  m_modeChips = new QButtonGroup(this);
  m_modeChips->setExclusive(true);
  m_modeChips->addButton(m_modePro, static_cast<int>(AiMode::pro));
  m_modeChips->addButton(m_modeByok, static_cast<int>(AiMode::byok));
  connect(m_modeChips, &QButtonGroup::idClicked, this,
          [this](int id) { m_state->selectAiMode(static_cast<AiMode>(id)); });
  row->addWidget(m_modePro);
  row->addWidget(m_modeByok);
  row->addStretch(1);
  column->addLayout(row);
  return card;
}

QFrame* AdminByokSettingsScreen::buildKeyCard(QWidget* parent) {
  QFrame* card = aw::card(QStringLiteral("byok_key_card"), parent);
  QVBoxLayout* column = aw::cardColumn(card);
  column->addWidget(
      aw::header(home_icons::pixmap(home_icons::Glyph::key, ui::appScheme().primary, 20),
                 QStringLiteral("Konfigurasi Kunci BYOK (Terenkripsi I-6)"), card));
  auto* activeRow = new QHBoxLayout;
  activeRow->addWidget(aw::text(QStringLiteral("Kunci Aktif: "), card));
  m_previewBadge = aw::mono(QString(), card);
  m_previewBadge->setObjectName(QStringLiteral("byok_masked_preview_badge"));
  aw::styleBadge(m_previewBadge, ui::appScheme().onSurface, ui::appScheme().surfaceContainerHigh);
  activeRow->addWidget(m_previewBadge);
  activeRow->addStretch(1);
  column->addLayout(activeRow);

  // The badge and the chips in a row; on a narrow window the chips go under the badge.
  auto* tierRow = new QHBoxLayout;
  tierRow->setSpacing(8);
  ui::stackBelowWidth(tierRow, card, 480);
  m_tierBadge = new QLabel(card);
  m_tierBadge->setObjectName(QStringLiteral("byok_key_tier_badge"));
  tierRow->addWidget(m_tierBadge, 0, Qt::AlignLeft | Qt::AlignVCenter);
  auto* tierChips = new QHBoxLayout;
  tierChips->setSpacing(8);
  tierRow->addLayout(tierChips, 1);
  m_tierPaid =
      aw::chip(QStringLiteral("Tier Paid (Office)"), QStringLiteral("byok_tier_paid_chip"), card);
  m_tierFree = aw::chip(QStringLiteral("Tier Free"), QStringLiteral("byok_tier_free_chip"), card);
  m_tierChips = new QButtonGroup(this);
  m_tierChips->setExclusive(true);
  m_tierChips->addButton(m_tierPaid, 0);
  m_tierChips->addButton(m_tierFree, 1);
  connect(m_tierChips, &QButtonGroup::idClicked, this, [this](int id) {
    m_state->selectKeyTier(id == 1 ? QStringLiteral("free") : QStringLiteral("paid"));
  });
  tierChips->addWidget(m_tierPaid);
  tierChips->addWidget(m_tierFree);
  tierChips->addStretch(1);
  column->addLayout(tierRow);

  auto* fieldLabel = aw::text(QStringLiteral("Masukkan Gemini API Key"), card);
  column->addWidget(fieldLabel);
  m_keyField = new QLineEdit(card);
  m_keyField->setObjectName(QStringLiteral("byok_key_input"));
  m_keyField->setAccessibleName(QStringLiteral("Masukkan Gemini API Key"));
  m_keyField->setPlaceholderText(QStringLiteral("AIza..."));
  m_keyField->setEchoMode(QLineEdit::Password);
  m_keyField->setInputMethodHints(Qt::ImhSensitiveData | Qt::ImhNoPredictiveText |
                                  Qt::ImhNoAutoUppercase | Qt::ImhHiddenText);
  // A pasted key must not linger where the desktop's drag and drop could take it.
  m_keyField->setDragEnabled(false);
  fieldLabel->setBuddy(m_keyField);
  column->addWidget(m_keyField);

  auto* buttons = new QHBoxLayout;
  m_testButton = new ui::BusyButton(QStringLiteral("Test Key"), card);
  m_testButton->setObjectName(QStringLiteral("btn_test_byok_key"));
  m_testButton->setProperty("tonal", true);
  m_saveButton = new ui::BusyButton(QStringLiteral("Simpan Kunci BYOK"), card);
  m_saveButton->setObjectName(QStringLiteral("btn_save_byok_key"));
  connect(m_testButton, &QPushButton::clicked, this,
          [this] { spawn(m_state->_onTestKey(m_keyField->text()), m_state); });
  connect(m_saveButton, &QPushButton::clicked, this,
          [this] { spawn(m_state->_onSaveKey(m_keyField->text()), m_state); });
  buttons->addWidget(m_testButton);
  buttons->addWidget(m_saveButton);
  buttons->addStretch(1);
  column->addLayout(buttons);

  m_testResultBox =
      tintedBox(QStringLiteral("test_key_result_box"), QColor(aw::kGreenContainer), card);
  auto* resultColumn = new QVBoxLayout(m_testResultBox);
  resultColumn->setContentsMargins(12, 10, 12, 10);
  m_testResultTitle = aw::text(QString(), m_testResultBox);
  m_testResultTitle->setObjectName(QStringLiteral("test_key_result_title"));
  QFont bold = m_testResultTitle->font();
  bold.setBold(true);
  m_testResultTitle->setFont(bold);
  m_testResultDetails = aw::text(QString(), m_testResultBox);
  m_testResultDetails->setObjectName(QStringLiteral("test_key_result_details"));
  resultColumn->addWidget(m_testResultTitle);
  resultColumn->addWidget(m_testResultDetails);
  column->addWidget(m_testResultBox);
  return card;
}

QFrame* AdminByokSettingsScreen::buildPolicyCard(QWidget* parent) {
  QFrame* card = aw::card(QStringLiteral("system_audio_policy_card"), parent);
  auto* row = new QHBoxLayout(card);
  row->setContentsMargins(16, 14, 16, 14);
  row->setSpacing(12);
  auto* texts = new QVBoxLayout;
  QLabel* title = aw::text(kPolicyTitle, card);
  QFont bold = title->font();
  bold.setBold(true);
  title->setFont(bold);
  texts->addWidget(title);
  QLabel* body = aw::text(kPolicyText, card);
  ui::setInk(body, ui::appScheme().onSurfaceVariant);
  texts->addWidget(body);
  row->addLayout(texts, 1);
  m_policySwitch = new KivoSwitch(card);
  m_policySwitch->setObjectName(QStringLiteral("admin_switch_allow_desktop_system_audio"));
  m_policySwitch->setAccessibleName(kPolicyTitle);
  m_policySwitch->setAccessibleDescription(kPolicyText);
  m_policySwitch->setFocusPolicy(Qt::StrongFocus);
  connect(m_policySwitch, &QAbstractButton::clicked, this, [this](bool checked) {
    // The switch shows the server's value until the server answers.
    m_policySwitch->setChecked(m_state->systemAudioAllowed());
    spawn(m_state->_onSystemAudioPolicyChanged(checked), m_state);
  });
  row->addWidget(m_policySwitch, 0, Qt::AlignVCenter);
  return card;
}

QWidget* AdminByokSettingsScreen::buildLiveEntry(QWidget* parent) {
  m_liveEntry = new ui::CardButton(parent);
  m_liveEntry->setObjectName(QStringLiteral("admin_live_mode_entry"));
  m_liveEntry->setFlat(true);
  m_liveEntry->setAccessibleName(QStringLiteral("Mode Live WebSocket (Gemini 3.8)"));
  m_liveEntry->setAccessibleDescription(
      QStringLiteral("Streaming audio dua arah real-time dengan fallback otomatis AAC."));
  m_liveEntry->setStyleSheet(
      QStringLiteral("QPushButton#admin_live_mode_entry { text-align: left; padding: 12px 16px; "
                     "border-radius: 12px; }"));
  auto* row = new QHBoxLayout(m_liveEntry);
  row->setContentsMargins(16, 10, 16, 10);
  auto* icon = new QLabel(m_liveEntry);
  icon->setPixmap(home_icons::pixmap(home_icons::Glyph::live, QColor(aw::kPurple), 22));
  icon->setAttribute(Qt::WA_TransparentForMouseEvents);
  row->addWidget(icon);
  auto* texts = new QVBoxLayout;
  QLabel* title = aw::text(QStringLiteral("Mode Live WebSocket (Gemini 3.8)"), m_liveEntry);
  QFont bold = title->font();
  bold.setBold(true);
  title->setFont(bold);
  QLabel* body = aw::text(QStringLiteral("Streaming audio dua arah real-time dengan fallback "
                                         "otomatis AAC."),
                          m_liveEntry);
  for (QLabel* l : {title, body}) {
    l->setAttribute(Qt::WA_TransparentForMouseEvents);
    ui::setInk(l, ui::appScheme().onSurface);
    texts->addWidget(l);
  }
  row->addLayout(texts, 1);
  auto* arrow = new QLabel(m_liveEntry);
  arrow->setPixmap(
      home_icons::pixmap(home_icons::Glyph::chevronRight, ui::appScheme().onSurfaceVariant, 20));
  arrow->setAttribute(Qt::WA_TransparentForMouseEvents);
  row->addWidget(arrow);
  m_liveEntry->setEnabled(static_cast<bool>(m_config.onOpenLiveMode));
  connect(m_liveEntry, &QPushButton::clicked, this, [this] {
    if (m_config.onOpenLiveMode) m_config.onOpenLiveMode();
  });
  return m_liveEntry;
}

void AdminByokSettingsScreen::render() {
  const AdminByokSettingsScreenState& s = *m_state;
  if (s.loading()) {
    m_pages->setCurrentWidget(m_loadingPane);
    return;
  }
  renderBanners();
  if (!s.aiSettings()) {
    m_failedText->setVisible(!s.error());
    m_pages->setCurrentWidget(m_failedPane);
    return;
  }
  m_pages->setCurrentWidget(m_loadedPane);
  const AiSettingsResponse& settings = *s.aiSettings();

  m_successBox->setVisible(s.successMessage().has_value());
  m_successText->setText(s.successMessage().value_or(QString()));

  const double ratio = quotaRatio(settings.usedProMinsToday, settings.dailyProQuotaMins);
  m_quotaBar->setValue(static_cast<int>(std::lround(ratio * 1000)));
  m_quotaBar->setAccessibleDescription(percentText(ratio));
  m_quotaBar->setStyleSheet(aw::progressStyle(QColor(ratio >= 1.0 ? aw::kRed : aw::kBlue), 8));
  m_quotaLabel->setText(QString::number(settings.usedProMinsToday) + QStringLiteral(" / ") +
                        QString::number(settings.dailyProQuotaMins) +
                        QStringLiteral(" menit Pro terpakai (Reset UTC: ") +
                        settings.quotaResetDate + QStringLiteral(")"));

  (s.selectedAiMode() == AiMode::pro ? m_modePro : m_modeByok)->setChecked(true);
  renderKeyCard();

  {
    const QSignalBlocker block(m_policySwitch);
    m_policySwitch->setChecked(s.systemAudioAllowed());
  }
  m_policySwitch->setEnabled(!s.policyUpdating());

  m_metricsCard->render(s);
  m_membersCard->render(s);
  m_auditCard->render(s);
  updateTabOrder();
}

void AdminByokSettingsScreen::renderKeyCard() {
  const AdminByokSettingsScreenState& s = *m_state;
  const AiSettingsResponse& settings = *s.aiSettings();
  m_previewBadge->setText(maskedPreviewText(settings.byokMaskedPreview));
  const bool unknownTier = settings.keyTier == QLatin1String("unknown");
  m_tierBadge->setText(QStringLiteral("key_tier: ") +
                       (unknownTier ? s.selectedKeyTier() : settings.keyTier));
  const bool green = settings.keyTier == QLatin1String("paid") ||
                     (unknownTier && s.selectedKeyTier() == QLatin1String("paid"));
  aw::styleBadge(m_tierBadge, QColor(green ? aw::kGreen : aw::kAmber),
                 QColor(green ? aw::kGreenContainer : aw::kAmberContainer));
  (s.selectedKeyTier() == QLatin1String("free") ? m_tierFree : m_tierPaid)->setChecked(true);

  const bool busy = s.testing() || s.saving();
  m_testButton->setEnabled(!busy);
  m_saveButton->setEnabled(!busy);
  m_testButton->setBusy(s.testing());
  m_saveButton->setBusy(s.saving());

  m_testResultBox->setVisible(s.testResult().has_value());
  if (const auto& result = s.testResult()) {
    const QColor container(result->valid ? aw::kGreenContainer : aw::kRedContainer);
    const QColor ink(result->valid ? aw::kGreen : aw::kRed);
    m_testResultBox->setStyleSheet(
        QStringLiteral("QFrame#test_key_result_box { background: %1; border-radius: 10px; }")
            .arg(hex(container)));
    m_testResultTitle->setText(result->valid
                                   ? QStringLiteral("✓ Kunci Valid & Siap Digunakan")
                                   : QStringLiteral("✗ Kunci Tidak Valid / Upstream Menolak"));
    ui::setInk(m_testResultTitle, ink);
    m_testResultDetails->setText(QStringLiteral("Tier: ") + result->tier +
                                 QStringLiteral(" | Status: ") +
                                 QString::number(result->upstreamStatus));
  }
}

void AdminByokSettingsScreen::renderBanners() {
  const auto& error = m_state->error();
  const bool loaded = m_state->aiSettings().has_value();
  QString key;
  if (error) {
    key = (loaded ? QStringLiteral("L|") : QStringLiteral("F|")) + error->description.title +
          QLatin1Char('|') + error->description.message + QLatin1Char('|') +
          error->exception.requestId();
  }
  if (key == m_bannerKey) return;
  m_bannerKey = key;
  for (QWidget** slot : {&m_banner, &m_failedBanner}) {
    if (*slot) {
      (*slot)->hide();
      (*slot)->deleteLater();
      *slot = nullptr;
    }
  }
  if (!error) return;
  auto* banner = new KivoErrorBanner(error->description, [this] { m_state->onErrorAction(); });
  if (loaded) {
    banner->setParent(m_loadedPane);
    m_bannerSlot->addWidget(banner);
    m_banner = banner;
  } else {
    banner->setParent(m_failedPane);
    m_failedBannerSlot->addWidget(banner);
    m_failedBanner = banner;
  }
  banner->show();
}

void AdminByokSettingsScreen::updateTabOrder() {
  QList<QWidget*> chain{m_modePro,  m_modeByok,   m_tierPaid,   m_tierFree,
                        m_keyField, m_testButton, m_saveButton, m_policySwitch};
  if (m_banner) {
    if (auto* action = static_cast<KivoErrorBanner*>(m_banner)->actionButton()) {
      chain.prepend(action);
    }
  }
  for (QPushButton* b : m_googleCard->findChildren<QPushButton*>()) chain << b;
  chain << m_membersCard->focusChain();
  chain << m_liveEntry;
  for (int i = 1; i < chain.size(); ++i) setTabOrder(chain[i - 1], chain[i]);
}

void AdminByokSettingsScreen::_onInviteMember() {
  if (m_state->memberActionRunning() || m_inviteDialog) return;
  QPointer<AdminByokSettingsScreenState> state = m_state;
  auto* dialog = new InviteWorkspaceMemberDialog(
      [state](QString email, std::optional<QString> displayName,
              RoleType role) -> QCoro::Task<WorkspaceMemberDto> {
        if (!state) throw StateError(QStringLiteral("the admin screen was closed"));
        return state->inviteMember(std::move(email), std::move(displayName), role);
      },
      this);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  m_inviteDialog = dialog;
  connect(dialog, &QDialog::accepted, this, [this, dialog] {
    if (const auto& member = dialog->invitedMember()) m_state->applyInvitedMember(*member);
  });
  dialog->open();
}

void AdminByokSettingsScreen::_onRemoveMember(const WorkspaceMemberDto& member) {
  confirmMemberAction(member, /*remove=*/true);
}

void AdminByokSettingsScreen::_onRevokeMemberSessions(const WorkspaceMemberDto& member) {
  confirmMemberAction(member, /*remove=*/false);
}

void AdminByokSettingsScreen::confirmMemberAction(const WorkspaceMemberDto& member, bool remove) {
  if (m_state->memberActionRunning()) return;
  const QString who = memberLabel(member);
  const QString title = remove ? QStringLiteral("Hapus anggota ") + who + QStringLiteral("?")
                               : QStringLiteral("Cabut semua sesi ") + who + QStringLiteral("?");
  const QString body = remove
                           ? QStringLiteral(
                                 "Anggota ini kehilangan akses ke workspace dan kunci BYOK-nya "
                                 "dihapus. Tindakan ini tidak dapat dibatalkan.")
                           : QStringLiteral(
                                 "Semua perangkat anggota ini keluar saat itu juga dan harus masuk "
                                 "kembali.");
  auto* box = new QMessageBox(QMessageBox::Warning, title, title, QMessageBox::NoButton, this);
  box->setInformativeText(body);
  box->setObjectName(remove ? QStringLiteral("dialog_confirm_remove_member")
                            : QStringLiteral("dialog_confirm_revoke_sessions"));
  box->setAttribute(Qt::WA_DeleteOnClose);
  QPushButton* confirm =
      box->addButton(remove ? QStringLiteral("Hapus Anggota") : QStringLiteral("Cabut Sesi"),
                     QMessageBox::DestructiveRole);
  confirm->setObjectName(QStringLiteral("btn_confirm_member_action"));
  QPushButton* cancel = box->addButton(QStringLiteral("Batal"), QMessageBox::RejectRole);
  cancel->setObjectName(QStringLiteral("btn_cancel_member_action"));
  // The destructive choice never sits on Enter.
  box->setDefaultButton(cancel);
  box->setEscapeButton(cancel);
  connect(
      box, &QMessageBox::buttonClicked, m_state,
      [this, confirm, member, remove](QAbstractButton* clicked) {
        if (clicked != confirm) return;
        spawn(remove ? m_state->_onRemoveMember(member) : m_state->_onRevokeMemberSessions(member),
              m_state);
      });
  box->open();
}

}  // namespace kivo
