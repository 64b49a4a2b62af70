#pragma once

#include <QString>

#include <optional>

namespace kivo::cli {

// What `kivo-cli record` captures live, through the host's desktop-audio plug-in.
struct LiveRecordingRequest {
  bool microphone = false;
  // A process id or an executable name; its own audio goes to the right channel.
  std::optional<QString> application;
  bool consent = false;
  // Stop after this many seconds; none: until SIGINT/SIGTERM.
  std::optional<double> seconds;
  QString workspace;
  QString title;
  bool progress = false;
  // Pair with a phone before recording; process and sync the session after it.
  bool pair = false;
  bool sync = false;
  // With sync: keep retrying until the note is ready (false: --no-wait).
  bool wait = true;
};

// Records from the microphone and/or one application into a crash-safe session until the
// time is up or a stop signal arrives, then prints the session summary. Returns the exit code.
int runLiveRecording(const LiveRecordingRequest& request);

// Prints the applications that play audio now, as the plug-in lists them.
int listCaptureApplications();

// SIGINT and SIGTERM set a flag that the recording loops poll, so sessions stop cleanly.
void installStopHandlers();
[[nodiscard]] int stopSignal();
// A progress line on stderr: the session is stopped and on disk.
void announceStopped(const QString& sessionId);

}  // namespace kivo::cli
