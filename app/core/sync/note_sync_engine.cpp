#include "core/sync/note_sync_engine.h"

#include "core/crypto/sha256.h"
#include "core/database/local_kivo_database.h"
#include "core/errors/error_code.h"
#include "core/errors/error_text.h"
#include "core/errors/kivo_api_exception.h"
#include "core/errors/kivo_error.h"
#include "core/network/kivo_api_client.h"
#include "core/paths/app_paths.h"
#include "core/sync/sync_logging.h"

#include <QCoro/QCoroFuture>
#include <QFile>
#include <QFileInfo>
#include <QFuture>
#include <QPromise>
#include <QRegularExpression>
#include <QTemporaryFile>
#include <QtConcurrent/QtConcurrentRun>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <utility>

namespace kivo {

namespace {

// Parses to an object without members, so a stage queued with it runs with the default
// StageOptions.
const QString kEmptyPayload = QStringLiteral("{}");

// The audio as read once from disk, and its digest when the caller gave none.
struct LoadedAudio {
  QByteArray bytes;
  QString sha256Hex;
  // Set when the load failed; `bytes` is empty then. The error travels as a value out of the pool
  // job and is thrown again on the awaiting side.
  std::exception_ptr error;
};

// Reads the whole file into one buffer and, when asked, hashes that same buffer, all on the
// thread pool: a long recording is hundreds of megabytes, and neither the read nor the digest
// may freeze the window. The buffer is the only copy: the upload later sends it as it is
// (QByteArray is shared, never detached on the way).
QCoro::Task<LoadedAudio> loadAudio(QString path, bool computeDigest) {
  // Path and flag are captured by value because the job runs on a pool thread, apart from this
  // coroutine's frame.
  auto job = [path, computeDigest]() -> LoadedAudio {
    LoadedAudio loaded;
    try {
      QFile file(path);
      if (!file.open(QIODevice::ReadOnly)) {
        throw FileSystemException(QStringLiteral("Cannot read"), path, file.errorString());
      }
      loaded.bytes = file.readAll();
      // readAll() reports no failure of its own and returns whatever it got, so the size is
      // compared too: 900 bytes read from a file of 1000 is an error, not a shorter recording.
      // Going on would upload and hash a truncated file.
      if (file.error() != QFileDevice::NoError || loaded.bytes.size() != file.size()) {
        throw FileSystemException(QStringLiteral("Cannot read"), path, file.errorString());
      }
      if (computeDigest) loaded.sha256Hex = computeSha256Hex(loaded.bytes);
    } catch (...) {
      loaded.bytes = QByteArray();
      loaded.error = std::current_exception();
    }
    return loaded;
  };
  QFuture<LoadedAudio> loading = QtConcurrent::run(std::move(job));
  LoadedAudio loaded = co_await loading;
  // Drop the future's own reference so the buffer lives exactly as long as the caller's.
  loading = QFuture<LoadedAudio>();
  if (loaded.error) std::rethrow_exception(loaded.error);
  co_return loaded;
}

// Only lower-case digits match, so a digest written with A to F is refused rather than converted.
// The pattern is static and compiled once.
bool isSha256Hex(const QString& text) {
  static const QRegularExpression pattern(QStringLiteral("^[a-f0-9]{64}$"));
  return pattern.match(text).hasMatch();
}

struct StageOptions {
  std::optional<QString> modeOverride;
  std::optional<QString> templateId;
  bool deepAnalysis = false;
};

// A member of another type counts as absent: {"mode_override": 5} gives no override instead of an
// exception from get<std::string>().
std::optional<QString> stringMember(const nlohmann::json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return QString::fromStdString(it->get<std::string>());
}

// The stage's options from its payload; a payload that is not a JSON object has none.
StageOptions readStageOptions(const QString& payloadJson) {
  StageOptions options;
  // With exceptions off, text that cannot be parsed gives a discarded value. is_object() is false
  // for it, so malformed text takes the same path as a JSON array or number and ends with the
  // defaults.
  const nlohmann::json payload =
      nlohmann::json::parse(payloadJson.toStdString(), nullptr, /*allow_exceptions=*/false);
  if (!payload.is_object()) return options;
  options.modeOverride = stringMember(payload, "mode_override");
  options.templateId = stringMember(payload, "template_id");
  const auto deep = payload.find("deep_analysis");
  // The type is tested before get<bool>(), which throws on anything but a boolean. The string
  // "true" therefore leaves deep analysis off.
  options.deepAnalysis = deep != payload.end() && deep->is_boolean() && deep->get<bool>();
  return options;
}

struct FailureOutcome {
  QString status;
  QString errorCode;
};

// How a failed attempt is recorded. The server's own retryable flag is not the whole story:
// a database write limit or a key still being processed pass on their own, whatever it says.
FailureOutcome classifyFailure(const std::exception_ptr& failure) {
  // An exception_ptr can only be examined by throwing it again, so the handlers below do the
  // sorting by type.
  try {
    std::rethrow_exception(failure);
  } catch (const KivoApiException& error) {
    // A d1WriteLimit error whose own flag says false still ends as kRetryableError; another code
    // with that flag ends as kFailed.
    const bool retryable = error.retryable() || error.code() == ErrorCode::d1WriteLimit ||
                           error.code() == ErrorCode::idempotencyConflict;
    return {retryable ? NoteSyncEngine::kRetryableError : NoteSyncEngine::kFailed,
            error_code::wireName(error.code())};
  } catch (...) {
    // Whatever is not an API exception lands here, an unreadable local file included. Callers that
    // must tell programming or state errors apart have to do so before they ask, as
    // isRetryableFailure does.
    return {NoteSyncEngine::kRetryableError, NoteSyncEngine::kNetworkErrorCode};
  }
}

// Says only that the transcript cannot be read at the moment with this session. Other statuses,
// such as 500, are not absorbed and fail the stage.
bool isAbsorbableTranscriptFailure(const KivoApiException& error) {
  return error.status() == 401 || error.status() == 403 || error.status() == 404;
}

// Whether the file holds nothing but white space; reads only as far as the first other byte.
bool isBlankFile(QFile& file) {
  // If the file cannot be rewound it is reported as not blank, so the caller goes on to index it
  // rather than skip it silently.
  if (!file.seek(0)) return false;
  char block[4096];
  for (;;) {
    const qint64 got = file.read(block, sizeof block);
    // An empty file ends the loop on the first read and so counts as blank.
    if (got <= 0) break;
    for (qint64 i = 0; i < got; ++i) {
      const char c = block[i];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\v') {
        file.seek(0);
        return false;
      }
    }
  }
  file.seek(0);
  return true;
}

// The detail must be the note that was asked for, in the workspace it was asked in: its id
// and workspace are written to the local store as the row's key, so a detail naming another
// note would overwrite that note, and one naming another workspace would move the note
// there. Such an answer is refused as a whole.
void requireDetailOf(const NoteDetailResponse& detail, const QString& noteId,
                     const QString& workspaceId) {
  const NoteRecordDto& note = detail.note;
  nlohmann::ordered_json details{{"requested_note_id", noteId.toStdString()},
                                 {"requested_workspace_id", workspaceId.toStdString()},
                                 {"received_note_id", note.id.toStdString()},
                                 {"received_workspace_id", note.workspaceId.toStdString()}};
  // The workspace is tested first, so an answer that is wrong in both respects is reported as a
  // tenant mismatch. Both errors are marked not retryable and carry the requested and received
  // ids.
  if (note.workspaceId != workspaceId) {
    throw KivoApiException(ErrorCode::tenantMismatch, NoteSyncEngine::kRefusedDetailStatus,
                           QStringLiteral("Server mengirim detail catatan dari workspace lain. "
                                          "Catatan lokal tidak diubah."),
                           NoteSyncEngine::kRefusedDetailRequestId, false, std::move(details));
  }
  if (note.id != noteId) {
    throw KivoApiException(ErrorCode::unknown, NoteSyncEngine::kRefusedDetailStatus,
                           QStringLiteral("Server mengirim detail catatan lain dari yang "
                                          "diminta. Catatan lokal tidak diubah."),
                           NoteSyncEngine::kRefusedDetailRequestId, false, std::move(details));
  }
}

// Presence decides, not content: a server value that is present but empty still replaces the local
// one, and only an absent one falls back. With neither present the result stays absent.
template <class T>
std::optional<T> serverOrLocal(const std::optional<T>& server, const std::optional<T>& local) {
  return server ? server : local;
}

}  // namespace

