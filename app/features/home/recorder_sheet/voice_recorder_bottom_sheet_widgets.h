#pragma once

#include "features/home/recorder_sheet/voice_recorder_bottom_sheet_icons.h"

#include <QColor>
#include <QFont>
#include <QString>

class QFrame;
class QLabel;
class QPushButton;
class QWidget;

// The small pieces the recorder sheet and its recording bar are built from, in one style.
namespace kivo::recorder_sheet_ui {

struct Tint {
  QColor container;
  QColor onContainer;
};
[[nodiscard]] Tint warningTint();
[[nodiscard]] Tint infoTint();
[[nodiscard]] Tint recordingTint();
[[nodiscard]] QColor successInk();

// A lone "&" would turn into a keyboard mnemonic and vanish from a button's label.
[[nodiscard]] QString buttonText(const QString& text);
void setInk(QWidget* widget, const QColor& color);
// A word-wrapped label in `color`, `scale` times the default size.
QLabel* textLabel(const QString& text, QWidget* parent, const QColor& color, double scale = 1.0,
                  QFont::Weight weight = QFont::Normal);
QLabel* iconLabel(recorder_icons::Glyph glyph, const QColor& color, QWidget* parent, int size = 24);
// A rounded card filled with `fill`, named `objectName`.
QFrame* tintedCard(const QString& objectName, const QColor& fill, QWidget* parent);
// An icon beside a wrapped text on a tinted card; returns the text.
QLabel* noteCard(QFrame* card, recorder_icons::Glyph glyph, const Tint& tint, const QString& text);
QPushButton* filledButton(const QString& objectName, const QString& text, QWidget* parent);
QPushButton* outlinedButton(const QString& objectName, const QString& text, QWidget* parent);

}  // namespace kivo::recorder_sheet_ui
