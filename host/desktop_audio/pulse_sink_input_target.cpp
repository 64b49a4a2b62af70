/*
 * Turns PulseAudio's description of a sink input into a capture target by reading its property
 * list, and filters out streams that should not be offered. Missing properties become empty
 * strings or pid 0, so later checks need no null tests.
 */
#include "desktop_audio/pulse_sink_input_target.h"

#include <pulse/introspect.h>
#include <pulse/proplist.h>

#include <unistd.h>

namespace kivo::host {

namespace {

QString property(const pa_proplist* props, const char* key) {
  const char* value = props ? pa_proplist_gets(props, key) : nullptr;
  return value ? QString::fromUtf8(value) : QString();
}

}  // namespace

qint64 parseProcessId(const char* text) {
  if (!text) return 0;
  bool ok = false;
  // Surrounding blanks are accepted, so " 4200 " gives 4200, while "-5", "12a" or a number too
  // large for 64 bits gives 0.
  const qint64 pid = QByteArray(text).trimmed().toLongLong(&ok);
  return ok && pid > 0 ? pid : 0;
}

std::optional<PulseTargetProcess> targetFromSinkInput(const pa_sink_input_info& info) {
  const pa_proplist* props = info.proplist;
  const qint64 pid =
      parseProcessId(props ? pa_proplist_gets(props, PA_PROP_APPLICATION_PROCESS_ID) : nullptr);
  if (pid != 0 && pid == static_cast<qint64>(::getpid())) return std::nullopt;
  if (property(props, PA_PROP_MEDIA_ROLE) == QLatin1String("event")) return std::nullopt;

  PulseTargetProcess target;
  target.pid = pid;
  target.bundleOrExe = property(props, PA_PROP_APPLICATION_PROCESS_BINARY);
  // The application id stands in when no binary is named, so comparisons of this field may be
  // between ids.
  if (target.bundleOrExe.isEmpty()) target.bundleOrExe = property(props, PA_PROP_APPLICATION_ID);
  if (target.bundleOrExe.isEmpty()) return std::nullopt;
  target.displayName = property(props, PA_PROP_APPLICATION_NAME);
  if (target.displayName.isEmpty()) target.displayName = target.bundleOrExe;
  target.sinkInputIndex = info.index;
  target.sinkIndex = info.sink;
  target.corked = info.corked != 0;
  return target;
}

}  // namespace kivo::host
