#include "core/ui/label_helpers.h"

#include <QApplication>
#include <QLabel>
#include <QPalette>

#include <algorithm>

namespace kivo::ui {

namespace {

constexpr qreal kDesignBodyPx = 12.0;

// The desktop's body text size: in points when the font gives them, else in pixels.
struct BodySize {
  qreal value;
  bool points;
};

BodySize bodySize() {
  const QFont font = QApplication::font();
  if (font.pointSizeF() > 0) return {font.pointSizeF(), true};
  if (font.pixelSize() > 0) return {qreal(font.pixelSize()), false};
  return {9.0, true};
}

qreal scaled(qreal body, qreal designPx) {
  return std::max<qreal>(1.0, body * designPx / kDesignBodyPx);
}

}  // namespace

QFont scaledFont(QFont font, qreal designPx) {
  const BodySize body = bodySize();
  if (body.points) {
    font.setPointSizeF(scaled(body.value, designPx));
  } else {
    font.setPixelSize(int(scaled(body.value, designPx) + 0.5));
  }
  return font;
}

QString fontSizeCss(qreal designPx) {
  const BodySize body = bodySize();
  if (body.points) {
    return QStringLiteral("font-size: %1pt;").arg(scaled(body.value, designPx), 0, 'f', 2);
  }
  return QStringLiteral("font-size: %1px;").arg(int(scaled(body.value, designPx) + 0.5));
}

void setInk(QWidget* widget, const QColor& color) {
  QPalette palette = widget->palette();
  palette.setColor(QPalette::WindowText, color);
  widget->setPalette(palette);
}

void fillBackground(QWidget* widget, const QColor& color) {
  widget->setAutoFillBackground(true);
  QPalette palette = widget->palette();
  palette.setColor(QPalette::Window, color);
  widget->setPalette(palette);
}

QLabel* wrappedLabel(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setWordWrap(true);
  label->setTextFormat(Qt::PlainText);
  return label;
}

}  // namespace kivo::ui
