#include "features/settings/google_workspace_connection_card.h"

#include "core/async/spawn.h"
#include "core/ui/adaptive_row.h"
#include "core/ui/label_helpers.h"
#include "core/ui/theme.h"
#include "features/settings/google_icons.h"
#include "features/settings/google_workspace_notifier.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace kivo {

namespace {

// The card's named colours: green for a connection, amber while none.
const QColor kConnectedGreen(0xFF1E8E3E);
const QColor kConnectedGreenContainer(0xFFE6F4EA);
const QColor kDisconnectedAmber(0xFFB06000);
const QColor kDisconnectedAmberContainer(0xFFFEF7E0);

QLabel* line(QWidget* parent, const char* key) {
  auto* label = new QLabel(parent);
  label->setObjectName(QString::fromLatin1(key));
  label->setWordWrap(true);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  return label;
}

}  // namespace

GoogleWorkspaceConnectionCard::GoogleWorkspaceConnectionCard(
    std::shared_ptr<GoogleWorkspaceNotifier> notifier, QWidget* parent)
    : QFrame(parent), m_notifier(std::move(notifier)) {
  setObjectName(QStringLiteral("gws_connection_card"));
  const ui::ColorScheme& scheme = ui::appScheme();
  setStyleSheet(QStringLiteral("#gws_connection_card { background: %1; border: 1px solid %2; "
                               "border-radius: 16px; }")
                    .arg(scheme.surface.name(), scheme.outlineVariant.name()));
  auto* row = new QHBoxLayout(this);
  // On a narrow window the button goes under the text.
  ui::stackBelowWidth(row, this, 520);
  row->setContentsMargins(16, 16, 16, 16);
  row->setSpacing(16);

  auto* body = new QVBoxLayout;
  body->setSpacing(6);
  auto* header = new QHBoxLayout;
  header->setSpacing(10);
  m_iconBox = new QLabel(this);
  m_iconBox->setObjectName(QStringLiteral("gws_icon_box"));
  m_iconBox->setFixedSize(36, 36);
  m_iconBox->setAlignment(Qt::AlignCenter);
  header->addWidget(m_iconBox);
  auto* title =
      new QLabel(QStringLiteral("Koneksi Google Workspace (Drive, Calendar & Docs)"), this);
  title->setObjectName(QStringLiteral("gws_title"));
  title->setWordWrap(true);
  title->setStyleSheet(QStringLiteral("font-weight: 700; ") + ui::fontSizeCss(15));
  header->addWidget(title, 1);
  m_pill = new QLabel(this);
  m_pill->setObjectName(QStringLiteral("gws_status_pill"));
  m_pill->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  // Bold through the font, not the style sheet, so the pill's size hint counts it.
  QFont pillFont = m_pill->font();
  pillFont.setWeight(QFont::DemiBold);
  m_pill->setFont(pillFont);
  header->addWidget(m_pill, 0, Qt::AlignTop);
  body->addLayout(header);

  m_account = line(this, "gws_account_line");
  m_scopes = line(this, "gws_scope_line");
  m_folder = line(this, "gws_folder_line");
  m_error = line(this, "gws_error_text");
  m_error->setStyleSheet(QStringLiteral("color: %1;").arg(scheme.error.name()));
  for (QLabel* label : {m_account, m_scopes, m_folder, m_error}) body->addWidget(label);

  m_wait = new QWidget(this);
  m_wait->setObjectName(QStringLiteral("gws_consent_wait"));
  auto* wait = new QVBoxLayout(m_wait);
  wait->setContentsMargins(0, 6, 0, 0);
  auto* waitText = new QLabel(
      QStringLiteral("Menunggu persetujuan di browser. Jika browser tidak terbuka, salin alamat "
                     "ini ke browser Anda:"),
      m_wait);
  waitText->setWordWrap(true);
  wait->addWidget(waitText);
  auto* urlRow = new QHBoxLayout;
  m_consentUrl = new QLineEdit(m_wait);
  m_consentUrl->setObjectName(QStringLiteral("gws_consent_url"));
  m_consentUrl->setReadOnly(true);
  urlRow->addWidget(m_consentUrl, 1);
  auto* copy = new QPushButton(QStringLiteral("Salin"), m_wait);
  copy->setObjectName(QStringLiteral("gws_consent_copy_button"));
  urlRow->addWidget(copy);
  auto* cancel = new QPushButton(QStringLiteral("Batal"), m_wait);
  cancel->setObjectName(QStringLiteral("gws_consent_cancel_button"));
  urlRow->addWidget(cancel);
  wait->addLayout(urlRow);
  body->addWidget(m_wait);
  row->addLayout(body, 1);

  m_toggle = new QPushButton(this);
  m_toggle->setObjectName(QStringLiteral("gws_connect_toggle_button"));
  m_toggle->setProperty("tonal", true);
  row->addWidget(m_toggle, 0, Qt::AlignTop);

  GoogleWorkspaceNotifier* raw = m_notifier.get();
  connect(m_toggle, &QPushButton::clicked, this,
          [raw, this] { spawn(raw->toggleConnection(), this); });
  connect(cancel, &QPushButton::clicked, this, [raw] { raw->cancelConnect(); });
  connect(copy, &QPushButton::clicked, this,
          [this] { QGuiApplication::clipboard()->setText(m_consentUrl->text()); });
  connect(raw, &GoogleWorkspaceNotifier::changed, this, &GoogleWorkspaceConnectionCard::render);
  render();
}

