#include "features/settings/live_mode/gemini_live_mode_screen.h"

#include "core/async/spawn.h"
#include "core/errors/kivo_error_banner.h"
#include "core/network/network_providers.h"
#include "core/providers/core_providers.h"
#include "core/ui/label_helpers.h"
#include "core/ui/line_icon.h"
#include "core/ui/theme.h"
#include "features/settings/live_mode/simulated_live_web_socket_session_handler.h"

#include <QCheckBox>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace kivo {

namespace {

// The screen's named colours: amber for the fallback, red for stopping a session.
const QColor kAmber(0xFFB26A00);
const QColor kAmberContainer(0xFFFFF4E0);
const QColor kStopRed(0xFFD93025);

const QString kConsentDisclosure = QStringLiteral(
    "Pengungkapan Wajib UU PDP: token live tidak tersedia, sehingga Kivo AI akan merekam "
    "mikrofon Anda secara lokal sebagai gantinya. Pastikan seluruh peserta telah diberitahu dan "
    "menyetujui perekaman.");
const QString kConsentCheckbox =
    QStringLiteral("Saya menyatakan peserta rapat telah diinformasikan sesuai ketentuan UU PDP.");

// Clicking the wrapped text beside the checkbox ticks it, as a checkbox's own label would.
class ToggleOnClick final : public QObject {
public:
  ToggleOnClick(QCheckBox* box, QObject* parent) : QObject(parent), m_box(box) {}

protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::MouseButtonRelease && m_box->isEnabled()) m_box->click();
    return QObject::eventFilter(watched, event);
  }

private:
  QCheckBox* m_box;
};

