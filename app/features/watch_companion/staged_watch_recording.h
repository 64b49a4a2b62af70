#pragma once

#include <QString>
#include <QVariantMap>

namespace kivo {

// One recording the watch companion has received from the watch and staged on this device
// as an AAC (ADTS) file, waiting to become a note.
struct StagedWatchRecording {
  QString recordingId;
  QString workspaceId;
  QString title;
  QString aacFilePath;
  // Expected to be the SHA-256 of the staged AAC file as 64 lower-case hex digits; checked
  // before anything is done with the file.
  QString sourceChecksum;
  qint64 audioSizeBytes = 0;
  qint64 durationSec = 0;
  // The watch's node id, used to acknowledge the recording back to it.
  QString nodeId;

  // Each key is looked up in snake case, then camel case; absent keys take the defaults.
  // The recording id may arrive as any value and is converted to text. Throws WireTypeError
  // when another text field is not a string or a size or duration is not a number.
  // `received_at_iso` is accepted and ignored.
  [[nodiscard]] static StagedWatchRecording fromMap(const QVariantMap& map);
  // Snake-case keys, as fromMap reads them first.
  [[nodiscard]] QVariantMap toMap() const;

  bool operator==(const StagedWatchRecording&) const = default;
};

}  // namespace kivo
