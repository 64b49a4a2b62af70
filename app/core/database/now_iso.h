#pragma once

#include <QString>

namespace kivo {

// UTC ISO-8601 with milliseconds, plus three more digits when the microseconds are not a
// whole millisecond, and a trailing "Z": "2026-12-17T18:50:55.123Z",
// "2026-12-17T18:50:55.123456Z". Every time stamp the client writes uses this form.
[[nodiscard]] QString formatIsoUtc(qint64 microsecondsSinceEpoch);

// formatIsoUtc of the current time, to the microsecond.
[[nodiscard]] QString nowIso();

}  // namespace kivo