// The order is the running order: queue rows are created, run and marked completed by walking this
// list. kDetail is not in it; its row is handled by _fetchAndPersistDetail alone.
const QStringList& NoteSyncEngine::stages() {
  static const QStringList order{kTranscribe, kSummarize, kEmbed};
  return order;
}

// The id is derived from the note and the stage, so writing the same pair again names the same
// row. Note "n1" with stage "s" gives "sq_n1_s".
QString NoteSyncEngine::queueItemId(const QString& noteId, const QString& stage) {
  return QStringLiteral("sq_") + noteId + QLatin1Char('_') + stage;
}

NoteSyncEngine::NoteSyncEngine(std::shared_ptr<LocalKivoDatabase> database,
                               std::shared_ptr<KivoApiClient> apiClient,
                               IdempotencyKeyGenerator keyGenerator)
    : _database(std::move(database)),
      _api(std::move(apiClient)),
      _keyGenerator(std::move(keyGenerator)) {}

// The counter separates keys made within the same microsecond, the clock separates keys of
// different runs, in which the counter starts over. At 1000 microseconds with sequence 3 the key
// is "idem_1000_3".
QString NoteSyncEngine::_defaultKeyGen() {
  static std::atomic<quint64> counter{0};
  const quint64 sequence = ++counter;
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  return QStringLiteral("idem_%1_%2").arg(qint64(micros)).arg(sequence);
}

// The file's gate is released when the upload returns and the note's gate is taken only
// afterwards, so the two are not held together.
QCoro::Task<NoteSyncResult> NoteSyncEngine::syncRecordedAudio(
    QString audioFilePath, qint64 durationSec, qint64 originalDurationSec, QString title,
    std::optional<QString> vadOffsetMapJson, QString workspaceId,
    std::optional<QString> audioGapsJson, std::optional<QString> sourceChecksumOverride,
    NoteSourceType sourceType) {
  QCoro::Task<NoteUploadResult> uploading = uploadRecordedAudio(
      std::move(audioFilePath), durationSec, originalDurationSec, std::move(title),
      std::move(vadOffsetMapJson), std::move(workspaceId), std::move(audioGapsJson),
      std::move(sourceChecksumOverride), sourceType);
  NoteUploadResult uploaded = co_await uploading;
  co_return co_await processNoteStages(std::move(uploaded));
}

