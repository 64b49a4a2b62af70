/*
 * Reads a host's loosely filled description of an application into a typed target and guesses its
 * meeting category from the texts in it. The process id, the identifier and the display name are
 * read separately, and a missing one leaves a default instead of failing. The category comes last,
 * because it is guessed from the display name and the identifier together.
 */
#include "features/recorder/audio_capture_target_process.h"

#include "features/recorder/channel_integer_value.h"

#include <QMetaType>

namespace kivo {
namespace {

// A key counts as given when present and not null; an empty string is still given.
const QVariant* firstGiven(const QVariantMap& map, std::initializer_list<const char*> keys) {
  for (const char* key : keys) {
    auto it = map.constFind(QLatin1String(key));
    // The pointer leads into the map, so it is valid only while the caller's map lives unchanged.
    if (it != map.constEnd() && !it->isNull()) return &*it;
  }
  return nullptr;
}

qint64 processIdFrom(const QVariant& pid) {
  if (const std::optional<qint64> integer = channelIntegerValue(pid)) return *integer;
  // Some hosts send the pid as text. Only text is parsed: a fractional or boolean value
  // has no integer text form and names no process.
  if (pid.typeId() == QMetaType::QString) {
    // Text such as " 42 " gives 42; "12a", blank text or a number beyond 64 bits falls through to
    // 0, the same result as a missing pid.
    bool ok = false;
    const qint64 parsed = pid.toString().trimmed().toLongLong(&ok);
    if (ok) return parsed;
  }
  return 0;
}

}  // namespace

QString label(CaptureAppCategory category) {
  switch (category) {
    case CaptureAppCategory::googleMeet:
      return QStringLiteral("Google Meet");
    case CaptureAppCategory::zoom:
      return QStringLiteral("Zoom");
    case CaptureAppCategory::microsoftTeams:
      return QStringLiteral("Microsoft Teams");
    case CaptureAppCategory::other:
      break;
  }
  return QStringLiteral("Meeting App");
}

CaptureAppCategory captureAppCategoryFromString(const QString& text) {
  const QString lower = text.toLower();
  // Tested first, so a Zoom call in a browser, "Zoom chrome.exe", counts as googleMeet.
  if (lower.contains(QLatin1String("meet")) || lower.contains(QLatin1String("chrome"))) {
    return CaptureAppCategory::googleMeet;
  }
  // Also catches Zoom's bundle prefix "us.zoom".
  if (lower.contains(QLatin1String("zoom"))) return CaptureAppCategory::zoom;
  if (lower.contains(QLatin1String("teams"))) return CaptureAppCategory::microsoftTeams;
  return CaptureAppCategory::other;
}

AudioCaptureTargetProcess AudioCaptureTargetProcess::fromMap(const QVariantMap& map) {
  AudioCaptureTargetProcess target;
  target.processId = processIdFrom(map.value(QStringLiteral("pid")));
  if (const QVariant* bundle = firstGiven(map, {"bundleOrExe", "bundleId", "exeName"})) {
    target.bundleOrExe = bundle->toString();
  }
  if (const QVariant* name = firstGiven(map, {"displayName", "name"})) {
    target.displayName = name->toString();
  } else {
    target.displayName = target.bundleOrExe;
  }
  // The space keeps a keyword from forming across the join of the two texts.
  target.category =
      captureAppCategoryFromString(target.displayName + QLatin1Char(' ') + target.bundleOrExe);
  return target;
}

QList<AudioCaptureTargetProcess> AudioCaptureTargetProcess::builtInTargets() {
  // Values follow the member order of the struct; bundleOrExe and displayName are both QString, so
  // swapping them would still compile.
  return {
      {1001, QStringLiteral("com.google.Chrome"), QStringLiteral("Google Meet (Chrome)"),
       CaptureAppCategory::googleMeet},
      {1002, QStringLiteral("us.zoom.xos"), QStringLiteral("Zoom Workplace"),
       CaptureAppCategory::zoom},
      {1003, QStringLiteral("com.microsoft.teams2"), QStringLiteral("Microsoft Teams"),
       CaptureAppCategory::microsoftTeams},
  };
}

}  // namespace kivo
