#pragma once

#include <QList>
#include <QString>
#include <QVariantMap>
#include <QtGlobal>

namespace kivo {

// What kind of meeting an application most likely hosts; only drives the picker's label
// and icon, never what gets captured.
enum class CaptureAppCategory {
  googleMeet,
  zoom,
  microsoftTeams,
  other,
};

// "Google Meet", "Zoom", "Microsoft Teams" or "Meeting App".
[[nodiscard]] QString label(CaptureAppCategory category);

// Guesses from any text naming the application (display name, bundle id, executable):
// case-insensitive "meet" or "chrome" first, then "zoom", then "teams", else other.
[[nodiscard]] CaptureAppCategory captureAppCategoryFromString(const QString& text);

// One running application whose audio output can be captured on its own.
struct AudioCaptureTargetProcess {
  qint64 processId = 0;
  QString bundleOrExe;
  QString displayName;
  CaptureAppCategory category = CaptureAppCategory::other;

  // Reads one entry of the host's application list. Tolerant on purpose: hosts differ in
  // which keys they fill, and a half-described application is still worth offering.
  [[nodiscard]] static AudioCaptureTargetProcess fromMap(const QVariantMap& map);

  // Shown when the host cannot list applications, so the picker is never empty.
  [[nodiscard]] static QList<AudioCaptureTargetProcess> builtInTargets();

  bool operator==(const AudioCaptureTargetProcess&) const = default;
};

}  // namespace kivo
