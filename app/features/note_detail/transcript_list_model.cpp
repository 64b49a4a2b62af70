/*
 * Holds the full transcript and a filtered view of it through two index maps: m_rows leads from
 * row to segment, and m_rowOfSegment leads back. setSegments and setQuery rebuild both maps inside
 * a model reset, which makes attached views drop their selection and current index. The playing
 * mark is a full-transcript index, so it survives a change of query, and moving it only announces
 * the rows it touches. Position lookups search the full transcript whatever the filter hides.
 */
#include "features/note_detail/transcript_list_model.h"

namespace kivo {

TranscriptListModel::TranscriptListModel(QObject* parent) : QAbstractListModel(parent) {}

// The query is kept, so a new transcript is filtered by the current search straight away. The
// folded texts must be filled before rebuildRows, which reads them by segment index.
void TranscriptListModel::setSegments(QList<TranscriptSegmentDto> segments) {
  beginResetModel();
  m_segments = std::move(segments);
  m_foldedText.clear();
  m_foldedSpeaker.clear();
  m_foldedText.reserve(m_segments.size());
  m_foldedSpeaker.reserve(m_segments.size());
  for (const TranscriptSegmentDto& segment : std::as_const(m_segments)) {
    m_foldedText.push_back(segment.text.toLower());
    m_foldedSpeaker.push_back(segment.speaker.toLower());
  }
  // The old mark indexes the replaced transcript, so the caller has to set it again after this.
  m_playingSegment = -1;
  rebuildRows();
  endResetModel();
}

void TranscriptListModel::setQuery(const QString& query) {
  const QString trimmed = query.trimmed();
  // Comparing the trimmed text means that typing a trailing space causes no reset, and the views
  // keep their scroll position and selection.
  if (trimmed == m_query) return;
  beginResetModel();
  m_query = trimmed;
  rebuildRows();
  endResetModel();
}

// If a query matches segments 0 and 2 of three, m_rows becomes {0, 2} and m_rowOfSegment becomes
// {0, -1, 1}.
void TranscriptListModel::rebuildRows() {
  m_rows.clear();
  m_rowOfSegment.assign(m_segments.size(), -1);
  const QString needle = m_query.toLower();
  for (int i = 0; i < static_cast<int>(m_segments.size()); ++i) {
    // A match in either the text or the speaker's name is enough, so searching for a name lists
    // all segments of that speaker.
    if (needle.isEmpty() || m_foldedText[i].contains(needle) ||
        m_foldedSpeaker[i].contains(needle)) {
      m_rowOfSegment[i] = static_cast<int>(m_rows.size());
      m_rows.push_back(i);
    }
  }
}

void TranscriptListModel::setPlayingSegment(int segmentIndex) {
  if (segmentIndex < 0 || segmentIndex >= static_cast<int>(m_segments.size())) segmentIndex = -1;
  if (segmentIndex == m_playingSegment) return;
  const int before = m_playingSegment;
  m_playingSegment = segmentIndex;
  // Both the tile losing the mark and the one gaining it need a repaint. An index of -1 and a
  // segment hidden by the filter both give row -1 and are skipped.
  for (const int segment : {before, segmentIndex}) {
    const int row = rowOfSegment(segment);
    if (row >= 0) emit dataChanged(index(row), index(row), {PlayingRole});
  }
}

int TranscriptListModel::segmentAtOriginalMs(qint64 originalMs) const {
  for (int i = 0; i < static_cast<int>(m_segments.size()); ++i) {
    const TranscriptSegmentDto& s = m_segments[i];
    // Where segments overlap, the first in list order wins. For segments 0–1000 and 1000–2000,
    // position 1000 belongs to the second, because an end is exclusive.
    if (originalMs == s.startMs || (originalMs > s.startMs && originalMs < s.endMs)) return i;
  }
  return -1;
}

int TranscriptListModel::nearestSegmentToOriginalMs(qint64 originalMs) const {
  if (m_segments.isEmpty()) return -1;
  if (const int containing = segmentAtOriginalMs(originalMs); containing >= 0) return containing;
  int next = -1;
  for (int i = 0; i < static_cast<int>(m_segments.size()); ++i) {
    const qint64 start = m_segments[i].startMs;
    // Takes the smallest start after the position without relying on sorted segments; on a tie the
    // earlier index stays. With segments 0–1000 and 2000–3000, position 1500 gives index 1.
    if (start > originalMs && (next < 0 || start < m_segments[next].startMs)) next = i;
  }
  return next >= 0 ? next : static_cast<int>(m_segments.size()) - 1;
}

int TranscriptListModel::rowOfSegment(int segmentIndex) const {
  if (segmentIndex < 0 || segmentIndex >= static_cast<int>(m_rowOfSegment.size())) return -1;
  return m_rowOfSegment[segmentIndex];
}

int TranscriptListModel::rowCount(const QModelIndex& parent) const {
  // In a flat list no item has children, so a valid parent must report zero rows.
  return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

QVariant TranscriptListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() < 0 || index.row() >= static_cast<int>(m_rows.size())) {
    return {};
  }
  const int segmentIndex = m_rows[index.row()];
  const TranscriptSegmentDto& s = m_segments[segmentIndex];
  switch (role) {
    case Qt::DisplayRole:
    case SegmentTextRole:
      return s.text;
    case SpeakerRole:
      return s.speaker;
    case StartMsRole:
      return s.startMs;
    case EndMsRole:
      return s.endMs;
    case TileKeyRole:
      return tileKey(index.row());
    case SegmentIndexRole:
      return segmentIndex;
    case AvatarLetterRole:
      return avatarLetter(s.speaker);
    case PlayingRole:
      return segmentIndex == m_playingSegment;
    case Qt::AccessibleTextRole:
      // A segment without a speaker is read out as "S", matching the letter on its avatar.
      return QStringLiteral("%1, %2 - %3 ms: %4")
          .arg(s.speaker.isEmpty() ? QStringLiteral("S") : s.speaker)
          .arg(s.startMs)
          .arg(s.endMs)
          .arg(s.text);
    default:
      return {};
  }
}

QHash<int, QByteArray> TranscriptListModel::roleNames() const {
  QHash<int, QByteArray> names = QAbstractListModel::roleNames();
  names.insert(SpeakerRole, "speaker");
  names.insert(StartMsRole, "startMs");
  names.insert(EndMsRole, "endMs");
  names.insert(SegmentTextRole, "segmentText");
  names.insert(TileKeyRole, "tileKey");
  names.insert(SegmentIndexRole, "segmentIndex");
  names.insert(AvatarLetterRole, "avatarLetter");
  names.insert(PlayingRole, "playing");
  return names;
}

QString TranscriptListModel::tileKey(int row) {
  return QStringLiteral("transcript_seg_tile_") + QString::number(row);
}

QString TranscriptListModel::avatarLetter(const QString& speaker) {
  if (speaker.isEmpty()) return QStringLiteral("S");
  // A surrogate pair is one character to the reader.
  const int length = speaker.at(0).isHighSurrogate() && speaker.size() > 1 ? 2 : 1;
  return speaker.left(length).toUpper();
}

}  // namespace kivo
