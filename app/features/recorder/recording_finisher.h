#pragma once

#include "core/models/note_enums.h"
#include "core/sync/note_sync_engine.h"
#include "features/recorder/native_audio_remuxer.h"
#include "features/recorder/recording_session_summary.h"
#include "features/recorder/silero_vad_service.h"

#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

namespace kivo {

class ServiceRegistry;

// The road every finished recording takes to become a synced note, whoever stopped it (the
// recorder sheet, the home's recovery, the watch ingest, kivo-cli): trim its silences, pack
// it as M4A, reckon the durations and hand it to the sync engine with the offset map, the
// gaps and the source it was recorded from.

// The steps of the road, announced as each one begins.
enum class RecordingFinishStage { trimming, packing, syncing };

// What the note is told about the length of its audio, in whole seconds.
struct RecordingDurations {
  qint64 uploadSec = 0;
  qint64 originalSec = 0;
};

// The audio and the facts the sync engine turns into a note.
struct RecordingUpload {
  QString audioPath;
  QString title;
  QString workspaceId;
  qint64 durationSec = 0;
  qint64 originalDurationSec = 0;
  std::optional<QString> offsetMapJson;
  std::optional<QString> gapsJson;
  NoteSourceType sourceType = NoteSourceType::mic;
  // The server deduplicates by this instead of the uploaded file's checksum when given.
  std::optional<QString> sourceChecksumOverride;
};

struct RecordingFinishRequest {
  // The recording's ADTS files in playing order.
  QStringList chunkPaths;
  QString title;
  QString workspaceId;
  NoteSourceType sourceType = NoteSourceType::mic;
  // How much audio the chunks hold, as the recorder counted it.
  qint64 recordedDurationMs = 0;
  std::optional<QString> gapsJson;
  std::optional<QString> sourceChecksumOverride;
  // Where the trimmed ADTS and the packed M4A are written.
  QString trimmedPath;
  QString m4aPath;
  // How the durations are reckoned from the trim and the pack; none: sessionDurations.
  std::function<RecordingDurations(const SileroVadTrimResult&, const AudioRemuxResult&)> durations;
  // Called as each step begins, on the caller's thread.
  std::function<void(RecordingFinishStage)> onStage;

  // A stopped or recovered session: its chunks, title, total, gaps and source type.
  [[nodiscard]] static RecordingFinishRequest forSession(const RecordingSessionSummary& summary,
                                                         QString workspaceId, QString trimmedPath,
                                                         QString m4aPath);
};

// A recording trimmed and packed, ready for upload.
struct PackedRecording {
  SileroVadTrimResult trim;
  // What went into the M4A: the trimmed file, or the chunks when trimming kept nothing.
  QStringList packedPaths;
  AudioRemuxResult pack;
  RecordingDurations durations;
};

struct FinishedRecording {
  PackedRecording packed;
  NoteSyncResult sync;
};

// The services the road runs on.
struct RecordingFinishServices {
  std::shared_ptr<SileroVadService> vad;
  std::shared_ptr<NativeAudioRemuxer> remuxer;
  std::shared_ptr<NoteSyncEngine> syncEngine;

  [[nodiscard]] static RecordingFinishServices fromRegistry(ServiceRegistry& registry);
};

// The note source type of a recording session's `source_type` ("desktop_sys" or "mic").
[[nodiscard]] NoteSourceType noteSourceTypeOfSession(const QString& sessionSourceType);

// The rule for a recorder session: original = the recorded total rounded up to whole
// seconds; upload = the packed duration, or the original when that is 0.
[[nodiscard]] RecordingDurations sessionDurations(qint64 recordedDurationMs, qint64 packedSec);

// Trims the chunks into `trimmedPath` and packs `m4aPath`: from the trimmed file, or from the
// chunks themselves when trimming kept no frame. Announces trimming and packing.
QCoro::Task<PackedRecording> packRecording(RecordingFinishServices services,
                                           RecordingFinishRequest request);

// Hands one packed recording to the sync engine.
QCoro::Task<NoteSyncResult> uploadRecording(std::shared_ptr<NoteSyncEngine> syncEngine,
                                            RecordingUpload upload);

// The whole road: packRecording, then the upload with the offset map, the gaps and the
// source type. Announces syncing before the upload. Runs to its end even when the caller is
// gone meanwhile: the services are held here, and the session is "completed" by then.
QCoro::Task<FinishedRecording> finishRecording(RecordingFinishServices services,
                                               RecordingFinishRequest request);

}  // namespace kivo