QCoro::Task<NoteUploadResult> NoteSyncEngine::uploadRecordedAudio(
    QString audioFilePath, qint64 durationSec, qint64 originalDurationSec, QString title,
    std::optional<QString> vadOffsetMapJson, QString workspaceId,
    std::optional<QString> audioGapsJson, std::optional<QString> sourceChecksumOverride,
    NoteSourceType sourceType) {
  const bool useOverride = sourceChecksumOverride && !sourceChecksumOverride->isEmpty();
  if (useOverride && !isSha256Hex(*sourceChecksumOverride)) {
    throw ArgumentError(QStringLiteral("sourceChecksumOverride"),
                        QStringLiteral("Must be a 64-character lowercase hexadecimal SHA-256 "
                                       "digest."));
  }
  Ticket turn = co_await _enterGate(QStringLiteral("file:") + workspaceId + QLatin1Char(':') +
                                    audioFilePath);
  co_return co_await _uploadAudio(std::move(audioFilePath), durationSec, originalDurationSec,
                                  std::move(title), std::move(vadOffsetMapJson),
                                  std::move(workspaceId), std::move(audioGapsJson),
                                  std::move(sourceChecksumOverride), sourceType, std::nullopt);
}

QCoro::Task<NoteUploadResult> NoteSyncEngine::_uploadAudio(
    QString audioFilePath, qint64 durationSec, qint64 originalDurationSec, QString title,
    std::optional<QString> vadOffsetMapJson, QString workspaceId,
    std::optional<QString> audioGapsJson, std::optional<QString> sourceChecksumOverride,
    NoteSourceType sourceType, std::optional<QString> uploadId) {
  const bool useOverride = sourceChecksumOverride && !sourceChecksumOverride->isEmpty();
  LoadedAudio audio = co_await loadAudio(audioFilePath, !useOverride);
  const QString checksum = useOverride ? *sourceChecksumOverride : audio.sha256Hex;

  CreateNoteRequest request;
  request.workspaceId = workspaceId;
  request.title = title;
  request.sourceType = sourceType;
  request.sourceChecksum = checksum;
  request.contentType = AllowedAudioContentType::mp4;
  request.audioSizeBytes = audio.bytes.size();
  request.durationSec = durationSec;
  request.originalDurationSec = originalDurationSec;
  request.vadOffsetMapJson = vadOffsetMapJson;
  request.audioGapsJson = audioGapsJson;
  const CreateNoteResponse created = co_await _api->createNote(std::move(request));
  const QString noteId = created.noteId;

  LocalNoteEntity note;
  note.id = noteId;
  note.workspaceId = workspaceId;
  note.title = title;
  note.sourceType = note_source_type::wireName(sourceType);
  note.status = note_status::wireName(created.status);
  note.durationSec = durationSec;
  note.originalDurationSec = originalDurationSec;
  note.sourceChecksum = checksum;
  note.localAudioPath = audioFilePath;
  note.r2AudioKey = created.r2AudioKey;
  note.vadOffsetMapJson = vadOffsetMapJson;
  note.audioGapsJson = audioGapsJson;
  note.syncStatus = kQueued;
  note.updatedAt = LocalKivoDatabase::_nowIso();
  if (created.deduplicated && paths::isInAudioDir(audioFilePath)) {
    // The server already had this audio under an earlier note: a local copy that note still
    // keeps stays its audio, and the one packed now is not needed.
    const std::optional<LocalNoteEntity> earlier =
        co_await _database->getLocalNote(noteId, workspaceId);
    if (earlier && earlier->localAudioPath && *earlier->localAudioPath != audioFilePath &&
        QFileInfo(*earlier->localAudioPath).isFile()) {
      note.localAudioPath = earlier->localAudioPath;
    }
  }
  const bool keepsOtherCopy = note.localAudioPath != audioFilePath;
  co_await _database->upsertLocalNote(std::move(note));

  const bool hasUploadUrl = created.presignedPutUrl && !created.presignedPutUrl->isEmpty();
  if (!created.deduplicated && hasUploadUrl) {
    const QString url = *created.presignedPutUrl;
    const qint64 size = audio.bytes.size();
    UploadProgressCallback onProgress = [this, workspaceId, noteId, uploadId, size](qint64 sent,
                                                                                    qint64) {
      _emitUploadProgress(
          SyncUploadProgress{workspaceId, noteId, uploadId, std::min(sent, size), size});
    };
    co_await _api->uploadToPresignedUrl(audio.bytes, url, std::move(onProgress));
  }
  // The stages only need the note id from here on; a long recording should not stay in
  // memory while the server transcribes it.
  audio.bytes = QByteArray();

  co_await _ensureStageQueueItems(noteId, workspaceId);
  if (keepsOtherCopy && !QFile::remove(audioFilePath)) {
    qCWarning(lcSync) << "could not remove the redundant copy" << audioFilePath;
  }
  co_return NoteUploadResult{noteId, workspaceId, created.deduplicated, created.status};
}

// One run per note at a time: a second caller waits, then reads the queue rows the first one left
// and skips the completed stages.
QCoro::Task<NoteSyncResult> NoteSyncEngine::processNoteStages(NoteUploadResult upload) {
  Ticket turn = co_await _enterGate(QStringLiteral("note:") + upload.workspaceId +
                                    QLatin1Char(':') + upload.noteId);
  co_return co_await _processStagesUngated(std::move(upload));
}

