/*
 * Splits a microsecond count into milliseconds, which Qt formats, and a remainder appended as
 * extra digits; the current-time call feeds it the system clock.
 */
#include "core/database/now_iso.h"

#include <QDateTime>
#include <QTimeZone>

#include <chrono>

namespace kivo {

QString formatIsoUtc(qint64 microsecondsSinceEpoch) {
  // Floor division, so instants before 1970 still get a non-negative sub-second part.
  qint64 milliseconds = microsecondsSinceEpoch / 1000;
  qint64 microsecondRest = microsecondsSinceEpoch % 1000;
  // For -1 the division gives 0 and the remainder -1; this makes them -1 and 999, so the text ends
  // in ".999999Z".
  if (microsecondRest < 0) {
    microsecondRest += 1000;
    milliseconds -= 1;
  }
  QString text = QDateTime::fromMSecsSinceEpoch(milliseconds, QTimeZone::utc())
                     .toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.zzz"));
  if (microsecondRest != 0) {
    // Zero padding keeps the place value: a rest of 7 must append "007".
    text += QStringLiteral("%1").arg(microsecondRest, 3, 10, QLatin1Char('0'));
  }
  text += QLatin1Char('Z');
  return text;
}

QString nowIso() {
  using namespace std::chrono;
  const auto now = time_point_cast<microseconds>(system_clock::now());
  return formatIsoUtc(now.time_since_epoch().count());
}

}  // namespace kivo
