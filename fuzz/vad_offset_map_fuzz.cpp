// A note's offset map is stored text that may come back damaged: reading it must either fail
// with one of our errors or give a map whose mappings stay on their timelines and which writes
// back to itself.
#include "core/errors/kivo_error.h"
#include "features/recorder/vad_offset_map.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

[[noreturn]] void fail(const char* what, const kivo::VadOffsetMap& map) {
  std::fprintf(stderr, "%s: %s\n", what, map.toJsonString().toUtf8().constData());
  std::abort();
}

bool within(qint64 value, qint64 upper) {
  return value >= 0 && value <= std::max<qint64>(0, upper);
}

void checkMappings(const kivo::VadOffsetMap& map, qint64 probe) {
  const qint64 originalEnd = map.originalDurationMs();
  const qint64 trimmedEnd = map.trimmedDurationMs();
  const qint64 probes[] = {probe,
                           0,
                           -1,
                           1,
                           originalEnd,
                           trimmedEnd,
                           originalEnd / 2,
                           trimmedEnd / 2,
                           std::numeric_limits<qint64>::min(),
                           std::numeric_limits<qint64>::max()};
  for (qint64 t : probes) {
    const qint64 trimmed = map.originalToTrimmedMs(t);
    // Inside the timeline the result is clamped; only the ends return a duration as stored.
    if (t > 0 && t < originalEnd && !within(trimmed, trimmedEnd)) {
      fail("originalToTrimmedMs left the trimmed timeline", map);
    }
    const qint64 original = map.trimmedToOriginalMs(t);
    if (t > 0 && t < trimmedEnd && !within(original, originalEnd)) {
      fail("trimmedToOriginalMs left the original timeline", map);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qint64 probe = 0;
  std::memcpy(&probe, data, std::min(size, sizeof probe));
  const QString text =
      QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  kivo::VadOffsetMap map;
  try {
    map = kivo::VadOffsetMap::fromJsonString(text);
  } catch (const kivo::FormatException&) {
    return 0;
  } catch (const kivo::WireTypeError&) {
    return 0;
  }
  checkMappings(map, probe);
  const QString json = map.toJsonString();
  if (kivo::VadOffsetMap::fromJsonString(json) != map) fail("text round trip changed the map", map);
  if (kivo::VadOffsetMap::fromJson(map.toJson()) != map)
    fail("value round trip changed the map", map);
  if (kivo::VadOffsetMap::fromJsonString(json).toJsonString() != json) {
    fail("writing is not stable", map);
  }
  return 0;
}
