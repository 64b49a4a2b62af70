#include "features/recorder/recording_finisher.h"

#include "core/database/local_kivo_database.h"
#include "core/errors/error_text.h"
#include "core/errors/kivo_api_exception.h"
#include "core/models/local_entities.h"
#include "core/paths/app_paths.h"
#include "core/providers/service_registry.h"
#include "core/sync/note_sync_providers.h"
#include "features/recorder/recorder_providers.h"

#include <QDateTime>
#include <QFile>
#include <QLoggingCategory>

#include <atomic>
#include <utility>

Q_LOGGING_CATEGORY(lcFinisher, "kivo.recorder.finish")

namespace kivo {

namespace {

// Rounds up, so 1 ms gives 1 s, 1000 ms gives 1 and 1001 ms gives 2. Zero and negative input give
// 0.
qint64 wholeSecondsUp(qint64 ms) {
  return ms <= 0 ? 0 : (ms + 999) / 1000;
}

void announce(const RecordingFinishRequest& request, RecordingFinishStage stage) {
  if (request.onStage) request.onStage(stage);
}

// A name for the files of a recording without a session.
QString freshRecordingName() {
  static std::atomic<quint64> counter{0};
  return QStringLiteral("rec_%1_%2").arg(QDateTime::currentMSecsSinceEpoch()).arg(++counter);
}

// Fills the paths the caller left empty with files in the audio folder.
void placeInAudioDir(RecordingFinishRequest& request) {
  if (!request.trimmedPath.isEmpty() && !request.m4aPath.isEmpty()) return;
  const QString dir = paths::ensureAudioDir();
  const QString base = request.sessionId && !request.sessionId->isEmpty() ? *request.sessionId
                                                                          : freshRecordingName();
  if (request.trimmedPath.isEmpty())
    request.trimmedPath = dir + QLatin1Char('/') + base + QStringLiteral("_trimmed.aac");
  if (request.m4aPath.isEmpty())
    request.m4aPath = dir + QLatin1Char('/') + base + QStringLiteral(".m4a");
}

// Rethrows the stored exception only to learn its type; other exceptions end here as false. The
// pointer must not be null.
bool isUnauthorised(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const KivoApiException& error) {
    return error.status() == 401;
  } catch (...) {
  }
  return false;
}

// Forwards the engine's events of one owed upload, and of the note it becomes, to an
// observer for as long as it lives.
class ObservedRecording final {
public:
  ObservedRecording(std::shared_ptr<NoteSyncEngine> engine, QString uploadId, QString workspaceId,
                    RecordingSyncObserver observer)
      : m_engine(std::move(engine)), m_noteId(std::make_shared<QString>()) {
    if (!observer.onStage && !observer.onUploadProgress) return;
    const std::shared_ptr<QString> noteId = m_noteId;
    if (observer.onStage) {
      m_stageListener = m_engine->addStageListener(
          [onStage = observer.onStage, uploadId, workspaceId, noteId](const SyncStageEvent& event) {
            if (event.workspaceId != workspaceId) return;
            if (event.stage == SyncStageEvent::kUploadStage) {
              if (event.uploadId != uploadId) return;
              if (!event.noteId.isEmpty()) *noteId = event.noteId;
            } else if (noteId->isEmpty() || event.noteId != *noteId) {
              return;
            }
            onStage(event);
          });
    }
    if (observer.onUploadProgress) {
      m_progressListener = m_engine->addUploadProgressListener(
          [onProgress = observer.onUploadProgress, uploadId](const SyncUploadProgress& progress) {
            if (progress.uploadId == uploadId) onProgress(progress.bytesSent, progress.bytesTotal);
          });
    }
  }
  ~ObservedRecording() {
    if (m_stageListener) m_engine->removeStageListener(*m_stageListener);
    if (m_progressListener) m_engine->removeUploadProgressListener(*m_progressListener);
  }
  ObservedRecording(const ObservedRecording&) = delete;
  ObservedRecording& operator=(const ObservedRecording&) = delete;

  // The note the upload became; an upload finished by an earlier attempt reports nothing.
  void knowNote(const QString& noteId) { *m_noteId = noteId; }

private:
  std::shared_ptr<NoteSyncEngine> m_engine;
  std::shared_ptr<QString> m_noteId;
  std::optional<int> m_stageListener;
  std::optional<int> m_progressListener;
};

// The upload of a packed recording: what the note is told about it.
RecordingUpload uploadOf(const RecordingFinishRequest& request, const PackedRecording& packed) {
  RecordingUpload upload;
  upload.audioPath = packed.pack.outputPath;
  upload.title = request.title;
  upload.workspaceId = request.workspaceId;
  upload.durationSec = packed.durations.uploadSec;
  upload.originalDurationSec = packed.durations.originalSec;
  upload.offsetMapJson = packed.trim.offsetMap.toJsonString();
  upload.gapsJson = request.gapsJson;
  upload.sourceType = request.sourceType;
  upload.sourceChecksumOverride = request.sourceChecksumOverride;
  return upload;
}

}  // namespace

