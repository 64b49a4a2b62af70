#include "core/branding/kivo_brand_mark.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QHBoxLayout>
#include <QLabel>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace kivo {

namespace {

// The letterform in design-box units: a vertical stem, an arm that sweeps from the top
// right into the middle of the stem, and a straight leg that leaves the arm down to the
// bottom right. Stroke ends stay 8 units (half the primary width) inside the box.
constexpr QPointF kStemTop{20, 14};
constexpr QPointF kStemBottom{20, 66};
constexpr QPointF kArmStart{58, 14};
constexpr QPointF kArmControl1{50, 26};
constexpr QPointF kArmControl2{38, 36};
constexpr QPointF kArmEnd{21, 41};
constexpr QPointF kLegStart{34, 37};
constexpr QPointF kLegEnd{60, 66};
// The cyan strokes cover the arm's outer 40 % and the leg's last 30 %.
constexpr qreal kArmAccentShare = 0.4;
constexpr qreal kLegAccentShare = 0.3;

QPointF lerp(QPointF a, QPointF b, qreal t) {
  return a + (b - a) * t;
}

// The first part (0 … t) of a cubic Bézier, split with de Casteljau's construction, so the
// accent lies exactly on the arm it covers.
QPainterPath cubicHead(QPointF p0, QPointF p1, QPointF p2, QPointF p3, qreal t) {
  const QPointF a = lerp(p0, p1, t), b = lerp(p1, p2, t), c = lerp(p2, p3, t);
  const QPointF d = lerp(a, b, t), e = lerp(b, c, t);
  const QPointF end = lerp(d, e, t);
  QPainterPath path(p0);
  path.cubicTo(a, d, end);
  return path;
}

QPainterPath letterPath() {
  QPainterPath path(kStemTop);
  path.lineTo(kStemBottom);
  path.moveTo(kArmStart);
  path.cubicTo(kArmControl1, kArmControl2, kArmEnd);
  path.moveTo(kLegStart);
  path.lineTo(kLegEnd);
  return path;
}

// Decoration only: screen readers skip the mark, the lockup carries the name.
class HiddenMarkAccessible final : public QAccessibleWidget {
public:
  explicit HiddenMarkAccessible(QWidget* widget) : QAccessibleWidget(widget, QAccessible::NoRole) {}
  [[nodiscard]] QAccessible::State state() const override {
    QAccessible::State s = QAccessibleWidget::state();
    s.invisible = true;
    return s;
  }
};

QAccessibleInterface* brandMarkAccessible(const QString& key, QObject* object) {
  if (key == QLatin1String("kivo::KivoBrandMark") && object && object->isWidgetType()) {
    return new HiddenMarkAccessible(static_cast<QWidget*>(object));
  }
  return nullptr;
}

void installAccessibleFactoryOnce() {
  static const bool installed = [] {
    QAccessible::installFactory(&brandMarkAccessible);
    return true;
  }();
  (void)installed;
}

// One line of text that ends in "…" instead of being clipped when the row gets narrow.
class ElidingWordMark final : public QLabel {
public:
  using QLabel::QLabel;

  [[nodiscard]] QSize minimumSizeHint() const override {
    const QFontMetrics metrics(font());
    return {metrics.horizontalAdvance(QString(QChar(0x2026))), metrics.height()};
  }

protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setFont(font());
    p.setPen(palette().color(foregroundRole()));
    const QRect area = contentsRect();
    const QString shown = fontMetrics().elidedText(text(), Qt::ElideRight, area.width());
    p.drawText(area, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, shown);
  }
};

}  // namespace

