/*
 * Measures and paints one transcript tile: a round avatar, a title row with the speaker on the
 * left and the times on the right, and the wrapped text below. sizeHint and paint each work out
 * the same layout from the shared constants, so a change to one must be made in the other or the
 * text gets cut off. Measured heights are cached by full-transcript index, which lets them survive
 * a change of search. The cache is valid for one content width and one transcript: sizeHint
 * empties it when the width changes, and clearHeights must be called when the segments are
 * replaced.
 */
#include "features/note_detail/transcript_tile_delegate.h"

#include "core/ui/theme.h"
#include "features/note_detail/transcript_list_model.h"

#include <QAbstractItemView>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace kivo {

namespace {

constexpr int kPadding = 8;
constexpr int kAvatar = 28;
constexpr int kGap = 10;
constexpr int kLineGap = 2;

QFont boldOf(QFont font) {
  font.setBold(true);
  return font;
}

QString timesOf(const QModelIndex& index) {
  return QString::number(index.data(TranscriptListModel::StartMsRole).toLongLong()) +
         QStringLiteral(" - ") +
         QString::number(index.data(TranscriptListModel::EndMsRole).toLongLong()) +
         QStringLiteral(" ms");
}

}  // namespace

TranscriptTileDelegate::TranscriptTileDelegate(QAbstractItemView* view)
    : QStyledItemDelegate(view), m_view(view) {}

int TranscriptTileDelegate::contentWidth(const QStyleOptionViewItem& option) const {
  const int width = m_view ? m_view->viewport()->width() : option.rect.width();
  // Leaves what remains for text beside the avatar: a 400 pixel viewport gives 400 - 16 - 28 - 10
  // = 346. The minimum of 40 keeps a very narrow view from producing a negative wrapping width.
  return std::max(40, width - 2 * kPadding - kAvatar - kGap);
}

void TranscriptTileDelegate::clearHeights() {
  m_heights.clear();
}

QSize TranscriptTileDelegate::sizeHint(const QStyleOptionViewItem& option,
                                       const QModelIndex& index) const {
  const int width = contentWidth(option);
  // Adds back what contentWidth took off, so a tile normally spans the whole viewport; the height
  // is filled in below.
  const QSize size(width + 2 * kPadding + kAvatar + kGap, 0);
  // Line breaks depend on the width, so a new width makes every stored height wrong.
  if (width != m_measuredWidth) {
    m_heights.clear();
    m_measuredWidth = width;
  }
  const int segment = index.data(TranscriptListModel::SegmentIndexRole).toInt();
  // A stored -1 means that this segment has not been measured yet.
  if (segment >= 0 && segment < static_cast<int>(m_heights.size()) && m_heights[segment] >= 0) {
    return size + QSize(0, m_heights[segment]);
  }
  const QFontMetrics titleMetrics(boldOf(option.font));
  const QFontMetrics textMetrics(option.font);
  const QString text = index.data(TranscriptListModel::SegmentTextRole).toString();
  // The large height only gives the text room to wrap; the returned rectangle has the height it
  // really needs.
  const QRect textRect =
      textMetrics.boundingRect(QRect(0, 0, width, 100000), Qt::TextWordWrap, text);
  // With a 16 pixel title and 32 pixels of text this is 16 + 2 + 32 + 16 = 66. A tile is never
  // lower than the avatar plus padding, 28 + 16 = 44.
  const int height =
      std::max(kAvatar, titleMetrics.height() + kLineGap + textRect.height()) + 2 * kPadding;
  if (segment >= 0) {
    // Tiles can be measured in any order, so the slots skipped on the way are filled with -1.
    if (segment >= static_cast<int>(m_heights.size())) m_heights.resize(segment + 1, -1);
    m_heights[segment] = height;
  }
  return size + QSize(0, height);
}

void TranscriptTileDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                   const QModelIndex& index) const {
  const ui::ColorScheme& scheme = ui::appScheme();
  // The view uses the same painter for other tiles, so the pen, brush, font and render hints
  // changed here are restored at the end.
  painter->save();
  painter->setRenderHint(QPainter::Antialiasing);
  const QRect r = option.rect;

  const bool playing = index.data(TranscriptListModel::PlayingRole).toBool();
  const bool selected = option.state.testFlag(QStyle::State_Selected);
  if (playing || selected) {
    QPainterPath background;
    background.addRoundedRect(QRectF(r).adjusted(2, 1, -2, -1), 8, 8);
    // The playing colour wins when a tile is both playing and selected.
    painter->fillPath(background, playing ? scheme.primaryContainer : scheme.surfaceContainerHigh);
  }
  if (option.state.testFlag(QStyle::State_HasFocus)) {
    painter->setPen(QPen(scheme.primary, 1));
    // The extra half pixel centres the one-pixel pen on whole pixels, which keeps the straight
    // edges sharp under antialiasing.
    painter->drawRoundedRect(QRectF(r).adjusted(2.5, 1.5, -2.5, -1.5), 8, 8);
  }

  const QRect avatar(r.left() + kPadding, r.top() + kPadding, kAvatar, kAvatar);
  painter->setPen(Qt::NoPen);
  painter->setBrush(scheme.secondaryContainer);
  painter->drawEllipse(avatar);
  QFont letterFont = boldOf(option.font);
  painter->setFont(letterFont);
  painter->setPen(scheme.onSecondaryContainer);
  painter->drawText(avatar, Qt::AlignCenter,
                    index.data(TranscriptListModel::AvatarLetterRole).toString());

  // QRect::right() is the last pixel inside the rectangle, hence the + 1. In a 400 pixel tile
  // starting at 0 the avatar ends at 35, the text starts at 46, and the width below is 399 - 8 -
  // 46 + 1 = 346, the same as sizeHint measured.
  const int left = avatar.right() + 1 + kGap;
  const int width = std::max(0, r.right() - kPadding - left + 1);
  const QFont titleFont = boldOf(option.font);
  const QFontMetrics titleMetrics(titleFont);
  const QFontMetrics bodyMetrics(option.font);

  const QString times = timesOf(index);
  const int timesWidth = bodyMetrics.horizontalAdvance(times);
  const QRect titleRow(left, r.top() + kPadding, width, titleMetrics.height());
  painter->setFont(option.font);
  painter->setPen(scheme.onSurfaceVariant);
  painter->drawText(titleRow, Qt::AlignRight | Qt::AlignVCenter, times);

  const QString speaker = index.data(TranscriptListModel::SpeakerRole).toString();
  painter->setFont(titleFont);
  painter->setPen(playing ? scheme.onPrimaryContainer : scheme.onSurface);
  // The times keep their full width, and the speaker's name gets what is left, shortened with an
  // ellipsis if needed.
  const int speakerWidth = std::max(0, width - timesWidth - kGap);
  painter->drawText(QRect(left, titleRow.top(), speakerWidth, titleRow.height()),
                    Qt::AlignLeft | Qt::AlignVCenter,
                    titleMetrics.elidedText(speaker, Qt::ElideRight, speakerWidth));

  painter->setFont(option.font);
  // Uses exactly the height that sizeHint reserved. In the 66 pixel tile at top 0, the title
  // covers 8 to 23, the text starts at 26, and 65 - 8 - 23 - 2 = 32 pixels remain for it.
  const QRect textRect(left, titleRow.bottom() + 1 + kLineGap, width,
                       r.bottom() - kPadding - titleRow.bottom() - kLineGap);
  painter->drawText(textRect, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap,
                    index.data(TranscriptListModel::SegmentTextRole).toString());
  painter->restore();
}

}  // namespace kivo
