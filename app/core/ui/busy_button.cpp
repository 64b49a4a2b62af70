#include "core/ui/busy_button.h"

#include "core/ui/line_icon.h"

#include <QPainter>
#include <QTimer>

#include <algorithm>

namespace kivo::ui {

namespace {

constexpr int kStepMs = 80;
constexpr int kSpinnerSize = 16;

}  // namespace

BusyButton::BusyButton(const QString& label, QWidget* parent)
    : QPushButton(label, parent), m_label(label), m_timer(new QTimer(this)) {
  setAccessibleName(label);
  m_timer->setInterval(kStepMs);
  connect(m_timer, &QTimer::timeout, this, [this] {
    m_angle = (m_angle + 30) % 360;
    paintSpinner();
  });
}

void BusyButton::setIdleIcon(const QIcon& icon) {
  m_idleIcon = icon;
  if (!m_busy) setIcon(icon);
}

void BusyButton::setBusy(bool busy) {
  if (busy == m_busy) return;
  m_busy = busy;
  if (busy) {
    // Keep the width the label gave, so the row does not jump while the spinner turns.
    setMinimumWidth(std::max(minimumWidth(), sizeHint().width()));
    setText(QString());
    paintSpinner();
    m_timer->start();
  } else {
    m_timer->stop();
    setText(m_label);
    setIcon(m_idleIcon);
  }
}

void BusyButton::paintSpinner() {
  QPixmap pm = iconCanvas(kSpinnerSize);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  const qreal width = 2.0;
  p.setPen(QPen(palette().color(QPalette::ButtonText), width, Qt::SolidLine, Qt::RoundCap));
  const QRectF box(width, width, kSpinnerSize - 2 * width, kSpinnerSize - 2 * width);
  p.drawArc(box, -m_angle * 16, 270 * 16);
  p.end();
  setIcon(QIcon(pm));
}

}  // namespace kivo::ui
