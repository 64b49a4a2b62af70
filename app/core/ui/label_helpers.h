#pragma once

#include <QColor>
#include <QString>

class QLabel;
class QWidget;

// Small helpers the screens share for their texts.
namespace kivo::ui {

// Sets the colour a label (or any widget) draws its text in, through its palette.
void setInk(QWidget* widget, const QColor& color);

// A plain-text label that wraps at word boundaries.
[[nodiscard]] QLabel* wrappedLabel(const QString& text, QWidget* parent);

}  // namespace kivo::ui
