#pragma once

#include <QList>
#include <QString>

#include <nlohmann/json.hpp>

namespace kivo {

// A half-open stretch [start, end) of the original recording that the trimmed audio lacks.
struct VadDroppedInterval {
  qint64 originalStartMs = 0;
  qint64 originalEndMs = 0;

  bool operator==(const VadDroppedInterval&) const = default;
};

// A stretch of the original recording and where it lies in the trimmed audio.
struct VadKeptSegment {
  qint64 originalStartMs = 0;
  qint64 originalEndMs = 0;
  qint64 trimmedStartMs = 0;
  qint64 trimmedEndMs = 0;

  bool operator==(const VadKeptSegment&) const = default;
};

// Where silence was cut out of a recording, so the player (trimmed time) and the server's
// transcript (original time) can point at the same moment. Travels with the note as
// `vad_offset_map_json`.
class VadOffsetMap final {
public:
  VadOffsetMap() = default;
  // Both lists are sorted ascending by original start (stable, so equal starts keep their order).
  VadOffsetMap(QList<VadDroppedInterval> droppedIntervals, QList<VadKeptSegment> keptSegments,
               qint64 originalDurationMs, qint64 trimmedDurationMs);

  [[nodiscard]] qint64 originalDurationMs() const noexcept { return m_originalDurationMs; }
  [[nodiscard]] qint64 trimmedDurationMs() const noexcept { return m_trimmedDurationMs; }
  [[nodiscard]] const QList<VadDroppedInterval>& droppedIntervals() const noexcept {
    return m_droppedIntervals;
  }
  [[nodiscard]] const QList<VadKeptSegment>& keptSegments() const noexcept {
    return m_keptSegments;
  }

  // Members in this order: version (1), original_duration_ms, trimmed_duration_ms,
  // dropped_intervals, kept_segments.
  [[nodiscard]] nlohmann::ordered_json toJson() const;
  // Compact, no white space.
  [[nodiscard]] QString toJsonString() const;

  // Throws FormatException("Invalid vad_offset_map_json payload.") unless `json` is an object,
  // and WireTypeError when a duration is missing or not a number, a list is present but not
  // an array, or a member of a listed object is missing or not a number. Numbers are truncated
  // toward zero; list items that are not objects are skipped; "version" is ignored.
  [[nodiscard]] static VadOffsetMap fromJson(const nlohmann::ordered_json& json);
  // Text that is not JSON fails like a non-object.
  [[nodiscard]] static VadOffsetMap fromJsonString(const QString& text);

  // A position inside a dropped stretch maps to the cut point where it was removed.
  // Result clamped to [0, trimmed duration].
  [[nodiscard]] qint64 originalToTrimmedMs(qint64 originalMs) const noexcept;
  // A position exactly at a cut maps to where the audio resumes after the dropped stretch.
  [[nodiscard]] qint64 trimmedToOriginalMs(qint64 trimmedMs) const noexcept;

  bool operator==(const VadOffsetMap&) const = default;

private:
  QList<VadDroppedInterval> m_droppedIntervals;
  QList<VadKeptSegment> m_keptSegments;
  qint64 m_originalDurationMs = 0;
  qint64 m_trimmedDurationMs = 0;
};

}  // namespace kivo
