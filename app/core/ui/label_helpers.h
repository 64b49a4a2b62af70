#pragma once

#include <QColor>
#include <QFont>
#include <QString>

class QLabel;
class QWidget;

// Small helpers the screens share for their texts.
namespace kivo::ui {

// Sets the colour a label (or any widget) draws its text in, through its palette.
void setInk(QWidget* widget, const QColor& color);

// Fills a page's background with `color` (a page pushed over the home, for one).
void fillBackground(QWidget* widget, const QColor& color);

// A plain-text label that wraps at word boundaries.
[[nodiscard]] QLabel* wrappedLabel(const QString& text, QWidget* parent);

// Text sizes follow the desktop's font: the screens were drawn against 12 px body text (the
// default 9 pt at 96 dpi), and each size there keeps its proportion to the font the user
// chose, so a larger desktop font or a higher text scale enlarges every text alike.
// `designPx` is the size as drawn at that default.
[[nodiscard]] QFont scaledFont(QFont font, qreal designPx);
// The same size as a style-sheet declaration ("font-size: 13.5pt;").
[[nodiscard]] QString fontSizeCss(qreal designPx);

}  // namespace kivo::ui