QCoro::Task<RecordingSessionSummary> storedSessionSummary(
    std::shared_ptr<LocalKivoDatabase> database, QString sessionId, QString workspaceId) {
  const std::optional<LocalRecordingSessionEntity> session =
      co_await database->getRecordingSession(sessionId, workspaceId);
  if (!session) {
    throw StateError(
        QStringLiteral("The recording session %1 is gone; its audio cannot be packed again.")
            .arg(sessionId));
  }
  const QList<LocalRecordingChunkEntity> chunks =
      co_await database->getCommittedChunks(sessionId, workspaceId);
  if (chunks.isEmpty()) {
    throw StateError(
        QStringLiteral("The recording session %1 has no chunks left to pack.").arg(sessionId));
  }
  RecordingSessionSummary summary;
  summary.sessionId = session->sessionId;
  summary.title = session->title;
  summary.sourceType = session->sourceType;
  for (const LocalRecordingChunkEntity& chunk : chunks) {
    summary.chunkPaths.append(chunk.aacPath);
    summary.totalDurationMs += chunk.durationMs;
  }
  summary.gaps = AudioGapDto::decodeList(session->audioGapsJson);
  co_return summary;
}

const QString SyncDeferredError::kWillSyncMessage = QStringLiteral(
    "Rekaman tersimpan. Catatan akan disinkronkan otomatis saat server dapat dijangkau.");

// The base class is initialised before the members, so errorText reads the cause before it is
// moved into m_cause.
SyncDeferredError::SyncDeferredError(std::exception_ptr cause, bool willRetry, QString uploadId,
                                     std::optional<QString> noteId, QString audioPath)
    : KivoError(willRetry ? kWillSyncMessage + QLatin1Char('\n') + errorText(cause)
                          : errorText(cause)),
      m_cause(std::move(cause)),
      m_willRetry(willRetry),
      m_uploadId(std::move(uploadId)),
      m_noteId(std::move(noteId)),
      m_audioPath(std::move(audioPath)) {}

RecordingFinishRequest RecordingFinishRequest::forSession(const RecordingSessionSummary& summary,
                                                          QString workspaceId, QString trimmedPath,
                                                          QString m4aPath) {
  RecordingFinishRequest request;
  request.chunkPaths = summary.chunkPaths;
  request.title = summary.title;
  request.workspaceId = std::move(workspaceId);
  request.sourceType = noteSourceTypeOfSession(summary.sourceType);
  request.recordedDurationMs = summary.totalDurationMs;
  request.gapsJson = summary.audioGapsJson();
  request.sessionId = summary.sessionId;
  request.trimmedPath = std::move(trimmedPath);
  request.m4aPath = std::move(m4aPath);
  return request;
}

// Empty paths are the signal for placeInAudioDir to choose them later.
RecordingFinishRequest RecordingFinishRequest::forSession(const RecordingSessionSummary& summary,
                                                          QString workspaceId) {
  return forSession(summary, std::move(workspaceId), QString(), QString());
}

RecordingFinishServices RecordingFinishServices::fromRegistry(ServiceRegistry& registry) {
  // The order must follow the struct's fields: this is aggregate initialisation without names.
  return {registry.read(sileroVadServiceProvider), registry.read(nativeAudioRemuxerProvider),
          registry.read(noteSyncEngineProvider)};
}

NoteSourceType noteSourceTypeOfSession(const QString& sessionSourceType) {
  // Anything other than "desktop_sys", an unknown value included, counts as microphone.
  return sessionSourceType == QLatin1String("desktop_sys") ? NoteSourceType::desktopSys
                                                           : NoteSourceType::mic;
}

// For 61500 ms recorded and 48 s packed this gives 48 and 62; with a packed duration of 0 both
// become 62.
RecordingDurations sessionDurations(qint64 recordedDurationMs, qint64 packedSec) {
  const qint64 originalSec = wholeSecondsUp(recordedDurationMs);
  return {packedSec > 0 ? packedSec : originalSec, originalSec};
}

