/*
 * Translates positions between a recording and its copy with silent stretches cut out, and carries
 * that translation as JSON. The constructor sorts both lists by original start, and the two
 * mapping walks rely on it: they take the dropped intervals from the front and stop at the first
 * one that lies beyond the position. Loading goes through the same constructor, so a stored map
 * with unsorted lists ends up in order too. The kept segments matter to the mapping just for the
 * start of the trimmed audio; the rest comes from the dropped intervals and the two durations.
 */
#include "features/recorder/vad_offset_map.h"

#include "core/errors/kivo_error.h"
#include "core/models/wire_json.h"

#include <algorithm>
#include <limits>

namespace kivo {

namespace {

using Json = nlohmann::ordered_json;

constexpr qint64 kMax = std::numeric_limits<qint64>::max();
constexpr qint64 kMin = std::numeric_limits<qint64>::min();

// A stored map is outside input: hostile values near the 64-bit limits must saturate rather
// than overflow while mapping.
qint64 addSat(qint64 a, qint64 b) {
  qint64 out = 0;
  // A sum overflows only when both operands have the same sign, so the sign of b alone tells which
  // limit was passed.
  if (__builtin_add_overflow(a, b, &out)) return b > 0 ? kMax : kMin;
  return out;
}

qint64 subSat(qint64 a, qint64 b) {
  qint64 out = 0;
  // A difference overflows only when the signs differ: kMax minus -1 passes the top and yields
  // kMax, kMin minus 1 passes the bottom and yields kMin.
  if (__builtin_sub_overflow(a, b, &out)) return b < 0 ? kMax : kMin;
  return out;
}

// Length of a dropped stretch; a reversed or empty one removes nothing.
qint64 lengthOf(const VadDroppedInterval& interval) {
  if (interval.originalEndMs <= interval.originalStartMs) return 0;
  return subSat(interval.originalEndMs, interval.originalStartMs);
}

// Upper bound first, so a (corrupt) negative upper bound still yields 0.
qint64 clampTo(qint64 value, qint64 upper) {
  return std::max<qint64>(0, std::min(value, upper));
}

// Marked noreturn so that callers can go straight on after the check. A non-object and unparsable
// text share this one error.
[[noreturn]] void invalidPayload() {
  throw FormatException(QStringLiteral("Invalid vad_offset_map_json payload."));
}

template <typename T>
QList<T> readList(const Json& object, const char* key, T (*readItem)(const Json&)) {
  QList<T> out;
  const Json* items = wire::optArray(object, key);
  // An absent list reads as an empty one, so a map without cuts needs no list members.
  if (!items) return out;
  out.reserve(static_cast<qsizetype>(items->size()));
  for (const Json& item : *items) {
    if (!item.is_object()) continue;
    out.append(readItem(item));
  }
  return out;
}

VadDroppedInterval readInterval(const Json& item) {
  return {wire::requireInt(item, "original_start_ms"), wire::requireInt(item, "original_end_ms")};
}

VadKeptSegment readSegment(const Json& item) {
  return {wire::requireInt(item, "original_start_ms"), wire::requireInt(item, "original_end_ms"),
          wire::requireInt(item, "trimmed_start_ms"), wire::requireInt(item, "trimmed_end_ms")};
}

}  // namespace

VadOffsetMap::VadOffsetMap(QList<VadDroppedInterval> droppedIntervals,
                           QList<VadKeptSegment> keptSegments, qint64 originalDurationMs,
                           qint64 trimmedDurationMs)
    : m_droppedIntervals(std::move(droppedIntervals)),
      m_keptSegments(std::move(keptSegments)),
      m_originalDurationMs(originalDurationMs),
      m_trimmedDurationMs(trimmedDurationMs) {
  std::stable_sort(
      m_droppedIntervals.begin(), m_droppedIntervals.end(),
      [](const auto& a, const auto& b) { return a.originalStartMs < b.originalStartMs; });
  std::stable_sort(m_keptSegments.begin(), m_keptSegments.end(), [](const auto& a, const auto& b) {
    return a.originalStartMs < b.originalStartMs;
  });
}

// ordered_json keeps members in the order they are assigned, so the order of these statements is
// the order in the stored text.
Json VadOffsetMap::toJson() const {
  Json dropped = Json::array();
  for (const auto& interval : m_droppedIntervals) {
    Json item = Json::object();
    item["original_start_ms"] = interval.originalStartMs;
    item["original_end_ms"] = interval.originalEndMs;
    dropped.push_back(std::move(item));
  }
  Json kept = Json::array();
  for (const auto& segment : m_keptSegments) {
    Json item = Json::object();
    item["original_start_ms"] = segment.originalStartMs;
    item["original_end_ms"] = segment.originalEndMs;
    item["trimmed_start_ms"] = segment.trimmedStartMs;
    item["trimmed_end_ms"] = segment.trimmedEndMs;
    kept.push_back(std::move(item));
  }
  Json out = Json::object();
  out["version"] = 1;
  out["original_duration_ms"] = m_originalDurationMs;
  out["trimmed_duration_ms"] = m_trimmedDurationMs;
  out["dropped_intervals"] = std::move(dropped);
  out["kept_segments"] = std::move(kept);
  return out;
}

QString VadOffsetMap::toJsonString() const {
  return QString::fromStdString(toJson().dump());
}

VadOffsetMap VadOffsetMap::fromJson(const Json& json) {
  if (!json.is_object()) invalidPayload();
  const qint64 originalDuration = wire::requireInt(json, "original_duration_ms");
  const qint64 trimmedDuration = wire::requireInt(json, "trimmed_duration_ms");
  auto dropped = readList<VadDroppedInterval>(json, "dropped_intervals", &readInterval);
  auto kept = readList<VadKeptSegment>(json, "kept_segments", &readSegment);
  return VadOffsetMap(std::move(dropped), std::move(kept), originalDuration, trimmedDuration);
}

VadOffsetMap VadOffsetMap::fromJsonString(const QString& text) {
  const QByteArray utf8 = text.toUtf8();
  // The last argument turns parse exceptions off: bad text gives a discarded value, which the next
  // line turns into the FormatException callers expect.
  const Json json = Json::parse(utf8.constBegin(), utf8.constEnd(), nullptr, false);
  if (json.is_discarded()) invalidPayload();
  return fromJson(json);
}

// Subtracts the cuts that lie before the position. With 10000 ms cut at [2000, 3000) and [5000,
// 6500), 7500 ms remain: 8000 becomes 8000 - 2500 = 5500, while 5200 lies inside the second cut
// and becomes 5000 - 1000 = 4000.
qint64 VadOffsetMap::originalToTrimmedMs(qint64 originalMs) const noexcept {
  if (originalMs <= 0) return 0;
  if (originalMs >= m_originalDurationMs) return m_trimmedDurationMs;
  qint64 removed = 0;
  for (const auto& interval : m_droppedIntervals) {
    // A cut starting exactly at the position has taken nothing away before it, so it must not be
    // counted.
    if (interval.originalStartMs >= originalMs) break;
    if (originalMs < interval.originalEndMs) {
      return clampTo(subSat(interval.originalStartMs, removed), m_trimmedDurationMs);
    }
    removed = addSat(removed, lengthOf(interval));
  }
  return clampTo(subSat(originalMs, removed), m_trimmedDurationMs);
}

// Walks t from trimmed to original time by adding back each cut it reaches. With the cuts [2000,
// 3000) and [5000, 6500), 3000 becomes 4000 and stops before the second cut; 4000 becomes 5000,
// meets the second cut and becomes 6500.
qint64 VadOffsetMap::trimmedToOriginalMs(qint64 trimmedMs) const noexcept {
  if (trimmedMs <= 0) {
    // Audio that starts with a cut begins, in original time, where the first kept stretch does.
    if (!m_droppedIntervals.isEmpty() && !m_keptSegments.isEmpty() &&
        m_droppedIntervals.front().originalStartMs == 0) {
      return m_keptSegments.front().originalStartMs;
    }
    return 0;
  }
  // The end maps to the full original length, which also covers a recording whose last stretch was
  // cut: with 10000 ms cut at [9000, 10000), 9000 gives 10000.
  if (trimmedMs >= m_trimmedDurationMs) return m_originalDurationMs;
  qint64 t = trimmedMs;
  for (const auto& interval : m_droppedIntervals) {
    // Compares in original time, which works because t already contains the earlier cuts. A cut
    // starting exactly at t is still added, so playback resumes after it.
    if (interval.originalStartMs > t) break;
    t = addSat(t, lengthOf(interval));
  }
  return clampTo(t, m_originalDurationMs);
}

}  // namespace kivo
