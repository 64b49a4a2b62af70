#include "features/admin_byok/admin_widgets.h"

#include "core/ui/line_icon.h"
#include "core/ui/theme.h"

#include <QFontDatabase>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace kivo::admin_widgets {

namespace {

QString hex(const QColor& c) {
  return c.name(QColor::HexRgb);
}

}  // namespace

QFrame* card(const QString& key, QWidget* parent) {
  const ui::ColorScheme& c = ui::appScheme();
  auto* frame = new QFrame(parent);
  frame->setObjectName(key);
  frame->setStyleSheet(QStringLiteral("QFrame#%1 { background: %2; border: 1px solid %3; "
                                      "border-radius: 16px; }")
                           .arg(key, hex(c.surface), hex(c.outlineVariant)));
  return frame;
}

QVBoxLayout* cardColumn(QFrame* card) {
  auto* column = new QVBoxLayout(card);
  column->setContentsMargins(16, 14, 16, 14);
  column->setSpacing(8);
  return column;
}

QWidget* header(const QPixmap& icon, const QString& title, QWidget* parent) {
  auto* row = new QWidget(parent);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(8);
  if (!icon.isNull()) {
    auto* glyph = new QLabel(row);
    glyph->setPixmap(icon);
    glyph->setFixedSize(22, 22);
    layout->addWidget(glyph, 0, Qt::AlignVCenter);
  }
  auto* label = new QLabel(title, row);
  label->setWordWrap(true);
  QFont font = label->font();
  font.setBold(true);
  font.setPointSizeF(font.pointSizeF() * 1.1);
  label->setFont(font);
  layout->addWidget(label, 1);
  return row;
}

QLabel* text(const QString& value, QWidget* parent) {
  auto* label = new QLabel(value, parent);
  label->setWordWrap(true);
  label->setTextFormat(Qt::PlainText);
  return label;
}

QLabel* mono(const QString& value, QWidget* parent) {
  auto* label = new QLabel(value, parent);
  label->setTextFormat(Qt::PlainText);
  label->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  return label;
}

QPushButton* chip(const QString& value, const QString& key, QWidget* parent) {
  const ui::ColorScheme& c = ui::appScheme();
  auto* button = new QPushButton(value, parent);
  button->setObjectName(key);
  button->setCheckable(true);
  button->setAccessibleName(value);
  button->setStyleSheet(
      QStringLiteral("QPushButton { background: transparent; color: %1; border: 1px solid %2;"
                     " border-radius: 8px; padding: 6px 16px; min-height: 20px; font-weight: 500; }"
                     "QPushButton:hover { background: %3; }"
                     "QPushButton:checked { background: %4; color: %5; border-color: %4; }")
          .arg(hex(c.onSurfaceVariant), hex(c.outline), hex(c.surfaceContainer),
               hex(c.secondaryContainer), hex(c.onSecondaryContainer)));
  return button;
}

void styleBadge(QLabel* badge, const QColor& ink, const QColor& container) {
  badge->setStyleSheet(QStringLiteral("QLabel { color: %1; background: %2; border-radius: 8px;"
                                      " padding: 2px 8px; }")
                           .arg(hex(ink), hex(container)));
}

QString progressStyle(const QColor& chunk, int height) {
  const ui::ColorScheme& c = ui::appScheme();
  return QStringLiteral(
             "QProgressBar { background: %1; border: none; border-radius: %2px;"
             " max-height: %3px; min-height: %3px; }"
             "QProgressBar::chunk { background: %4; border-radius: %2px; }")
      .arg(hex(c.surfaceVariant))
      .arg(height / 2)
      .arg(height)
      .arg(hex(chunk));
}

QPixmap pixmap(Glyph glyph, const QColor& color, int size) {
  return ui::paintLineIcon(size, [&](QPainter& p) {
    p.setPen(QPen(color, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    switch (glyph) {
      case Glyph::analytics:
        // Three bars on a base line.
        p.drawLine(QPointF(3, 21), QPointF(21, 21));
        p.drawLine(QPointF(7, 17), QPointF(7, 12));
        p.drawLine(QPointF(12, 17), QPointF(12, 5));
        p.drawLine(QPointF(17, 17), QPointF(17, 9));
        break;
      case Glyph::personRemove:
        // A person with a minus sign beside it.
        p.drawEllipse(QPointF(9, 8), 3.5, 3.5);
        p.drawArc(QRectF(2.5, 14, 13, 12), 0, 180 * 16);
        p.drawLine(QPointF(16, 11), QPointF(22, 11));
        break;
    }
  });
}

}  // namespace kivo::admin_widgets