// The upload result is made up from the ids. With `deduplicated` false the shortcut for finished
// notes is not taken, so the stored queue rows decide what still has to run.
QCoro::Task<NoteSyncResult> NoteSyncEngine::resumeNote(QString noteId, QString workspaceId) {
  NoteUploadResult upload{std::move(noteId), std::move(workspaceId), false, NoteStatus::uploaded};
  co_return co_await processNoteStages(std::move(upload));
}

QCoro::Task<NoteSyncResult> NoteSyncEngine::_processStagesUngated(NoteUploadResult upload) {
  const QString noteId = upload.noteId;
  const QString workspaceId = upload.workspaceId;
  // Both conditions are needed: a deduplicated note that is not ready yet still has stages to run,
  // and takes the normal path below.
  if (upload.deduplicated && upload.status == NoteStatus::ready) {
    qCInfo(lcSync) << "note" << noteId << "already processed on the server";
    co_await _markAllStagesCompleted(noteId, workspaceId);
    // Without a key, _syncTranscriptAndDetail does not absorb a 401, 403 or 404: here the note
    // counts as finished, so an unreadable transcript is an error. That call also sets the local
    // status to transcribed, so the detail must be fetched after it to put the server's status
    // back.
    const std::optional<QString> noTranscriptKey;
    (void)co_await _syncTranscriptAndDetail(noteId, workspaceId, noTranscriptKey);
    co_await _fetchAndPersistDetail(noteId, workspaceId);
    co_return NoteSyncResult{true};
  }

  (void)co_await _executePendingStagesForNote(noteId, workspaceId);
  co_await _fetchAndPersistDetail(noteId, workspaceId);
  co_return NoteSyncResult{upload.deduplicated};
}

QCoro::Task<void> NoteSyncEngine::_fetchAndPersistDetail(QString noteId, QString workspaceId) {
  NoteDetailResponse detail = co_await _api->getNoteDetail(noteId, workspaceId);
  // co_await is not allowed inside a catch handler, so the refusal is kept and dealt with after
  // it. The methods below that write to the database after a failure use the same pattern.
  std::exception_ptr refusal;
  try {
    requireDetailOf(detail, noteId, workspaceId);
  } catch (...) {
    refusal = std::current_exception();
  }
  // Looked up with the requested ids, not those in the answer, since a refused answer may name
  // another note or workspace.
  std::optional<LocalSyncQueueItem> item =
      co_await _database->getSyncQueueItem(noteId, kDetail, workspaceId);
  if (refusal) {
    // Recorded like a refused stage: the note shows the refusal and is not retried by itself
    // until a later sync of it runs again (and then finds a sound detail, or is refused again).
    qCWarning(lcSync) << "detail of note" << noteId << "refused:" << errorText(refusal);
    if (!item) {
      // _ensureStageQueueItems creates no row for kDetail, so a first refusal has to create it. It
      // starts at 0 attempts and _writeItemOutcome makes that 1.
      item = LocalSyncQueueItem{queueItemId(noteId, kDetail),
                                workspaceId,
                                noteId,
                                kDetail,
                                _keyGenerator(),
                                kEmptyPayload,
                                kPending,
                                0,
                                std::nullopt,
                                LocalKivoDatabase::_nowIso()};
    }
    // Only the code is taken from the classification; the status is fixed to kFailed.
    const std::optional<QString> errorCode = classifyFailure(refusal).errorCode;
    co_await _writeItemOutcome(std::move(*item), kFailed, errorCode, true);
    co_await _markNoteSyncFailed(noteId, workspaceId);
    std::rethrow_exception(refusal);
  }
  co_await _persistNoteDetail(std::move(detail));
  // Clears an earlier refusal once a sound detail has been stored. A row refused once goes from 1
  // attempt to 2 and becomes completed; a note without a detail row gets none.
  if (item && item->status != kCompleted) {
    const std::optional<QString> noErrorCode;
    co_await _writeItemOutcome(std::move(*item), kCompleted, noErrorCode, true);
  }
}

// Stores an upload as owed so that uploadPendingAudio can send it later. Status, attempts, error
// code and both times are set here whatever the caller filled in, so recording an existing id
// again resets that row. The returned copy carries the generated id the caller needs.
QCoro::Task<LocalPendingUpload> NoteSyncEngine::recordPendingUpload(LocalPendingUpload upload) {
  if (upload.sourceChecksumOverride && !upload.sourceChecksumOverride->isEmpty() &&
      !isSha256Hex(*upload.sourceChecksumOverride)) {
    throw ArgumentError(QStringLiteral("sourceChecksumOverride"),
                        QStringLiteral("Must be a 64-character lowercase hexadecimal SHA-256 "
                                       "digest."));
  }
  if (upload.id.isEmpty()) {
    static std::atomic<quint64> counter{0};
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    upload.id = QStringLiteral("up_%1_%2").arg(qint64(micros)).arg(++counter);
  }
  upload.status = kUploadPending;
  upload.attempts = 0;
  upload.lastErrorCode.reset();
  upload.createdAt = LocalKivoDatabase::_nowIso();
  upload.updatedAt = upload.createdAt;
  LocalPendingUpload row = upload;
  co_await _database->upsertPendingUpload(std::move(row));
  co_return upload;
}

