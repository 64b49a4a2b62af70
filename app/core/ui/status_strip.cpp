/*
 * Draws one centred line in a reduced font on a filled band, sized from that font's metrics so
 * that the text sets the band's fixed height.
 */
#include "core/ui/status_strip.h"

#include "core/ui/theme.h"

#include <QPainter>

namespace kivo {

StatusStrip::StatusStrip(QString text, const QString& accessibleLabel, QWidget* parent)
    : QWidget(parent), m_text(std::move(text)) {
  setObjectName(QStringLiteral("status_strip"));
  setAccessibleName(accessibleLabel);
  setAccessibleDescription(m_text);
  setToolTip(m_text);
  QFont small = font();
  small.setPointSizeF(small.pointSizeF() * 0.85);
  setFont(small);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QSize StatusStrip::sizeHint() const {
  const QFontMetrics fm(font());
  // Centring splits the extra space: 12 px to the left and right, 6 px above and below.
  return {fm.horizontalAdvance(m_text) + 24, fm.height() + 12};
}

void StatusStrip::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const ui::ColorScheme& c = ui::appScheme();
  p.fillRect(rect(), c.surfaceContainer);
  p.setPen(c.onSurfaceVariant);
  p.drawText(rect(), Qt::AlignCenter, m_text);
}

}  // namespace kivo
