#pragma once

#include "features/recorder/audio_gap_dto.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace kivo {

// What a stopped (or recovered) session hands to post-processing: its committed chunk files
// in playing order, how much audio they hold and where the capture paused.
struct RecordingSessionSummary {
  QString sessionId;
  QString title;
  // The session's `source_type`: "mic" or "desktop_sys".
  QString sourceType;
  QStringList chunkPaths;  // committed chunks, ascending chunk index
  qint64 totalDurationMs = 0;
  QList<AudioGapDto> gaps;

  [[nodiscard]] QString audioGapsJson() const { return AudioGapDto::encodeList(gaps); }
};

}  // namespace kivo