QString GoogleWorkspaceConnectionCard::_formatScopeLabel(const QString& scope) {
  if (scope.endsWith(QLatin1String("/drive.file"))) return QStringLiteral("drive.file");
  if (scope.contains(QLatin1String("calendar"))) return QStringLiteral("Calendar");
  if (scope.contains(QLatin1String("documents")) || scope.contains(QLatin1String("docs"))) {
    return QStringLiteral("Docs");
  }
  return scope;
}

QString GoogleWorkspaceConnectionCard::scopeLine(const QStringList& scopes) {
  if (scopes.isEmpty()) return QStringLiteral("Scope: drive.file • Calendar • Docs");
  QStringList labels;
  for (const QString& scope : scopes) labels << _formatScopeLabel(scope);
  return QStringLiteral("Scope: ") + labels.join(QStringLiteral(" • "));
}

void GoogleWorkspaceConnectionCard::render() {
  const GoogleWorkspaceState& state = m_notifier->state();
  const GoogleWorkspaceStatusDto& status = state.status;
  const bool connected = status.connected;
  const ui::ColorScheme& scheme = ui::appScheme();

  const QColor accent = connected ? kConnectedGreen : kDisconnectedAmber;
  const QColor container = connected ? kConnectedGreenContainer : kDisconnectedAmberContainer;
  m_iconBox->setPixmap(google_icons::pixmap(google_icons::Glyph::cloud, accent, 22));
  m_iconBox->setStyleSheet(
      QStringLiteral("background: %1; border-radius: 8px;").arg(container.name()));
  m_pill->setText(connected ? QStringLiteral("Terhubung") : QStringLiteral("Terputus"));
  m_pill->setStyleSheet(
      QStringLiteral("padding: 3px 10px; border-radius: 10px; color: %1; "
                     "background: %2;")
          .arg(connected ? kConnectedGreen.name() : scheme.onSurfaceVariant.name(),
               connected ? kConnectedGreenContainer.name() : scheme.surfaceVariant.name()));

  if (connected && status.googleEmail && !status.googleEmail->isEmpty()) {
    m_account->setText(QStringLiteral("Akun terhubung: ") + *status.googleEmail);
  } else {
    m_account->setText(QStringLiteral("Akun terhubung: Belum terhubung (target: ") +
                       state.targetAccountEmail + QStringLiteral(")"));
  }
  m_scopes->setText(scopeLine(status.scopes));
  m_folder->setText(QStringLiteral("Folder Drive efektif: ") +
                    (status.effectiveGdriveFolderId.isEmpty() ? QStringLiteral("-")
                                                              : status.effectiveGdriveFolderId));
  m_error->setVisible(state.errorMessage.has_value());
  m_error->setText(state.errorMessage.value_or(QString()));

  m_wait->setVisible(state.consentUrl.has_value());
  if (state.consentUrl && m_consentUrl->text() != *state.consentUrl) {
    m_consentUrl->setText(*state.consentUrl);
    m_consentUrl->setCursorPosition(0);
  }

  m_toggle->setText(connected ? QStringLiteral("Putuskan") : QStringLiteral("Hubungkan"));
  m_toggle->setIcon(
      google_icons::icon(connected ? google_icons::Glyph::linkOff : google_icons::Glyph::link,
                         scheme.onSecondaryContainer));
  m_toggle->setEnabled(!state.isLoading);
}

}  // namespace kivo
