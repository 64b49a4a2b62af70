#pragma once

#include "core/errors/kivo_error.h"
#include "core/models/note_enums.h"
#include "core/sync/note_sync_engine.h"
#include "features/recorder/native_audio_remuxer.h"
#include "features/recorder/recording_session_summary.h"
#include "features/recorder/silero_vad_service.h"

#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace kivo {

class LocalKivoDatabase;
class ServiceRegistry;

// The road every finished recording takes to become a synced note, whoever stopped it (the
// recorder sheet, the home's recovery, the watch ingest, kivo-cli): trim its silences, pack
// it as M4A, reckon the durations and hand it to the sync engine with the offset map, the
// gaps and the source it was recorded from.
//
// The packed M4A (and the trimmed intermediate, removed once packed) are written to the
// application data directory's audio folder unless the caller names other paths: a packed
// recording is owed to the server until it holds the audio, and must survive a reboot. The
// owed upload is recorded (local_pending_uploads) before it starts, so any failure after
// packing leaves the recording to the NoteSyncScheduler.

// The steps of the road, announced as each one begins.
enum class RecordingFinishStage { trimming, packing, syncing };

// What the note is told about the length of its audio, in whole seconds.
struct RecordingDurations {
  qint64 uploadSec = 0;
  qint64 originalSec = 0;
};

// What a caller hears of one recording's way to the server once it is packed: how far its
// audio has gone out, and each attempt of its upload ("upload") and of its note's stages as
// it ends. Only this recording's events arrive, on the caller's thread.
struct RecordingSyncObserver {
  std::function<void(qint64 sent, qint64 total)> onUploadProgress;
  std::function<void(const SyncStageEvent&)> onStage;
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
  // The recording session the chunks belong to: an owed upload whose M4A vanished is packed
  // again from its committed chunks. None for audio from elsewhere (the watch).
  std::optional<QString> sessionId;
  // Where the trimmed ADTS and the packed M4A are written; empty: in the audio folder of the
  // application data directory, named after the session (or a fresh name without one).
  QString trimmedPath;
  QString m4aPath;
  // How the durations are reckoned from the trim and the pack; none: sessionDurations.
  std::function<RecordingDurations(const SileroVadTrimResult&, const AudioRemuxResult&)> durations;
  // Called as each step begins, on the caller's thread.
  std::function<void(RecordingFinishStage)> onStage;
  // The upload and the stages after packing.
  RecordingSyncObserver observer;

  // A stopped or recovered session: its chunks, title, total, gaps and source type.
  // Written to the given paths; forSession(summary, workspaceId) writes to the audio folder.
  [[nodiscard]] static RecordingFinishRequest forSession(const RecordingSessionSummary& summary,
                                                         QString workspaceId, QString trimmedPath,
                                                         QString m4aPath);
  [[nodiscard]] static RecordingFinishRequest forSession(const RecordingSessionSummary& summary,
                                                         QString workspaceId);
};

// The road failed after the recording was packed: the upload is owed (a pending upload row,
// or the note's unfinished stages) and the NoteSyncScheduler finishes it when it can, so the
// session must not be offered for recovery again. Its text form tells the user so, followed
// by the cause's own text; a refused step (willRetry false) gives the cause's text only.
class SyncDeferredError final : public KivoError {
public:
  SyncDeferredError(std::exception_ptr cause, bool willRetry, QString uploadId,
                    std::optional<QString> noteId, QString audioPath);

  // "Rekaman tersimpan. Catatan akan disinkronkan otomatis saat server dapat dijangkau."
  static const QString kWillSyncMessage;

  [[nodiscard]] const std::exception_ptr& cause() const noexcept { return m_cause; }
  [[nodiscard]] bool willRetry() const noexcept { return m_willRetry; }
  [[nodiscard]] const QString& uploadId() const noexcept { return m_uploadId; }
  // Known once the server created the note.
  [[nodiscard]] const std::optional<QString>& noteId() const noexcept { return m_noteId; }
  [[nodiscard]] const QString& audioPath() const noexcept { return m_audioPath; }

private:
  std::exception_ptr m_cause;
  bool m_willRetry = false;
  QString m_uploadId;
  std::optional<QString> m_noteId;
  QString m_audioPath;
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
  // The server's note for the recording.
  QString noteId;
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

// Records the upload as owed (local_pending_uploads) and returns its row's id; the M4A is
// then the server's to receive, whoever gets there first (this road or the scheduler).
QCoro::Task<QString> recordOwedUpload(std::shared_ptr<NoteSyncEngine> syncEngine,
                                      RecordingUpload upload, std::optional<QString> sessionId);

// The part of the road after packing: uploads the owed recording `uploadId` and runs its
// note's stages. Returns the note id with the result; any failure arrives as
// SyncDeferredError (the recording stays owed to the scheduler). `audioPath` is only told
// back through the error. Calling it again after such a failure takes up where the last
// attempt stopped: a finished upload is not sent again, completed stages are skipped, and
// the others run with their stored idempotency keys.
QCoro::Task<std::pair<QString, NoteSyncResult>> syncOwedUpload(RecordingFinishServices services,
                                                               QString uploadId,
                                                               QString workspaceId,
                                                               QString audioPath,
                                                               RecordingSyncObserver observer = {});

// Packs an owed upload's recording session again from its committed chunks into the audio
// folder and returns the new M4A's path (the scheduler's and the road's repacker). Throws
// StateError when the session or its chunks are gone.
PendingAudioRepacker sessionRepacker(RecordingFinishServices services);

// The stopped session as its rows tell it: title, source type, gaps and the committed
// chunks. Throws StateError when the session or its chunks are gone.
QCoro::Task<RecordingSessionSummary> storedSessionSummary(
    std::shared_ptr<LocalKivoDatabase> database, QString sessionId, QString workspaceId);

// Packs a session that was stopped but never handed off (a crash between the stop and its
// owed upload) from its committed chunks into the audio folder and records its owed upload
// (the scheduler's strandedRecordingFinisherProvider).
StrandedRecordingFinisher strandedSessionFinisher(RecordingFinishServices services);

// The whole road: packRecording, then the upload with the offset map, the gaps and the
// source type. Announces syncing before the upload. Runs to its end even when the caller is
// gone meanwhile: the services are held here, and the session is "completed" by then.
// A failure before the recording is packed reaches the caller as it is; a failure after it
// arrives as SyncDeferredError (the recording is owed to the scheduler).
QCoro::Task<FinishedRecording> finishRecording(RecordingFinishServices services,
                                               RecordingFinishRequest request);

}  // namespace kivo
