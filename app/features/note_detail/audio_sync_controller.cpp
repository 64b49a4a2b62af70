/*
 * Keeps a playback position in trimmed time and converts to or from original time through the
 * optional offset map. Both seek methods write the same field and then emit changed(), so
 * listeners read the new position from the getters. The talk-time calculation is static and
 * independent of that state.
 */
#include "features/note_detail/audio_sync_controller.h"

#include <QHash>

namespace kivo {

AudioSyncController::AudioSyncController(std::optional<VadOffsetMap> offsetMap,
                                         QList<AudioGapDto> audioGaps, qint64 initialTrimmedMs,
                                         QObject* parent)
    : QObject(parent),
      m_offsetMap(std::move(offsetMap)),
      m_audioGaps(std::move(audioGaps)),
      m_currentTrimmedMs(initialTrimmedMs) {}

qint64 AudioSyncController::currentOriginalMs() const noexcept {
  return m_offsetMap ? m_offsetMap->trimmedToOriginalMs(m_currentTrimmedMs) : m_currentTrimmedMs;
}

// changed() is emitted even when the position is the same, so a listener that answers it with
// another seek would recurse.
void AudioSyncController::seekTrimmedMs(qint64 positionMs) {
  m_currentTrimmedMs = positionMs;
  emit changed();
}

// Only the mapped position is stored. currentOriginalMs() maps back from it and need not return
// the originalMs given here.
void AudioSyncController::seekFromTranscriptOriginalMs(qint64 originalMs) {
  m_currentTrimmedMs = m_offsetMap ? m_offsetMap->originalToTrimmedMs(originalMs) : originalMs;
  emit changed();
}

QList<QPair<QString, double>> AudioSyncController::computeTalkTimePercentages(
    const QList<TranscriptSegmentDto>& segments) {
  QList<QPair<QString, double>> result;
  // Sums in floating point: exact for any real recording, and a hostile transcript with
  // huge times cannot overflow them.
  QList<double> sums;
  QHash<QString, qsizetype> indexOf;
  double total = 0;
  for (const TranscriptSegmentDto& segment : segments) {
    // The cast comes before the subtraction, so the difference itself is also taken in floating
    // point.
    const double duration = segment.endMs > segment.startMs
                                ? static_cast<double>(segment.endMs) - segment.startMs
                                : 0.0;
    auto found = indexOf.constFind(segment.speaker);
    qsizetype index = 0;
    // result and sums grow together, and indexOf holds the speaker's place in both; the hash alone
    // would lose the order of first appearance.
    if (found == indexOf.constEnd()) {
      index = result.size();
      indexOf.insert(segment.speaker, index);
      result.append({segment.speaker, 0.0});
      sums.append(0.0);
    } else {
      index = *found;
    }
    sums[index] += duration;
    total += duration;
  }
  for (qsizetype i = 0; i < result.size(); ++i) {
    // Segments of 3000 ms for A, 1000 for B and 1000 for A sum to 4000 and 1000 of 5000, giving 80
    // and 20 percent. The zero check avoids 0 / 0, which would yield NaN.
    result[i].second = total == 0 ? 0.0 : sums[i] / total * 100.0;
  }
  return result;
}

}  // namespace kivo
