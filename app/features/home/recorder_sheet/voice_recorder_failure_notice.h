#pragma once

#include <QString>

#include <exception>
#include <optional>

namespace kivo {

// What the recorder sheet tells the user about one failure, worded by the error mapping: a
// headline, the explanation (after the action's prefix, such as "Gagal memulai rekaman: ")
// and whether trying again may help. The raw text of the failure goes to the log only.
struct VoiceRecorderFailureNotice {
  // The headline of a recording that is saved and owed to the server.
  static inline const QString kWaitingForSyncTitle = QStringLiteral("Menunggu Sinkronisasi");

  QString title;
  QString message;
  bool retryable = false;
  // Not a failure the user must act on: the recording is packed and the note syncs by
  // itself once the server can be reached.
  bool syncsByItself = false;

  // The notice of `failure`. The host's capture failures keep their own (Indonesian) words;
  // everything else goes through describeFailure, and a recording owed to the server says
  // that it will sync by itself, followed by why it could not yet.
  [[nodiscard]] static VoiceRecorderFailureNotice of(const std::exception_ptr& failure,
                                                     const QString& prefix = QString());
};

}  // namespace kivo
