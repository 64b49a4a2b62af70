#pragma once

#include <QAbstractListModel>
#include <QList>
#include <QString>

#include <vector>

#include "core/models/transcript_segment_dto.h"

namespace kivo {

// The transcript's segments as a flat list, narrowed by the in-transcript search. Rows are
// the filtered list; each row keeps the index of its segment in the full transcript. The
// lower-cased texts are prepared once per transcript so that a keystroke only compares.
class TranscriptListModel final : public QAbstractListModel {
  Q_OBJECT
public:
  enum Role {
    SpeakerRole = Qt::UserRole + 1,
    StartMsRole,
    EndMsRole,
    SegmentTextRole,
    // "transcript_seg_tile_<row>": the tile's key, its index in the filtered list.
    TileKeyRole,
    // The segment's index in the full transcript.
    SegmentIndexRole,
    // The avatar's letter: the speaker's first character in upper case, "S" without one.
    AvatarLetterRole,
    // Whether the tile stands for the segment being played.
    PlayingRole,
  };

  explicit TranscriptListModel(QObject* parent = nullptr);

  void setSegments(QList<TranscriptSegmentDto> segments);
  [[nodiscard]] const QList<TranscriptSegmentDto>& segments() const { return m_segments; }

  // The query is trimmed here; empty lists everything.
  void setQuery(const QString& query);
  [[nodiscard]] const QString& query() const { return m_query; }

  // The segment (full-transcript index) whose tile is marked as playing; -1 for none.
  void setPlayingSegment(int segmentIndex);
  [[nodiscard]] int playingSegment() const { return m_playingSegment; }

  // The full-transcript index of the segment that contains this original-timeline position
  // (start <= position < end; a zero-length segment contains only its start), -1 for none.
  [[nodiscard]] int segmentAtOriginalMs(qint64 originalMs) const;
  // The segment a search landing should show: the one containing the position, else the
  // first that starts after it, else the last one; -1 without segments.
  [[nodiscard]] int nearestSegmentToOriginalMs(qint64 originalMs) const;
  // The filtered row of a segment, -1 when the filter hides it.
  [[nodiscard]] int rowOfSegment(int segmentIndex) const;

  [[nodiscard]] int rowCount(const QModelIndex& parent = {}) const override;
  [[nodiscard]] QVariant data(const QModelIndex& index, int role) const override;
  [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

  [[nodiscard]] static QString tileKey(int row);
  [[nodiscard]] static QString avatarLetter(const QString& speaker);

private:
  void rebuildRows();

  QList<TranscriptSegmentDto> m_segments;
  std::vector<QString> m_foldedText;
  std::vector<QString> m_foldedSpeaker;
  QString m_query;
  std::vector<int> m_rows;
  std::vector<int> m_rowOfSegment;
  int m_playingSegment = -1;
};

}  // namespace kivo
