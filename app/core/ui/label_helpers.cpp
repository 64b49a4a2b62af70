/*
 * Builds plain-text, word-wrapping labels and recolours a widget's text through a changed copy of
 * its palette, which leaves the other roles as they were.
 */
#include "core/ui/label_helpers.h"

#include <QLabel>
#include <QPalette>

namespace kivo::ui {

void setInk(QWidget* widget, const QColor& color) {
  QPalette palette = widget->palette();
  palette.setColor(QPalette::WindowText, color);
  widget->setPalette(palette);
}

QLabel* wrappedLabel(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setWordWrap(true);
  label->setTextFormat(Qt::PlainText);
  return label;
}

}  // namespace kivo::ui