QCoro::Task<PackedRecording> packRecording(RecordingFinishServices services,
                                           RecordingFinishRequest request) {
  PackedRecording packed;
  placeInAudioDir(request);
  announce(request, RecordingFinishStage::trimming);
  QCoro::Task<SileroVadTrimResult> trimming =
      services.vad->trimSilence(request.chunkPaths, request.trimmedPath);
  // A failure here leaves at once, before anything is packed.
  packed.trim = co_await trimming;

  announce(request, RecordingFinishStage::packing);
  // Trimming that kept nothing leaves an empty file; the chunks themselves are packed then.
  packed.packedPaths =
      packed.trim.keptFrameCount > 0 ? QStringList{packed.trim.outputPath} : request.chunkPaths;
  qCInfo(lcFinisher).noquote() << "Packing" << packed.packedPaths.join(QStringLiteral(", "))
                               << "into" << request.m4aPath;
  // Held back rather than thrown on, so the trimmed file is removed on success and failure alike.
  std::exception_ptr failure;
  try {
    QCoro::Task<AudioRemuxResult> packing =
        services.remuxer->remuxAacToM4a(packed.packedPaths, request.m4aPath);
    packed.pack = co_await packing;
  } catch (...) {
    failure = std::current_exception();
  }
  // The trimmed file was only a step, packed or not; a failed pack starts again from the
  // chunks.
  if (packed.trim.outputPath != request.m4aPath && QFile::exists(packed.trim.outputPath) &&
      !QFile::remove(packed.trim.outputPath)) {
    // A leftover intermediate is only logged and does not fail the packing. The path comparison
    // above keeps the M4A from being deleted when both paths are the same.
    qCWarning(lcFinisher) << "Could not remove" << packed.trim.outputPath;
  }
  if (failure) std::rethrow_exception(failure);
  // Private like everything else of the recording.
  QFile::setPermissions(packed.pack.outputPath, QFileDevice::ReadOwner | QFileDevice::WriteOwner);

  // A caller's own rule replaces the session rule entirely; recordedDurationMs is then not
  // consulted here.
  packed.durations = request.durations
                         ? request.durations(packed.trim, packed.pack)
                         : sessionDurations(request.recordedDurationMs, packed.pack.durationSec);
  co_return packed;
}

QCoro::Task<NoteSyncResult> uploadRecording(std::shared_ptr<NoteSyncEngine> syncEngine,
                                            RecordingUpload upload) {
  // The arguments go by position. The two durations share a type, as do the two JSON texts, so a
  // swap would compile unnoticed.
  QCoro::Task<NoteSyncResult> syncing = syncEngine->syncRecordedAudio(
      upload.audioPath, upload.durationSec, upload.originalDurationSec, upload.title,
      upload.offsetMapJson, upload.workspaceId, upload.gapsJson, upload.sourceChecksumOverride,
      upload.sourceType);
  co_return co_await syncing;
}

QCoro::Task<QString> recordOwedUpload(std::shared_ptr<NoteSyncEngine> syncEngine,
                                      RecordingUpload upload, std::optional<QString> sessionId) {
  LocalPendingUpload row;
  row.workspaceId = upload.workspaceId;
  row.sessionId = std::move(sessionId);
  row.audioPath = upload.audioPath;
  row.title = upload.title;
  row.sourceType = note_source_type::wireName(upload.sourceType);
  row.durationSec = upload.durationSec;
  row.originalDurationSec = upload.originalDurationSec;
  row.vadOffsetMapJson = upload.offsetMapJson;
  row.audioGapsJson = upload.gapsJson;
  row.sourceChecksumOverride = upload.sourceChecksumOverride;
  QCoro::Task<LocalPendingUpload> recording = syncEngine->recordPendingUpload(std::move(row));
  const LocalPendingUpload recorded = co_await recording;
  // The id comes from the row the engine hands back, not from the one built above, which never had
  // an id set.
  co_return recorded.id;
}

PendingAudioRepacker sessionRepacker(RecordingFinishServices services) {
  return [services](LocalPendingUpload owed) -> QCoro::Task<QString> {
    const QString sessionId = owed.sessionId.value_or(QString());
    QCoro::Task<RecordingSessionSummary> reading =
        storedSessionSummary(services.syncEngine->database(), sessionId, owed.workspaceId);
    const RecordingSessionSummary summary = co_await reading;
    RecordingFinishRequest request = RecordingFinishRequest::forSession(summary, owed.workspaceId);
    QCoro::Task<PackedRecording> packing = packRecording(services, std::move(request));
    const PackedRecording packed = co_await packing;
    co_return packed.pack.outputPath;
  };
}