QPixmap flaskIcon(const QColor& color) {
  return ui::paintLineIcon(16, [&](QPainter& p) {
    p.setPen(QPen(color, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    QPainterPath path;
    path.moveTo(9, 3);
    path.lineTo(15, 3);
    path.moveTo(10, 3);
    path.lineTo(10, 9);
    path.lineTo(4.5, 19);
    path.quadTo(4, 21, 6, 21);
    path.lineTo(18, 21);
    path.quadTo(20, 21, 19.5, 19);
    path.lineTo(14, 9);
    path.lineTo(14, 3);
    p.drawPath(path);
    p.drawLine(QPointF(7, 15), QPointF(17, 15));
  });
}

QPixmap shieldIcon(const QColor& color) {
  return ui::paintLineIcon(20, [&](QPainter& p) {
    p.setPen(QPen(color, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    QPainterPath path;
    path.moveTo(12, 2.5);
    path.lineTo(20, 5.5);
    path.lineTo(20, 11);
    path.cubicTo(20, 16, 16.5, 19.5, 12, 21.5);
    path.cubicTo(7.5, 19.5, 4, 16, 4, 11);
    path.lineTo(4, 5.5);
    path.closeSubpath();
    p.drawPath(path);
    p.drawPolyline(QPolygonF({QPointF(8.5, 12), QPointF(11, 14.5), QPointF(15.5, 9.5)}));
  });
}

QPixmap dot(const QColor& color) {
  return ui::paintLineIcon(12, [&](QPainter& p) {
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawEllipse(QRectF(0, 0, 24, 24));
  });
}

QLabel* keyedLabel(const char* key, QWidget* parent) {
  QLabel* label = ui::wrappedLabel(QString(), parent);
  label->setObjectName(QString::fromLatin1(key));
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  return label;
}

QFrame* card(const QString& key, const QColor& background, const QColor& border, QWidget* parent) {
  auto* frame = new QFrame(parent);
  frame->setObjectName(key);
  frame->setStyleSheet(
      QStringLiteral("QFrame#%1 { background: %2; border: 1px solid %3; border-radius: 12px; }")
          .arg(key, background.name(), border.name()));
  return frame;
}

}  // namespace

GeminiLiveModeScreen::GeminiLiveModeScreen(ServiceRegistry& registry, GeminiLiveModeConfig config,
                                           QWidget* parent)
    : QWidget(parent),
      m_state(new GeminiLiveModeScreenState(
          registry.read(kivoApiClientProvider), registry.read(localDatabaseProvider),
          registry.read(binaryMessengerProvider), RecordingFinishServices::fromRegistry(registry),
          std::move(config), this)) {
  setObjectName(QStringLiteral("gemini_live_mode_screen"));
  setWindowTitle(kTitle);
  buildView();
  connect(m_state, &GeminiLiveModeScreenState::changed, this, &GeminiLiveModeScreen::render);
  render();
}

GeminiLiveModeScreen::~GeminiLiveModeScreen() = default;

void GeminiLiveModeScreen::buildView() {
  const ui::ColorScheme& c = ui::appScheme();
  ui::fillBackground(this, c.background);

  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(0, 0, 0, 0);
  root->setSpacing(0);
  auto* title = new QLabel(kTitle, this);
  title->setObjectName(QStringLiteral("live_mode_title_bar"));
  title->setStyleSheet(ui::fontSizeCss(18) +
                       QStringLiteral(" font-weight: 700; padding: 12px 16px;"));
  root->addWidget(title);

  auto* scroll = new QScrollArea(this);
  scroll->setObjectName(QStringLiteral("live_mode_scroll"));
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  // The column wraps to the window's width instead of scrolling sideways.
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  root->addWidget(scroll, 1);
  auto* viewport = new QWidget(scroll);
  auto* centring = new QHBoxLayout(viewport);
  centring->setContentsMargins(16, 8, 16, 16);
  auto* content = new QWidget(viewport);
  content->setMaximumWidth(kMaxContentWidth);
  centring->addWidget(content, 1);
  scroll->setWidget(viewport);

  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(12);

  auto* badge = new QFrame(content);
  badge->setObjectName(QStringLiteral("live_mode_experimental_badge"));
  badge->setStyleSheet(QStringLiteral("QFrame#live_mode_experimental_badge { background: %1; "
                                      "border-radius: 10px; }")
                           .arg(c.tertiaryContainer.name()));
  auto* badgeRow = new QHBoxLayout(badge);
  badgeRow->setContentsMargins(10, 4, 12, 4);
  badgeRow->setSpacing(6);
  auto* flask = new QLabel(badge);
  flask->setPixmap(flaskIcon(c.onTertiaryContainer));
  badgeRow->addWidget(flask);
  auto* badgeText = new QLabel(QStringLiteral("EKSPERIMENTAL • gemini-3.8-live"), badge);
  badgeText->setStyleSheet(QStringLiteral("font-weight: 700; ") + ui::fontSizeCss(12));
  ui::setInk(badgeText, c.onTertiaryContainer);
  badgeRow->addWidget(badgeText);
  column->addWidget(badge, 0, Qt::AlignLeft);

  column->addWidget(buildStatusCard(content));

  auto* fallback =
      card(QStringLiteral("live_fallback_aac_active_banner"), kAmberContainer, kAmber, content);
  auto* fallbackRow = new QHBoxLayout(fallback);
  fallbackRow->setContentsMargins(14, 10, 14, 10);
  fallbackRow->setSpacing(10);
  auto* shield = new QLabel(fallback);
  shield->setPixmap(shieldIcon(kAmber));
  fallbackRow->addWidget(shield, 0, Qt::AlignTop);
  QLabel* fallbackText = ui::wrappedLabel(
      QStringLiteral("Fallback Otomatis Aktif: Merekam Lokal ADTS .aac (Crash-Safe)"), fallback);
  fallbackText->setStyleSheet(QStringLiteral("font-weight: 600;"));
  ui::setInk(fallbackText, kAmber.darker(130));
  fallbackRow->addWidget(fallbackText, 1);
  m_fallbackBanner = fallback;
  column->addWidget(fallback);

  m_errorArea = new QWidget(content);
  m_errorArea->setObjectName(QStringLiteral("live_ws_error_area"));
  m_errorLayout = new QVBoxLayout(m_errorArea);
  m_errorLayout->setContentsMargins(0, 0, 0, 0);
  column->addWidget(m_errorArea);

  column->addWidget(buildConsentCard(content));

  m_start = new QPushButton(QStringLiteral("Mulai Sesi Live"), content);
  m_start->setObjectName(QStringLiteral("btn_start_live_ws"));
  m_start->setAccessibleName(m_start->text());
  m_start->setProperty("filled", true);
  connect(m_start, &QPushButton::clicked, m_state,
          [this] { spawn(m_state->_startLiveSession(), m_state); });
  column->addWidget(m_start);

  m_progress = new QProgressBar(content);
  m_progress->setObjectName(QStringLiteral("live_ws_progress"));
  m_progress->setRange(0, 0);
  m_progress->setTextVisible(false);
  m_progress->setMaximumHeight(6);
  column->addWidget(m_progress);

  m_stopLive = new QPushButton(QStringLiteral("Hentikan Sesi Live"), content);
  m_stopLive->setObjectName(QStringLiteral("btn_stop_live_ws"));
  m_stopLive->setAccessibleName(m_stopLive->text());
  m_stopLive->setStyleSheet(
      QStringLiteral("QPushButton#btn_stop_live_ws { border: 1px solid %1; color: %1; "
                     "border-radius: 18px; padding: 8px 16px; background: transparent; }")
          .arg(kStopRed.name()));
  connect(m_stopLive, &QPushButton::clicked, m_state, [this] { m_state->_stopLiveStreaming(); });
  column->addWidget(m_stopLive);

  m_stopFallback = new QPushButton(QStringLiteral("Hentikan Rekaman Fallback"), content);
  m_stopFallback->setObjectName(QStringLiteral("btn_stop_live_fallback"));
  m_stopFallback->setAccessibleName(m_stopFallback->text());
  m_stopFallback->setStyleSheet(
      QStringLiteral("QPushButton#btn_stop_live_fallback { background: %1; color: white; "
                     "border-radius: 18px; padding: 8px 16px; font-weight: 600; }"
                     "QPushButton#btn_stop_live_fallback:disabled { background: %2; }")
          .arg(kAmber.name(), kAmber.lighter(150).name()));
  connect(m_stopFallback, &QPushButton::clicked, m_state,
          [this] { spawn(m_state->_stopFallbackRecording(), m_state); });
  column->addWidget(m_stopFallback);
  column->addStretch();
}

QWidget* GeminiLiveModeScreen::buildStatusCard(QWidget* parent) {
  const ui::ColorScheme& c = ui::appScheme();
  auto* status = card(QStringLiteral("live_ws_status_card"), c.surface, c.outlineVariant, parent);
  auto* layout = new QVBoxLayout(status);
  layout->setContentsMargins(16, 14, 16, 14);
  layout->setSpacing(8);
  auto* row = new QHBoxLayout;
  row->setSpacing(10);
  m_dot = new QLabel(status);
  m_dot->setObjectName(QStringLiteral("live_ws_status_dot"));
  m_dot->setFixedSize(12, 12);
  row->addWidget(m_dot, 0, Qt::AlignVCenter);
  m_statusText = new QLabel(status);
  m_statusText->setObjectName(QStringLiteral("live_ws_status_text"));
  m_statusText->setWordWrap(true);
  m_statusText->setStyleSheet(QStringLiteral("font-weight: 700; ") + ui::fontSizeCss(15));
  row->addWidget(m_statusText, 1);
  layout->addLayout(row);

  m_message = keyedLabel("live_ws_status_message", status);
  ui::setInk(m_message, c.onSurfaceVariant);
  layout->addWidget(m_message);

  m_testNotice = keyedLabel("live_ws_connection_test_notice", status);
  m_testNotice->setText(GeminiLiveModeScreenState::kConnectionTestNotice);
  m_testNotice->setStyleSheet(QStringLiteral("font-weight: 600;"));
  ui::setInk(m_testNotice, c.onSurface);
  layout->addWidget(m_testNotice);

  auto* box =
      card(QStringLiteral("live_ws_token_box"), c.surfaceContainer, c.outlineVariant, status);
  auto* boxLayout = new QVBoxLayout(box);
  boxLayout->setContentsMargins(10, 8, 10, 8);
  boxLayout->setSpacing(4);
  m_wss = keyedLabel("live_ws_wss_text", box);
  m_token = keyedLabel("live_ws_token_text", box);
  for (QLabel* mono : {m_wss, m_token}) {
    QFont font = mono->font();
    font.setFamily(QStringLiteral("monospace"));
    font.setStyleHint(QFont::Monospace);
    font.setPointSizeF(font.pointSizeF() * 0.9);
    mono->setFont(font);
    boxLayout->addWidget(mono);
  }
  m_tokenBox = box;
  layout->addWidget(box);
  return status;
}

QWidget* GeminiLiveModeScreen::buildConsentCard(QWidget* parent) {
  const ui::ColorScheme& c = ui::appScheme();
  auto* consent =
      card(QStringLiteral("live_fallback_consent_card"), kAmberContainer, kAmber, parent);
  auto* layout = new QVBoxLayout(consent);
  layout->setContentsMargins(16, 12, 16, 12);
  layout->setSpacing(8);
  QLabel* text = ui::wrappedLabel(kConsentDisclosure, consent);
  text->setObjectName(QStringLiteral("live_fallback_consent_disclosure"));
  ui::setInk(text, c.onSurface);
  layout->addWidget(text);
  // The checkbox's text wraps beside it; a checkbox's own text would not, and would widen
  // the narrow layout past the window.
  auto* consentRow = new QHBoxLayout;
  consentRow->setSpacing(8);
  m_consent = new QCheckBox(consent);
  m_consent->setObjectName(QStringLiteral("checkbox_live_fallback_consent"));
  m_consent->setAccessibleName(kConsentCheckbox);
  consentRow->addWidget(m_consent, 0, Qt::AlignTop);
  QLabel* consentText = ui::wrappedLabel(kConsentCheckbox, consent);
  consentText->setObjectName(QStringLiteral("checkbox_live_fallback_consent_text"));
  ui::setInk(consentText, c.onSurface);
  consentText->installEventFilter(new ToggleOnClick(m_consent, consentText));
  consentText->setCursor(Qt::PointingHandCursor);
  consentRow->addWidget(consentText, 1);
  layout->addLayout(consentRow);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  auto* cancel = new QPushButton(QStringLiteral("Batal"), consent);
  cancel->setObjectName(QStringLiteral("btn_cancel_live_fallback"));
  cancel->setStyleSheet(
      QStringLiteral("QPushButton#btn_cancel_live_fallback { background: transparent; color: %1; "
                     "border: 1px solid %2; border-radius: 18px; padding: 8px 16px; }")
          .arg(c.primary.name(), c.outline.name()));
  buttons->addWidget(cancel);
  m_confirmConsent = new QPushButton(QStringLiteral("Mulai Rekaman Fallback"), consent);
  m_confirmConsent->setObjectName(QStringLiteral("btn_confirm_live_fallback"));
  m_confirmConsent->setProperty("filled", true);
  buttons->addWidget(m_confirmConsent);
  layout->addLayout(buttons);
  connect(m_consent, &QCheckBox::toggled, m_confirmConsent, &QPushButton::setEnabled);
  connect(m_confirmConsent, &QPushButton::clicked, m_state, [this] {
    if (m_consent->isChecked()) m_state->giveFallbackConsent();
  });
  connect(cancel, &QPushButton::clicked, m_state, [this] { m_state->declineFallbackConsent(); });
  m_consentCard = consent;
  return consent;
}

void GeminiLiveModeScreen::render() {
  const GeminiLiveModeScreenState& s = *m_state;
  const LiveStreamingStatus status = s.status();
  m_dot->setPixmap(dot(liveStatusDotColor(status)));
  m_statusText->setText(liveStatusText(status));
  m_message->setVisible(s.statusMessage().has_value());
  m_message->setText(s.statusMessage().value_or(QString()));

  const bool connected = status == LiveStreamingStatus::connectedStreaming;
  m_testNotice->setVisible(connected);
  m_tokenBox->setVisible(connected && s.lastToken().has_value());
  if (s.lastToken()) {
    m_wss->setText(QStringLiteral("WSS: ") + s.lastToken()->wssUrl);
    m_token->setText(QStringLiteral("Token: ") +
                     GeminiLiveModeScreenState::maskedToken(s.lastToken()->ephemeralToken));
  }
  m_fallbackBanner->setVisible(status == LiveStreamingStatus::fallbackLocalAac);

  if (s.errorRevision() != m_shownErrorRevision) {
    m_shownErrorRevision = s.errorRevision();
    while (QLayoutItem* item = m_errorLayout->takeAt(0)) {
      delete item->widget();
      delete item;
    }
    if (s.error())
      m_errorLayout->addWidget(new KivoErrorBanner(s.error()->code(), *s.error(), {}, m_errorArea));
  }
  m_errorArea->setVisible(s.error().has_value());

  const bool awaitingConsent = s.isAwaitingFallbackConsent();
  m_consentCard->setVisible(awaitingConsent);
  // Each question starts unticked: a tick left from an earlier answer is no answer.
  if (!awaitingConsent) m_consent->setChecked(false);
  m_confirmConsent->setEnabled(m_consent->isChecked());

  const bool idle = status == LiveStreamingStatus::idle || status == LiveStreamingStatus::failed;
  m_start->setVisible(idle && !awaitingConsent);
  m_start->setEnabled(s.canStart());
  m_progress->setVisible((status == LiveStreamingStatus::requestingToken && !awaitingConsent) ||
                         s.isStoppingFallback());
  m_stopLive->setVisible(connected);
  m_stopFallback->setVisible(status == LiveStreamingStatus::fallbackLocalAac);
  m_stopFallback->setEnabled(!s.isStoppingFallback());
}

}  // namespace kivo