void KivoMonogramPainter::paint(QPainter& painter, const QSizeF& area) const {
  const qreal shortest = std::min(area.width(), area.height());
  if (shortest <= 0) return;
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing, true);
  painter.scale(shortest / kDesignSide, shortest / kDesignSide);
  painter.setBrush(Qt::NoBrush);

  painter.setPen(QPen(m_primary, kPrimaryWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  painter.drawPath(primaryPath());

  // Drawn last so the cyan lies over the indigo where they meet.
  painter.setPen(QPen(m_accent, kAccentWidth, Qt::SolidLine, Qt::RoundCap));
  for (const QPainterPath& accent : accentPaths()) painter.drawPath(accent);

  painter.restore();
}

QPainterPath KivoMonogramPainter::primaryPath() {
  return letterPath();
}

std::vector<QPainterPath> KivoMonogramPainter::accentPaths() {
  QPainterPath legAccent(lerp(kLegStart, kLegEnd, 1.0 - kLegAccentShare));
  legAccent.lineTo(kLegEnd);
  return {cubicHead(kArmStart, kArmControl1, kArmControl2, kArmEnd, kArmAccentShare), legAccent};
}

KivoBrandMark::KivoBrandMark(qreal side, QWidget* parent)
    : KivoBrandMark(side, QColor::fromRgba(kPrimary), QColor::fromRgba(kAccent), parent) {}

KivoBrandMark::KivoBrandMark(qreal side, QColor primary, QColor accent, QWidget* parent)
    : QWidget(parent), m_side(side), m_painter(primary, accent) {
  installAccessibleFactoryOnce();
  setObjectName(QStringLiteral("kivo_brand_mark"));
  setAttribute(Qt::WA_TranslucentBackground);
  setSide(side);
}

void KivoBrandMark::setSide(qreal side) {
  m_side = side;
  const int box = static_cast<int>(std::ceil(side));
  setFixedSize(box, box);
  update();
}

void KivoBrandMark::setColors(QColor primary, QColor accent) {
  const KivoMonogramPainter next(primary, accent);
  if (!next.shouldRepaint(m_painter)) return;
  m_painter = next;
  update();
}

QSize KivoBrandMark::sizeHint() const {
  const int box = static_cast<int>(std::ceil(m_side));
  return {box, box};
}

void KivoBrandMark::paintEvent(QPaintEvent*) {
  QPainter p(this);
  m_painter.paint(p, QSizeF(m_side, m_side));
}

KivoBrandLockup::Config KivoBrandLockup::mobileAppBar(int screenWidth) {
  if (screenWidth < kCompactBelowWidth) return {20, 19, false};
  return {21, 19, true};
}

KivoBrandLockup::Config KivoBrandLockup::desktopSidebar() {
  return {22, 18, true};
}

KivoBrandLockup::KivoBrandLockup(Config config, QWidget* parent)
    : QWidget(parent), m_config(config) {
  setObjectName(QStringLiteral("kivo_brand_lockup"));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  m_mark = new KivoBrandMark(config.markSide, this);
  row->addWidget(m_mark, 0, Qt::AlignVCenter);
  m_wordMark = new ElidingWordMark(QString::fromUtf8(kWordMark), this);
  m_wordMark->setObjectName(QStringLiteral("kivo_brand_word_mark"));
  m_wordMark->setWordWrap(false);
  // The colour comes from the surrounding text (the palette's window text, which the theme
  // sets to on-surface), so the lockup reads on any bar it sits on.
  m_wordMark->setForegroundRole(QPalette::WindowText);
  m_wordMark->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  row->addWidget(m_wordMark, 0, Qt::AlignVCenter);
  setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
  apply();
}

void KivoBrandLockup::setConfig(Config config) {
  if (config == m_config) return;
  m_config = config;
  apply();
}

void KivoBrandLockup::apply() {
  m_mark->setSide(m_config.markSide);
  QFont font = m_wordMark->font();
  font.setBold(true);
  font.setPixelSize(std::max(1, static_cast<int>(std::lround(m_config.fontSize))));
  font.setLetterSpacing(QFont::AbsoluteSpacing, kLetterSpacing);
  m_wordMark->setFont(font);
  m_wordMark->setVisible(m_config.showWordMark);
  if (auto* row = qobject_cast<QHBoxLayout*>(layout())) {
    row->setSpacing(
        m_config.showWordMark ? static_cast<int>(std::lround(kGapRatio * m_config.markSide)) : 0);
  }
  // Alone, the mark is the only thing a screen reader can announce; with the word mark the
  // label already says the name once.
  setAccessibleName(m_config.showWordMark ? QString() : QString::fromUtf8(kWordMark));
  updateGeometry();
}

}  // namespace kivo