QCoro::Task<std::optional<NoteUploadResult>> NoteSyncEngine::uploadPendingAudio(
    QString uploadId, QString workspaceId, PendingAudioRepacker repack) {
  Ticket turn =
      co_await _enterGate(QStringLiteral("upload:") + workspaceId + QLatin1Char(':') + uploadId);
  if (const auto finished = _finishedUploads.constFind(uploadId);
      finished != _finishedUploads.constEnd()) {
    co_return *finished;
  }
  std::optional<LocalPendingUpload> owed = co_await _database->getPendingUpload(uploadId, workspaceId);
  if (!owed) co_return std::nullopt;
  LocalPendingUpload row = std::move(*owed);
  if (row.status == kUploadFailed) {
    throw StateError(QStringLiteral("The upload of \"%1\" was refused earlier (%2); it is not "
                                    "retried automatically.")
                         .arg(row.title, row.lastErrorCode.value_or(QStringLiteral("unknown"))));
  }

  std::exception_ptr failure;
  NoteUploadResult result;
  try {
    if (!QFileInfo(row.audioPath).isFile()) {
      if (!row.sessionId || !repack) {
        row.status = kUploadFailed;
        row.lastErrorCode = kAudioMissingCode;
        row.updatedAt = LocalKivoDatabase::_nowIso();
        LocalPendingUpload failed = row;
        co_await _database->upsertPendingUpload(std::move(failed));
        throw StateError(QStringLiteral("The audio of \"%1\" is gone (%2) and there is no "
                                        "recording to pack it from again.")
                             .arg(row.title, row.audioPath));
      }
      qCInfo(lcSync) << "packing the recording of upload" << uploadId << "again";
      QCoro::Task<QString> repacking = repack(row);
      row.audioPath = co_await repacking;
      row.updatedAt = LocalKivoDatabase::_nowIso();
      LocalPendingUpload repacked = row;
      co_await _database->upsertPendingUpload(std::move(repacked));
    }
    result = co_await _uploadAudio(row.audioPath, row.durationSec, row.originalDurationSec,
                                   row.title, row.vadOffsetMapJson, row.workspaceId,
                                   row.audioGapsJson, row.sourceChecksumOverride,
                                   note_source_type::fromWireName(row.sourceType), uploadId);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    if (row.status != kUploadFailed) {
      const FailureOutcome outcome = classifyFailure(failure);
      // Without a session the upload waits for one: signing in again makes it pass.
      bool unauthorised = false;
      try {
        std::rethrow_exception(failure);
      } catch (const KivoApiException& error) {
        unauthorised = error.status() == 401;
      } catch (...) {
      }
      const bool retryable = unauthorised || isRetryableFailure(failure);
      row.status = retryable ? kUploadPending : kUploadFailed;
      row.attempts += 1;
      row.lastErrorCode = outcome.errorCode;
      row.updatedAt = LocalKivoDatabase::_nowIso();
      qCWarning(lcSync) << "upload" << uploadId << "failed:" << outcome.errorCode << "->"
                        << row.status;
      LocalPendingUpload written = row;
      co_await _database->upsertPendingUpload(std::move(written));
    }
    _emitEvent(SyncStageEvent{workspaceId, QString(), SyncStageEvent::kUploadStage,
                              row.status == kUploadFailed ? kFailed : kRetryableError,
                              row.lastErrorCode, row.attempts, uploadId});
    std::rethrow_exception(failure);
  }
  co_await _database->deletePendingUpload(uploadId, workspaceId);
  _finishedUploads.insert(uploadId, result);
  _emitEvent(SyncStageEvent{workspaceId, result.noteId, SyncStageEvent::kUploadStage, kCompleted,
                            std::nullopt, row.attempts + 1, uploadId});
  co_return result;
}

// Where uploadPendingAudio returns nothing for an unknown upload, this throws, since there is no
// note whose stages could be processed.
QCoro::Task<NoteSyncResult> NoteSyncEngine::syncPendingUpload(QString uploadId,
                                                              QString workspaceId,
                                                              PendingAudioRepacker repack) {
  QCoro::Task<std::optional<NoteUploadResult>> uploading =
      uploadPendingAudio(uploadId, workspaceId, std::move(repack));
  std::optional<NoteUploadResult> uploaded = co_await uploading;
  if (!uploaded) {
    throw StateError(QStringLiteral("No upload %1 is owed in workspace %2.").arg(uploadId, workspaceId));
  }
  co_return co_await processNoteStages(std::move(*uploaded));
}

// StateError and ArgumentError are sorted out first because classifyFailure would call them
// retryable, and repeating the same call does not change them. A null failure is not retryable.
bool NoteSyncEngine::isRetryableFailure(const std::exception_ptr& failure) {
  if (!failure) return false;
  try {
    std::rethrow_exception(failure);
  } catch (const StateError&) {
    return false;
  } catch (const ArgumentError&) {
    return false;
  } catch (...) {
  }
  return classifyFailure(failure).status == kRetryableError;
}

// True only for idempotencyConflict, the answer for a key whose first request is still being
// processed; other retryable errors give false.
bool NoteSyncEngine::isStillRunningOnServer(const std::exception_ptr& failure) {
  if (!failure) return false;
  try {
    std::rethrow_exception(failure);
  } catch (const KivoApiException& error) {
    return error.code() == ErrorCode::idempotencyConflict;
  } catch (...) {
  }
  return false;
}

// The returned id is the only handle for removal. Ids count upwards and are not reused after a
// removal, so a late removeStageListener cannot hit a newer listener.
int NoteSyncEngine::addStageListener(SyncStageListener listener) {
  const int id = ++_nextListenerId;
  _stageListeners.emplace_back(id, std::move(listener));
  return id;
}

