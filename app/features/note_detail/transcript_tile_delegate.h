#pragma once

#include <QStyledItemDelegate>

#include <vector>

class QAbstractItemView;

namespace kivo {

// Paints one transcript tile: a round avatar with the speaker's letter, the speaker in bold
// with the segment's times at the right, and the segment's text wrapped below. Heights follow
// the text at the list's current width, so the list lays out again when it is resized.
class TranscriptTileDelegate final : public QStyledItemDelegate {
  Q_OBJECT
public:
  explicit TranscriptTileDelegate(QAbstractItemView* view);

  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override;
  [[nodiscard]] QSize sizeHint(const QStyleOptionViewItem& option,
                               const QModelIndex& index) const override;

  // Forgets the measured heights; call when the segments change.
  void clearHeights();

private:
  [[nodiscard]] int contentWidth(const QStyleOptionViewItem& option) const;

  QAbstractItemView* m_view;
  // Tile heights by segment index at m_measuredWidth, so that narrowing the list by a search
  // does not measure every wrapped text again; -1 where not yet measured.
  mutable std::vector<int> m_heights;
  mutable int m_measuredWidth = -1;
};

}  // namespace kivo
