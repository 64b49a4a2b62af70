#include "core/errors/kivo_error_banner.h"

#include "core/ui/theme.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

namespace kivo {

namespace {

// In logical pixels. The circle follows this constant, but the vertical positions of the
// exclamation mark in errorIcon are plain numbers that fit a 24 px box, so a new size needs those
// adjusted too.
constexpr int kIconSize = 24;
constexpr qreal kCornerRadius = 12.0;

// Style sheet form of a colour with its own alpha. The 'f' format with two decimals keeps small
// values out of exponent notation: red 186, green 26, blue 26 at 0.08 gives "rgba(186, 26, 26,
// 0.08)".
QString rgba(QColor color, qreal alpha) {
  return QStringLiteral("rgba(%1, %2, %3, %4)")
      .arg(color.red())
      .arg(color.green())
      .arg(color.blue())
      .arg(alpha, 0, 'f', 2);
}

// The outline is the error red washed towards the card's own light red, so the title keeps
// the strongest red on the card.
QColor outlineColor() {
  // A copy, so halving the alpha leaves the shared scheme untouched.
  QColor c = ui::appScheme().error;
  c.setAlphaF(0.5f);
  return c;
}

// Material's "error" glyph: a filled circle with an exclamation mark cut out in the
// on-error colour, drawn here so it stays sharp at any scale and needs no icon theme.
QPixmap errorIcon(qreal dpr) {
  const ui::ColorScheme& c = ui::appScheme();
  // Allocated in device pixels, while the ratio set next lets the painter keep working in 24 x 24
  // logical units: at a ratio of 2 the pixmap is 48 x 48.
  QPixmap pixmap(QSize(kIconSize, kIconSize) * dpr);
  pixmap.setDevicePixelRatio(dpr);
  // A new pixmap has undefined content, so it must be cleared before the glyph is painted.
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(c.error);
  p.drawEllipse(QRectF(2, 2, kIconSize - 4, kIconSize - 4));
  p.setBrush(c.onError);
  // The bar runs from y 6.5 to 14, and its radius of half the width gives round ends. The dot
  // below spans 15 to 18, which leaves a gap of 1 px.
  p.drawRoundedRect(QRectF(kIconSize / 2.0 - 1.25, 6.5, 2.5, 7.5), 1.25, 1.25);
  p.drawEllipse(QPointF(kIconSize / 2.0, 16.5), 1.5, 1.5);
  return pixmap;
}

// The button's minimum height keeps its 18 px radius under half its height; past that Qt
// silently drops the rounding and draws square corners.
QString bannerStyleSheet() {
  const ui::ColorScheme& c = ui::appScheme();
  const QString error = c.error.name();
  // The selectors match object names set in the constructor, so a rename has to happen in both
  // places. The multi-argument arg() fills %1 to %7 by position. With 18 px of content, twice 8 px
  // padding and twice 1 px border the button is at least 36 px high, twice its radius; change
  // these numbers together.
  return QStringLiteral(
             "QLabel#error_ux_title { color: %1; }"
             "QLabel#error_ux_code { color: %2; }"
             "QLabel#error_ux_message { color: %3; }"
             "QPushButton#error_ux_action { background: transparent; color: %1;"
             " border: 1px solid %1; border-radius: 18px; padding: 8px 20px; min-height: 18px;"
             " font-weight: bold; }"
             "QPushButton#error_ux_action:hover { background: %4; }"
             "QPushButton#error_ux_action:pressed { background: %5; }"
             "QPushButton#error_ux_action:focus { border: 2px solid %1; }"
             "QPushButton#error_ux_action:disabled { color: %6; border: 1px solid %7; }")
      .arg(error, rgba(c.onErrorContainer, 0.72), c.onErrorContainer.name(), rgba(c.error, 0.08),
           rgba(c.error, 0.14), rgba(c.onSurface, 0.38), rgba(c.onSurface, 0.16));
}

QLabel* wrappingLabel(const QString& objectName, const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setObjectName(objectName);
  // Shows characters such as < and & literally; the default format would guess whether the text is
  // rich text.
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  return label;
}

}  // namespace

QString KivoErrorBanner::objectNameFor(ErrorCode code) {
  return QStringLiteral("error_ux_banner_") + error_code::wireName(code);
}

KivoErrorBanner::KivoErrorBanner(ErrorCode code, std::optional<KivoApiException> exception,
                                 ActionCallback onAction, QWidget* parent)
    : QWidget(parent),
      m_code(code),
      m_exception(std::move(exception)),
      m_onAction(std::move(onAction)) {
  build();
}

KivoErrorBanner::KivoErrorBanner(ErrorUxDescriptor description, ActionCallback onAction,
                                 QWidget* parent)
    : QWidget(parent),
      m_code(description.code),
      m_described(std::move(description)),
      m_onAction(std::move(onAction)) {
  build();
}

void KivoErrorBanner::build() {
  const ErrorUxDescriptor ux = description();
  const ErrorCode code = m_code;
  setObjectName(objectNameFor(code));
  setAccessibleName(ux.title);
  setAccessibleDescription(ux.message);
  setStyleSheet(bannerStyleSheet());
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);