void NoteSyncEngine::removeStageListener(int id) {
  std::erase_if(_stageListeners, [id](const auto& entry) { return entry.first == id; });
}

int NoteSyncEngine::addUploadProgressListener(SyncUploadProgressListener listener) {
  const int id = ++_nextListenerId;
  _uploadProgressListeners.emplace_back(id, std::move(listener));
  return id;
}

void NoteSyncEngine::removeUploadProgressListener(int id) {
  std::erase_if(_uploadProgressListeners, [id](const auto& entry) { return entry.first == id; });
}

void NoteSyncEngine::_emitUploadProgress(const SyncUploadProgress& progress) {
  const auto listeners = _uploadProgressListeners;
  for (const auto& [id, listener] : listeners) {
    if (listener) listener(progress);
  }
}

void NoteSyncEngine::_emitStage(const LocalSyncQueueItem& item) {
  _emitEvent(SyncStageEvent{item.workspaceId, item.noteId, item.stage, item.status,
                            item.lastErrorCode, item.attempts, std::nullopt});
}

void NoteSyncEngine::_emitEvent(const SyncStageEvent& event) {
  // A listener may remove itself (or another) while it runs.
  const auto listeners = _stageListeners;
  // The round works on a copy, so a listener removed during it is still called in this round, and
  // one added during it is first called in the next.
  for (const auto& [id, listener] : listeners) {
    if (listener) listener(event);
  }
}

// Reads the whole row and writes it back with only the sync status and time changed, which keeps
// the other columns. A note without a local row is left without one.
QCoro::Task<void> NoteSyncEngine::_markNoteSyncFailed(QString noteId, QString workspaceId) {
  std::optional<LocalNoteEntity> local = co_await _database->getLocalNote(noteId, workspaceId);
  if (!local) co_return;
  local->syncStatus = kSyncFailed;
  local->updatedAt = LocalKivoDatabase::_nowIso();
  co_await _database->upsertLocalNote(std::move(*local));
}

// The promise is held as shared_ptr<void> and cast back to QPromise<void> in release(), so it must
// be created as exactly that type. The engine has to outlive its tickets, because release() calls
// into it.
NoteSyncEngine::Ticket::Ticket(NoteSyncEngine* engine, QString key, quint64 serial,
                               std::shared_ptr<void> promise) noexcept
    : m_engine(engine), m_key(std::move(key)), m_serial(serial), m_promise(std::move(promise)) {}

// Taking the engine pointer away makes the source inert: its destructor then releases nothing.
// Otherwise the turn would end as soon as a ticket is moved out of _enterGate.
NoteSyncEngine::Ticket::Ticket(Ticket&& other) noexcept
    : m_engine(std::exchange(other.m_engine, nullptr)),
      m_key(std::move(other.m_key)),
      m_serial(other.m_serial),
      m_promise(std::move(other.m_promise)) {}

NoteSyncEngine::Ticket& NoteSyncEngine::Ticket::operator=(Ticket&& other) noexcept {
  if (this != &other) {
    // The place already held is given up first; overwriting it would leave its promise unfinished
    // and the caller behind it waiting.
    release();
    m_engine = std::exchange(other.m_engine, nullptr);
    m_key = std::move(other.m_key);
    m_serial = other.m_serial;
    m_promise = std::move(other.m_promise);
  }
  return *this;
}

NoteSyncEngine::Ticket::~Ticket() { release(); }

// Finishing the promise lets the next caller in line go on. The cleared engine pointer makes a
// second call do nothing, so releasing by hand and again through the destructor is fine.
void NoteSyncEngine::Ticket::release() noexcept {
  if (!m_engine) return;
  auto* promise = static_cast<QPromise<void>*>(m_promise.get());
  promise->finish();
  m_engine->_leaveGate(m_key, m_serial);
  m_engine = nullptr;
  m_promise.reset();
}

// Each gate is a queue of which only the tail is stored: a caller waits for the tail it finds and
// becomes the new tail. With callers A, B and C on one key, B waits for A and C waits for B. There
// is no suspension between the lookup and the replacement, so two coroutines on one thread cannot
// both find the same tail.
QCoro::Task<NoteSyncEngine::Ticket> NoteSyncEngine::_enterGate(QString key) {
  auto promise = std::make_shared<QPromise<void>>();
  promise->start();
  std::optional<QFuture<void>> before;
  const auto it = _gates.find(key);
  if (it != _gates.end() && !it->second.done.isFinished()) before = it->second.done;
  const quint64 serial = ++_gateSerial;
  _gates[key] = GateTail{promise->future(), serial};
  // Made before the wait, so that if the wait throws, the destructor still finishes the promise
  // and the callers behind do not wait for ever.
  Ticket ticket(this, key, serial, promise);
  if (before) {
    qCDebug(lcSync) << "waiting for the turn of" << key;
    QFuture<void> waiting = *before;
    co_await waiting;
  }
  co_return ticket;
}

// Only the current tail may remove the entry. If A has serial 1 and B queued behind it with 2, A
// leaves the entry alone, since a newcomer must still find B to wait for; B removes it if nobody
// came after.
void NoteSyncEngine::_leaveGate(const QString& key, quint64 serial) {
  const auto it = _gates.find(key);
  if (it != _gates.end() && it->second.serial == serial) _gates.erase(it);
}

