#include "features/home/recorder_sheet/voice_recorder_bottom_sheet_widgets.h"

#include "core/ui/theme.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

namespace kivo::recorder_sheet_ui {

Tint warningTint() {
  return {ui::toneOf(75, 48, 95), ui::toneOf(60, 48, 30)};
}

Tint infoTint() {
  const ui::ColorScheme& c = ui::appScheme();
  return {c.primaryContainer, c.onPrimaryContainer};
}

Tint recordingTint() {
  const ui::ColorScheme& c = ui::appScheme();
  return {c.errorContainer, c.onErrorContainer};
}

QColor successInk() {
  return ui::toneOf(140, 36, 40);
}

QString buttonText(const QString& text) {
  return QString(text).replace(QLatin1Char('&'), QStringLiteral("&&"));
}

void setInk(QWidget* widget, const QColor& color) {
  QPalette palette = widget->palette();
  palette.setColor(QPalette::WindowText, color);
  palette.setColor(QPalette::Text, color);
  widget->setPalette(palette);
}

QLabel* textLabel(const QString& text, QWidget* parent, const QColor& color, double scale,
                  QFont::Weight weight) {
  auto* label = new QLabel(text, parent);
  label->setWordWrap(true);
  setInk(label, color);
  QFont font = label->font();
  if (scale != 1.0) font.setPointSizeF(font.pointSizeF() * scale);
  font.setWeight(weight);
  label->setFont(font);
  return label;
}

QLabel* iconLabel(recorder_icons::Glyph glyph, const QColor& color, QWidget* parent, int size) {
  auto* label = new QLabel(parent);
  label->setPixmap(recorder_icons::pixmap(glyph, color, size));
  label->setFixedSize(size, size);
  return label;
}

QFrame* tintedCard(const QString& objectName, const QColor& fill, QWidget* parent) {
  auto* frame = new QFrame(parent);
  frame->setObjectName(objectName);
  frame->setStyleSheet(QStringLiteral("QFrame#%1 { background: %2; border-radius: 12px; }")
                           .arg(objectName, fill.name(QColor::HexRgb)));
  return frame;
}

QLabel* noteCard(QFrame* card, recorder_icons::Glyph glyph, const Tint& tint, const QString& text) {
  auto* row = new QHBoxLayout(card);
  row->setContentsMargins(16, 12, 16, 12);
  row->setSpacing(12);
  row->addWidget(iconLabel(glyph, tint.onContainer, card, 20), 0, Qt::AlignTop);
  QLabel* label = textLabel(text, card, tint.onContainer, 0.95);
  row->addWidget(label, 1);
  card->setAccessibleName(text);
  return label;
}

QPushButton* filledButton(const QString& objectName, const QString& text, QWidget* parent) {
  auto* button = new QPushButton(buttonText(text), parent);
  button->setObjectName(objectName);
  button->setAccessibleName(text);
  button->setCursor(Qt::PointingHandCursor);
  return button;
}

QPushButton* outlinedButton(const QString& objectName, const QString& text, QWidget* parent) {
  QPushButton* button = filledButton(objectName, text, parent);
  button->setFlat(true);
  button->setStyleSheet(QStringLiteral("QPushButton#%1 { border: 1px solid %2; }")
                            .arg(objectName, ui::appScheme().outline.name(QColor::HexRgb)));
  return button;
}

}  // namespace kivo::recorder_sheet_ui