  auto* icon = new QLabel(this);
  icon->setObjectName(QStringLiteral("error_ux_icon"));
  icon->setPixmap(errorIcon(devicePixelRatioF()));
  icon->setFixedSize(kIconSize, kIconSize);

  auto* title = wrappingLabel(QStringLiteral("error_ux_title"), ux.title, this);
  QFont titleFont = title->font();
  titleFont.setBold(true);
  titleFont.setPointSizeF(titleFont.pointSizeF() * 1.1);
  title->setFont(titleFont);

  auto* wire = new QLabel(error_code::wireName(code), this);
  wire->setObjectName(QStringLiteral("error_ux_code"));
  wire->setTextFormat(Qt::PlainText);
  wire->setTextInteractionFlags(Qt::TextSelectableByMouse);
  QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  mono.setPointSizeF(font().pointSizeF() * 0.8);
  wire->setFont(mono);

  auto* message = wrappingLabel(QStringLiteral("error_ux_message"), ux.message, this);

  auto* heading = new QVBoxLayout;
  heading->setSpacing(2);
  heading->addWidget(title);
  heading->addWidget(wire);

  auto* header = new QHBoxLayout;
  header->setSpacing(12);
  header->addWidget(icon, 0, Qt::AlignTop);
  header->addLayout(heading, 1);

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(16, 14, 16, 14);
  column->setSpacing(10);
  column->addLayout(header);
  column->addWidget(message);

  if (m_onAction || !ux.actionLabel.isEmpty()) {
    m_action = new QPushButton(ux.actionLabel, this);
    m_action->setObjectName(QStringLiteral("error_ux_action"));
    m_action->setAccessibleName(ux.actionLabel);
    m_action->setEnabled(static_cast<bool>(m_onAction));
    if (m_onAction) m_action->setCursor(Qt::PointingHandCursor);
    connect(m_action, &QPushButton::clicked, this, &KivoErrorBanner::triggerAction);
    auto* actions = new QHBoxLayout;
    actions->addStretch(1);
    actions->addWidget(m_action);
    column->addLayout(actions);
  }
}

ErrorUxDescriptor KivoErrorBanner::description() const {
  if (m_described) return *m_described;
  return ErrorUxMapper::mapErrorCode(m_code, m_exception ? &*m_exception : nullptr);
}

void KivoErrorBanner::triggerAction() {
  // Calling an empty std::function would throw std::bad_function_call.
  if (!m_onAction) return;
  // The action often dismisses the banner; run a copy so the callback may outlive it.
  const ActionCallback action = m_onAction;
  // Touch no member after this call, as the banner may be gone by then.
  action();
}

void KivoErrorBanner::paintEvent(QPaintEvent*) {
  const ui::ColorScheme& c = ui::appScheme();
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath card;
  // A 1 px pen is centred on the path, so the half pixel inset keeps the stroke inside the widget:
  // at a width of 200 the path runs from 0.5 to 199.5 and the stroke covers 0 to 200.
  card.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kCornerRadius, kCornerRadius);
  // Filled before the stroke, because the outline is half transparent and blends with what lies
  // beneath it.
  p.fillPath(card, c.errorContainer);
  p.setPen(QPen(outlineColor(), 1.0));
  p.drawPath(card);
}

}  // namespace kivo
