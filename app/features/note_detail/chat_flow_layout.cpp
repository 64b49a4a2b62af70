/*
 * Lays items out from left to right and wraps to a new row when the next one does not fit.
 * arrange() does the work for both measuring and placing, so the height promised by
 * heightForWidth() matches what setGeometry() uses for the same width.
 */
#include "features/note_detail/chat_flow_layout.h"

#include <QWidget>

#include <algorithm>

namespace kivo {

ChatFlowLayout::ChatFlowLayout(QWidget* parent, int spacing) : QLayout(parent), m_gap(spacing) {
  setContentsMargins(0, 0, 0, 0);
}

// The layout owns its items, and takeAt() removes each from the list before it is deleted.
// Deleting an item does not delete its widget, which belongs to its parent.
ChatFlowLayout::~ChatFlowLayout() {
  while (QLayoutItem* item = takeAt(0)) delete item;
}

void ChatFlowLayout::addItem(QLayoutItem* item) {
  m_items << item;
}

int ChatFlowLayout::count() const {
  return static_cast<int>(m_items.size());
}

// Qt walks a layout by raising the index until it gets null, so an index out of range is a normal
// call.
QLayoutItem* ChatFlowLayout::itemAt(int index) const {
  return index >= 0 && index < m_items.size() ? m_items.at(index) : nullptr;
}

QLayoutItem* ChatFlowLayout::takeAt(int index) {
  return index >= 0 && index < m_items.size() ? m_items.takeAt(index) : nullptr;
}

Qt::Orientations ChatFlowLayout::expandingDirections() const {
  return {};
}

bool ChatFlowLayout::hasHeightForWidth() const {
  return true;
}

int ChatFlowLayout::heightForWidth(int width) const {
  return arrange(QRect(0, 0, width, 0), false);
}

// Rows can wrap down to one item each, so the largest single item sets the minimum, not the sum.
QSize ChatFlowLayout::minimumSize() const {
  QSize size;
  for (const QLayoutItem* item : m_items) size = size.expandedTo(item->minimumSize());
  const QMargins m = contentsMargins();
  return size + QSize(m.left() + m.right(), m.top() + m.bottom());
}

QSize ChatFlowLayout::sizeHint() const {
  // One row as wide as all items; the height follows the width given (heightForWidth).
  int width = 0;
  int height = 0;
  for (const QLayoutItem* item : m_items) {
    if (item->isEmpty()) continue;
    if (width > 0) width += m_gap;
    width += item->sizeHint().width();
    height = std::max(height, item->sizeHint().height());
  }
  const QMargins m = contentsMargins();
  return {width + m.left() + m.right(), height + m.top() + m.bottom()};
}

// The base class records the rectangle that geometry() returns.
void ChatFlowLayout::setGeometry(const QRect& rect) {
  QLayout::setGeometry(rect);
  arrange(rect, true);
}

// Returns the total height including margins, and moves items only if apply is set. With width
// 100, gap 8, no margins and items 40, 50 and 30 wide, all 20 high, the second starts at 48 and
// ends at 98. The third would end at 136, so it wraps to y 28 and the height is 48.
int ChatFlowLayout::arrange(const QRect& rect, bool apply) const {
  const QRect area = rect.marginsRemoved(contentsMargins());
  int x = area.x();
  int y = area.y();
  int rowHeight = 0;
  for (QLayoutItem* item : m_items) {
    if (item->isEmpty()) continue;
    const QSize hint = item->sizeHint();
    // An item wider than the area is cut to fit, and to no less than 1 pixel when margins use up
    // the width. The x > area.x() test below keeps a row's first item from wrapping and leaving an
    // empty row.
    const int width = std::min(hint.width(), std::max(1, area.width()));
    if (x > area.x() && x + width > area.x() + area.width()) {
      x = area.x();
      y += rowHeight + m_gap;
      rowHeight = 0;
    }
    if (apply) item->setGeometry(QRect(QPoint(x, y), QSize(width, hint.height())));
    x += width + m_gap;
    rowHeight = std::max(rowHeight, hint.height());
  }
  const QMargins m = contentsMargins();
  // y already contains the top margin and the rectangle's own offset; subtracting rect.y() leaves
  // a pure height.
  return y + rowHeight - rect.y() + m.bottom();
}

}  // namespace kivo
