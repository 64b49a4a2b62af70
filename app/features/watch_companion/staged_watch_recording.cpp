/*
 * Converts a staged recording between its struct and the channel's map form. Reading is strict
 * about types but lenient about absence, and no value is checked for plausibility here, so an
 * empty id or path gets through.
 */
#include "features/watch_companion/staged_watch_recording.h"

#include "features/watch_companion/channel_map_fields.h"

namespace kivo {

using namespace channel_fields;

StagedWatchRecording StagedWatchRecording::fromMap(const QVariantMap& map) {
  StagedWatchRecording out;
  // Converted rather than required to be text: a numeric id 42 becomes "42".
  out.recordingId = textOf(map, {"recording_id", "recordingId"}).value_or(QString());
  out.workspaceId = stringOf(map, {"workspace_id", "workspaceId"}).value_or(QString());
  out.title = stringOf(map, {"title"}).value_or(QString());
  out.aacFilePath = stringOf(map, {"aac_file_path", "aacFilePath"}).value_or(QString());
  out.sourceChecksum = stringOf(map, {"source_checksum", "sourceChecksum"}).value_or(QString());
  // A fraction is cut, 1.9 to 1, while the string "12" throws.
  out.audioSizeBytes = integerOf(map, {"audio_size_bytes", "audioSizeBytes"}).value_or(0);
  out.durationSec = integerOf(map, {"duration_sec", "durationSec"}).value_or(0);
  out.nodeId = stringOf(map, {"node_id", "nodeId"}).value_or(QString());
  return out;
}

// Writes all eight keys, defaults included, so fromMap gives back an equal recording.
QVariantMap StagedWatchRecording::toMap() const {
  return {
      {QStringLiteral("recording_id"), recordingId},
      {QStringLiteral("workspace_id"), workspaceId},
      {QStringLiteral("title"), title},
      {QStringLiteral("aac_file_path"), aacFilePath},
      {QStringLiteral("source_checksum"), sourceChecksum},
      {QStringLiteral("audio_size_bytes"), audioSizeBytes},
      {QStringLiteral("duration_sec"), durationSec},
      {QStringLiteral("node_id"), nodeId},
  };
}

}  // namespace kivo
