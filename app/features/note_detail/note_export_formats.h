#pragma once

#include "core/models/transcript_segment_dto.h"

#include <QList>
#include <QString>

#include <optional>

// The texts a note is shared as: copied by the share sheet and written by "Simpan sebagai
// berkas…".
namespace kivo::note_export {

// The summary as it is; "" when there is none.
[[nodiscard]] QString summaryMarkdown(const std::optional<QString>& summaryText);

// The mind-map JSON as it is; "{}" when there is none.
[[nodiscard]] QString mindmapJson(const std::optional<QString>& mindmapJson);

// One JSON object per segment (speaker, start_ms, end_ms, text, then confidence only when
// present), joined by "\n" with none after the last; "" for no segments.
[[nodiscard]] QString transcriptJsonl(const QList<TranscriptSegmentDto>& segments);

// The latest time an SRT timestamp can show: 99:59:59,999.
inline constexpr qint64 kMaxSrtMs = 100LL * 3600 * 1000 - 1;

// "HH:MM:SS,mmm", the time clamped to 0 … kMaxSrtMs.
[[nodiscard]] QString srtTimestamp(qint64 ms);

// SubRip subtitles: one cue per segment with text, numbered from 1, "Speaker: text" when the
// segment names a speaker. Times are clamped to 0 … kMaxSrtMs and a cue never ends before it
// starts. Line breaks inside a text are kept but never doubled, since an empty line ends a
// cue. Cues are separated by an empty line; "" for no cues.
[[nodiscard]] QString srtSubtitles(const QList<TranscriptSegmentDto>& segments);

}  // namespace kivo::note_export
