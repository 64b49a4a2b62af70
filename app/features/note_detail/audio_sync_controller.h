#pragma once

#include <QList>
#include <QObject>
#include <QPair>
#include <QString>

#include <optional>

#include "core/models/transcript_segment_dto.h"
#include "features/recorder/audio_gap_dto.h"
#include "features/recorder/vad_offset_map.h"

namespace kivo {

// One playback position kept on both timelines of a note: the trimmed audio the player plays
// and the original recording the transcript's times refer to. The trimmed position is the
// single source of truth; the original one is derived through the note's offset map.
class AudioSyncController final : public QObject {
  Q_OBJECT
public:
  explicit AudioSyncController(std::optional<VadOffsetMap> offsetMap = std::nullopt,
                               QList<AudioGapDto> audioGaps = {}, qint64 initialTrimmedMs = 0,
                               QObject* parent = nullptr);

  [[nodiscard]] qint64 currentTrimmedMs() const noexcept { return m_currentTrimmedMs; }
  // Without a map both timelines are the same.
  [[nodiscard]] qint64 currentOriginalMs() const noexcept;
  [[nodiscard]] const QList<AudioGapDto>& audioGaps() const noexcept { return m_audioGaps; }
  [[nodiscard]] const std::optional<VadOffsetMap>& offsetMap() const noexcept {
    return m_offsetMap;
  }

  // Takes the position as given (no clamping) and tells listeners.
  void seekTrimmedMs(qint64 positionMs);
  // Transcript times are original-timeline times; maps them onto the trimmed audio.
  void seekFromTranscriptOriginalMs(qint64 originalMs);

  // Speaker → share of the summed segment durations in percent, in first-appearance order.
  // A segment whose end does not exceed its start counts 0 ms but still introduces its
  // speaker; with a zero total every speaker gets 0.0.
  [[nodiscard]] static QList<QPair<QString, double>> computeTalkTimePercentages(
      const QList<TranscriptSegmentDto>& segments);

signals:
  void changed();

private:
  std::optional<VadOffsetMap> m_offsetMap;
  QList<AudioGapDto> m_audioGaps;
  qint64 m_currentTrimmedMs = 0;
};

}  // namespace kivo