QCoro::Task<void> NoteSyncEngine::_ensureStageQueueItems(QString noteId, QString workspaceId) {
  for (const QString& stage : stages()) {
    const std::optional<LocalSyncQueueItem> existing =
        co_await _database->getSyncQueueItem(noteId, stage, workspaceId);
    // An existing row is kept as it is, with its idempotency key and status. Replacing it would
    // run completed stages again and send an interrupted one under a new key.
    if (existing) continue;
    LocalSyncQueueItem item;
    item.id = queueItemId(noteId, stage);
    item.workspaceId = workspaceId;
    item.noteId = noteId;
    item.stage = stage;
    item.idempotencyKey = _keyGenerator();
    item.payloadJson = kEmptyPayload;
    item.status = kPending;
    item.attempts = 0;
    item.updatedAt = LocalKivoDatabase::_nowIso();
    co_await _database->upsertSyncQueueItem(std::move(item));
  }
}

QCoro::Task<void> NoteSyncEngine::_markAllStagesCompleted(QString noteId, QString workspaceId) {
  for (const QString& stage : stages()) {
    std::optional<LocalSyncQueueItem> item =
        co_await _database->getSyncQueueItem(noteId, stage, workspaceId);
    if (!item) continue;
    const std::optional<QString> noErrorCode;
    // Passing false for the attempt means that nothing ran here: the count stays as it was and no
    // stage event is sent, but an old error code is cleared.
    co_await _writeItemOutcome(std::move(*item), kCompleted, noErrorCode, false);
  }
}

// Runs the stages in order and stops at the first failure, so if summarizing fails the embedding
// row stays untouched for a later run. Returns the number of transcript segments indexed in this
// run, which is 0 when transcribing was already completed.
QCoro::Task<int> NoteSyncEngine::_executePendingStagesForNote(QString noteId, QString workspaceId) {
  int segments = 0;
  for (const QString& stage : stages()) {
    const std::optional<LocalSyncQueueItem> item =
        co_await _database->getSyncQueueItem(noteId, stage, workspaceId);
    // Everything but completed is run, rows marked kFailed included, so calling this again is what
    // gives a refused stage another try.
    if (!item || item->status == kCompleted) continue;

    std::exception_ptr failure;
    int indexed = 0;
    try {
      indexed = co_await _runStage(*item);
    } catch (...) {
      failure = std::current_exception();
    }

    if (!failure) {
      const std::optional<QString> noErrorCode;
      co_await _writeItemOutcome(*item, kCompleted, noErrorCode, true);
      if (stage == kTranscribe) segments = indexed;
      continue;
    }
    const FailureOutcome outcome = classifyFailure(failure);
    qCWarning(lcSync) << "stage" << stage << "of note" << noteId << "failed:" << outcome.errorCode
                      << "->" << outcome.status;
    const std::optional<QString> errorCode = outcome.errorCode;
    co_await _writeItemOutcome(*item, outcome.status, errorCode, true);
    // A refused stage is not retried by itself: the note says so until someone acts.
    if (outcome.status == kFailed) co_await _markNoteSyncFailed(noteId, workspaceId);
    // The outcome is stored before this line, so the caller gets the original error and the
    // database already tells how to go on.
    std::rethrow_exception(failure);
  }
  co_return segments;
}

// Each request carries the key stored in the row, so a repeated attempt reaches the server under
// the same key as the first. The result is the segment count for transcribing and 0 for the other
// stages.
QCoro::Task<int> NoteSyncEngine::_runStage(LocalSyncQueueItem item) {
  const StageOptions options = readStageOptions(item.payloadJson);
  if (item.stage == kTranscribe) {
    const TranscribeStageResponse response = co_await _api->transcribeNote(
        item.idempotencyKey, options.modeOverride, item.noteId, item.workspaceId);
    const std::optional<QString> transcriptKey = response.r2TranscriptKey;
    // Passing the transcript key marks this as the moment right after a transcribe, where a
    // transcript that cannot be read yet is tolerated.
    co_return co_await _syncTranscriptAndDetail(item.noteId, item.workspaceId, transcriptKey);
  }
  if (item.stage == kSummarize) {
    const SummarizeStageResponse response = co_await _api->summarizeNote(
        item.idempotencyKey, item.noteId, item.workspaceId, options.modeOverride,
        options.templateId, options.deepAnalysis);
    std::optional<LocalNoteEntity> local =
        co_await _database->getLocalNote(item.noteId, item.workspaceId);
    if (local) {
      local->status = note_status::wireName(response.status);
      local->summaryText = response.summaryText;
      // Stays at kSyncing because the run is not over: _persistNoteDetail sets kSynced at its end.
      local->syncStatus = kSyncing;
      local->updatedAt = LocalKivoDatabase::_nowIso();
      co_await _database->upsertLocalNote(std::move(*local));
    }
    co_return 0;
  }
  if (item.stage == kEmbed) {
    (void)co_await _api->embedNote(item.idempotencyKey, options.modeOverride, item.noteId,
                                   item.workspaceId);
    co_return 0;
  }
  throw StateError(QStringLiteral("Unknown sync stage: ") + item.stage);
}

