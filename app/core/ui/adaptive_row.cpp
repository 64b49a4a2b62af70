#include "core/ui/adaptive_row.h"

#include <QBoxLayout>
#include <QEvent>
#include <QPointer>
#include <QResizeEvent>
#include <QWidget>

namespace kivo::ui {

namespace {

class AdaptiveRow final : public QObject {
public:
  AdaptiveRow(QBoxLayout* row, QWidget* watched, int breakWidth)
      : QObject(watched), m_row(row), m_breakWidth(breakWidth) {
    watched->installEventFilter(this);
  }

protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Resize && m_row) {
      const int width = static_cast<QResizeEvent*>(event)->size().width();
      const auto direction =
          width < m_breakWidth ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight;
      if (m_row->direction() != direction) m_row->setDirection(direction);
    }
    return QObject::eventFilter(watched, event);
  }

private:
  QPointer<QBoxLayout> m_row;
  int m_breakWidth;
};

}  // namespace

void stackBelowWidth(QBoxLayout* row, QWidget* watched, int breakWidth) {
  new AdaptiveRow(row, watched, breakWidth);
}

}  // namespace kivo::ui