StrandedRecordingFinisher strandedSessionFinisher(RecordingFinishServices services) {
  return [services](LocalRecordingSessionEntity session) -> QCoro::Task<void> {
    QCoro::Task<RecordingSessionSummary> reading = storedSessionSummary(
        services.syncEngine->database(), session.sessionId, session.workspaceId);
    const RecordingSessionSummary summary = co_await reading;
    // The recorder's total counts audio a crash may have cut from the chunks; the note is as
    // long as what the chunks hold.
    RecordingFinishRequest request =
        RecordingFinishRequest::forSession(summary, session.workspaceId);
    QCoro::Task<PackedRecording> packing = packRecording(services, request);
    const PackedRecording packed = co_await packing;
    QCoro::Task<QString> owing =
        recordOwedUpload(services.syncEngine, uploadOf(request, packed), session.sessionId);
    co_await owing;
  };
}

QCoro::Task<FinishedRecording> finishRecording(RecordingFinishServices services,
                                               RecordingFinishRequest request) {
  FinishedRecording finished;
  placeInAudioDir(request);
  QCoro::Task<PackedRecording> packing = packRecording(services, request);
  finished.packed = co_await packing;

  announce(request, RecordingFinishStage::syncing);
  // From here on the recording is owed to the server until it holds the audio; the owed row
  // also marks the session handed off, so a crash before this point is finished at the next
  // start instead.
  QCoro::Task<QString> owing =
      recordOwedUpload(services.syncEngine, uploadOf(request, finished.packed), request.sessionId);
  const QString uploadId = co_await owing;
  QCoro::Task<std::pair<QString, NoteSyncResult>> syncing = syncOwedUpload(
      services, uploadId, request.workspaceId, finished.packed.pack.outputPath, request.observer);
  const std::pair<QString, NoteSyncResult> synced = co_await syncing;
  finished.noteId = synced.first;
  finished.sync = synced.second;
  co_return finished;
}

QCoro::Task<std::pair<QString, NoteSyncResult>> syncOwedUpload(RecordingFinishServices services,
                                                               QString uploadId,
                                                               QString workspaceId,
                                                               QString audioPath,
                                                               RecordingSyncObserver observer) {
  const std::shared_ptr<NoteSyncEngine> engine = services.syncEngine;
  ObservedRecording observed(engine, uploadId, workspaceId, std::move(observer));
  std::exception_ptr failure;
  std::optional<NoteUploadResult> uploaded;
  try {
    QCoro::Task<std::optional<NoteUploadResult>> uploading =
        engine->uploadPendingAudio(uploadId, workspaceId, sessionRepacker(services));
    uploaded = co_await uploading;
    if (!uploaded) {
      throw StateError(QStringLiteral("The upload %1 vanished before it finished.").arg(uploadId));
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    std::optional<LocalPendingUpload> owed;
    try {
      owed = co_await engine->database()->getPendingUpload(uploadId, workspaceId);
    } catch (...) {
    }
    const bool willRetry = owed && owed->status == NoteSyncEngine::kUploadPending &&
                           (NoteSyncEngine::isRetryableFailure(failure) || isUnauthorised(failure));
    throw SyncDeferredError(failure, willRetry, uploadId, std::nullopt, audioPath);
  }

  observed.knowNote(uploaded->noteId);
  NoteSyncResult result;
  try {
    QCoro::Task<NoteSyncResult> processing = engine->processNoteStages(*uploaded);
    result = co_await processing;
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    throw SyncDeferredError(failure, NoteSyncEngine::isRetryableFailure(failure), uploadId,
                            uploaded->noteId, audioPath);
  }
  co_return std::pair<QString, NoteSyncResult>(uploaded->noteId, result);
}

const Provider<StrandedRecordingFinisher> strandedRecordingFinisherProvider{
    "strandedRecordingFinisherProvider",
    [](ServiceRegistry& registry) {
      return std::make_shared<StrandedRecordingFinisher>(
          strandedSessionFinisher(RecordingFinishServices::fromRegistry(registry)));
    },
};

const Provider<PendingAudioRepacker> pendingAudioRepackerProvider{
    "pendingAudioRepackerProvider",
    [](ServiceRegistry& registry) {
      // The services are read when the provider is first built, and the repacker then holds them.
      return std::make_shared<PendingAudioRepacker>(
          sessionRepacker(RecordingFinishServices::fromRegistry(registry)));
    },
};

}  // namespace kivo