// Writes the result of a stage to its row. `countAttempt` decides two things together: whether the
// attempt is counted and whether listeners are told. The event goes out after the write, so a
// listener that reads the database finds the same state.
QCoro::Task<void> NoteSyncEngine::_writeItemOutcome(LocalSyncQueueItem item, QString status,
                                                    std::optional<QString> errorCode,
                                                    bool countAttempt) {
  item.status = std::move(status);
  if (countAttempt) item.attempts += 1;
  item.lastErrorCode = std::move(errorCode);
  item.updatedAt = LocalKivoDatabase::_nowIso();
  // A copy for the event, since `item` is moved into the upsert.
  const LocalSyncQueueItem written = item;
  co_await _database->upsertSyncQueueItem(std::move(item));
  if (countAttempt) _emitStage(written);
}

// Indexes the transcript and marks the local note transcribed. Whether a key was passed also sets
// how strict it is: with one, a 401, 403 or 404 is absorbed and 0 segments are returned; without
// one, every API error is thrown on.
QCoro::Task<int> NoteSyncEngine::_syncTranscriptAndDetail(QString noteId, QString workspaceId,
                                                          std::optional<QString> r2TranscriptKey) {
  int segments = 0;
  try {
    const PlaybackUrlResponse playback = co_await _api->getPlaybackUrl(noteId, workspaceId);
    const QString url = playback.url;
    // Streamed to a private file and indexed from it in pieces on the database worker: a
    // long meeting's transcript is never held whole in memory. A blank transcript leaves
    // the index as it was.
    const std::unique_ptr<QTemporaryFile> transcript = co_await _api->downloadToTemporaryFile(url);
    if (!isBlankFile(*transcript)) {
      segments =
          co_await _database->indexTranscriptJsonlFile(transcript->fileName(), noteId, workspaceId);
    }
  } catch (const KivoApiException& error) {
    // Right after a transcribe the transcript may not be readable yet (or not by this
    // session); the stage itself succeeded, so the note still counts as transcribed.
    if (!r2TranscriptKey || !isAbsorbableTranscriptFailure(error)) throw;
    qCInfo(lcSync) << "transcript of note" << noteId << "not readable yet: status"
                   << error.status();
    segments = 0;
  }

  std::optional<LocalNoteEntity> local = co_await _database->getLocalNote(noteId, workspaceId);
  if (local) {
    local->status = note_status::wireName(NoteStatus::transcribed);
    // Without a key the stored one is kept rather than cleared.
    if (r2TranscriptKey) local->r2TranscriptKey = r2TranscriptKey;
    local->syncStatus = kSyncing;
    local->updatedAt = LocalKivoDatabase::_nowIso();
    co_await _database->upsertLocalNote(std::move(*local));
  }
  co_return segments;
}

// Merges the server's detail into the local row. It must run after requireDetailOf has accepted
// the detail, because the ids in it are used as the row's key. Fields the server may leave out
// fall back to the stored value, the others are taken from the server.
QCoro::Task<void> NoteSyncEngine::_persistNoteDetail(NoteDetailResponse detail) {
  const NoteRecordDto& server = detail.note;
  const std::optional<LocalNoteEntity> local =
      co_await _database->getLocalNote(server.id, server.workspaceId);
  // Reads one optional column of the stored row through a member pointer; without a stored row
  // each column counts as absent.
  const auto localValue = [&local](std::optional<QString> LocalNoteEntity::*column) {
    return local ? (*local).*column : std::optional<QString>();
  };

  LocalNoteEntity row;
  row.id = server.id;
  row.workspaceId = server.workspaceId;
  // An absent folder keeps the stored one: the upsert never clears it.
  row.folderId = server.folderId;
  row.title = server.title;
  row.sourceType = note_source_type::wireName(server.sourceType);
  row.status = note_status::wireName(server.status);
  row.durationSec = server.durationSec;
  row.originalDurationSec = server.originalDurationSec;
  row.sourceChecksum =
      serverOrLocal(server.sourceChecksum, localValue(&LocalNoteEntity::sourceChecksum));
  // Taken from the stored row alone, as it is a path on this machine. Leaving it out of the new
  // row would lose the link to the local audio.
  row.localAudioPath = localValue(&LocalNoteEntity::localAudioPath);
  row.r2AudioKey = serverOrLocal(server.r2AudioKey, localValue(&LocalNoteEntity::r2AudioKey));
  row.r2TranscriptKey =
      serverOrLocal(server.r2TranscriptKey, localValue(&LocalNoteEntity::r2TranscriptKey));
  row.vadOffsetMapJson =
      serverOrLocal(server.vadOffsetMapJson, localValue(&LocalNoteEntity::vadOffsetMapJson));
  row.audioGapsJson =
      serverOrLocal(server.audioGapsJson, localValue(&LocalNoteEntity::audioGapsJson));
  // Without a summary in the detail both values are absent, so a text saved by the summarize stage
  // survives. A summary that is present replaces the text even if it is empty, while its mind map
  // may still be absent and then falls back by itself.
  const std::optional<QString> serverSummary =
      detail.summary ? std::optional<QString>(detail.summary->summaryText) : std::nullopt;
  const std::optional<QString> serverMindmap =
      detail.summary ? detail.summary->mindmapJson : std::nullopt;
  row.summaryText = serverOrLocal(serverSummary, localValue(&LocalNoteEntity::summaryText));
  row.mindmapJson = serverOrLocal(serverMindmap, localValue(&LocalNoteEntity::mindmapJson));
  row.syncStatus = kSynced;
  // The server's time is kept when it sends one; the local clock only fills in for an empty value.
  row.updatedAt = server.updatedAt.isEmpty() ? LocalKivoDatabase::_nowIso() : server.updatedAt;
  co_await _database->upsertLocalNote(std::move(row));
}

}  // namespace kivo
