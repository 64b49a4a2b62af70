#include "features/recorder/recording_recovery_service.h"

#include "core/database/local_kivo_database.h"
#include "core/database/now_iso.h"
#include "core/errors/error_text.h"
#include "core/errors/kivo_error.h"
#include "core/paths/private_files.h"
#include "core/providers/core_providers.h"
#include "features/recorder/adts_frame_parser.h"
#include "features/recorder/adts_resync_scanner.h"
#include "features/recorder/chunk_folder_repair.h"
#include "features/recorder/recorder_providers.h"

#include <QFile>
#include <QLoggingCategory>
#include <QtConcurrent>

#include <QCoro/QCoroFuture>

#include <set>

namespace kivo {

namespace {

Q_LOGGING_CATEGORY(lcRecovery, "kivo.recorder.recovery.scan", QtInfoMsg)

QStringList abandonedStatuses() {
  // "recoverable" is what a successful scan itself writes, so a session not yet finalized is
  // checked and reported again at each start. "failed" and "completed" are absent, which takes
  // such sessions out of later scans.
  return {QStringLiteral("recording"), QStringLiteral("interrupted"),
          QStringLiteral("recoverable")};
}

// The sample rate in the first ADTS header of a chunk, 0 when it cannot be read or has none.
int sampleRateOfFirstFrame(const QString& path) {
  try {
    QFile file;
    file.setFileName(path);
    paths::openRegularFile(file);
    const QByteArray head = file.read(AdtsResyncScanner::kLookahead);
    const AdtsScanResult scan = AdtsFrameParser::scanValidAdtsBytes(head, 0);
    return scan.frames.isEmpty() ? 0 : scan.frames.first().sampleRate;
  } catch (...) {
    return 0;
  }
}

}  // namespace

// Capture 1 is the chunk index and capture 2 is set only for a part file: "chunk_12.aac.part"
// gives "12" and ".part". The anchors reject names with anything before or after.
const QRegularExpression RecordingRecoveryService::_chunkIndexPattern{
    QStringLiteral("^chunk_(\\d+)\\.aac(\\.part)?$")};

RecordingRecoveryService::RecordingRecoveryService(std::shared_ptr<LocalKivoDatabase> database)
    : m_database(std::move(database)) {}

// Hands the repairer the indexes that already have rows, then commits one row per chunk it
// returns. A failure of single files is not thrown here but travels in the result, so callers must
// check both `folder` and `failure`.
QCoro::Task<ChunkFolderRepair> RecordingRecoveryService::_repairChunkFolder(
    std::shared_ptr<LocalKivoDatabase> database, LocalRecordingSessionEntity session) {
  std::set<qint64> committed;
  {
    const auto chunks =
        co_await database->getCommittedChunks(session.sessionId, session.workspaceId);
    for (const auto& chunk : chunks) committed.insert(chunk.chunkIndex);
  }
  // The files are read and rewritten on a worker thread; only the rows are written here.
  const QString directory = session.directoryPath;
  const int fallbackRate = static_cast<int>(session.sampleRate);
  // The worker gets its own copies and never touches the session or the database. Exceptions are
  // carried back as a pointer because QtConcurrent would replace one that is not a QException with
  // QUnhandledException.
  auto work = [directory, committed = std::move(committed), fallbackRate]() {
    RepairOutcome outcome;
    try {
      outcome.repair = ChunkFolderRepairer::repair(directory, committed, fallbackRate);
    } catch (...) {
      outcome.error = std::current_exception();
    }
    return outcome;
  };
  QFuture<RepairOutcome> running = QtConcurrent::run(std::move(work));
  RepairOutcome outcome = co_await running;
  // An exception from the repairer as a whole stops here, before any row is written.
  if (outcome.error) std::rethrow_exception(outcome.error);

  // These rows are written even when `repair.failure` is set, so one bad file does not cost the
  // others their commit.
  for (const RepairedChunkFile& file : outcome.repair.chunks) {
    LocalRecordingChunkEntity chunk;
    // The id follows from session and index: chunk 4 of session "abc" is "abc_4", the same on
    // every run.
    chunk.id = session.sessionId + QLatin1Char('_') + QString::number(file.index);
    chunk.sessionId = session.sessionId;
    chunk.workspaceId = session.workspaceId;
    chunk.chunkIndex = file.index;
    chunk.aacPath = file.path;
    chunk.durationMs = file.durationMs;
    chunk.byteLength = file.byteLength;
    chunk.frameCount = file.frameCount;
    chunk.isCommitted = true;
    chunk.createdAt = nowIso();
    co_await database->commitRecordingChunk(std::move(chunk));
  }
  // A member of a local is not moved implicitly on return, hence the explicit move.
  co_return std::move(outcome.repair);
}

QCoro::Task<void> RecordingRecoveryService::commitChunkFiles(
    std::shared_ptr<LocalKivoDatabase> database, LocalRecordingSessionEntity session) {
  // Copied first because the session is moved into the next call, while the error below still
  // needs the path.
  const QString directory = session.directoryPath;
  const ChunkFolderRepair repair = co_await _repairChunkFolder(database, std::move(session));
  if (repair.folder != ChunkFolderRepair::Folder::present) {
    throw FileSystemException(QStringLiteral("Cannot list"), directory,
                              QStringLiteral("not a folder"));
  }
  if (repair.failure) std::rethrow_exception(repair.failure);
}

QCoro::Task<std::optional<RecoveredRecordingReport>> RecordingRecoveryService::_recoverSession(
    LocalRecordingSessionEntity session) {
  const QString sessionId = session.sessionId;
  const QString workspaceId = session.workspaceId;
  const qint64 storedSampleRate = session.sampleRate;
  bool usableFolder = !session.directoryPath.isEmpty();
  if (usableFolder) {
    const ChunkFolderRepair repair = co_await _repairChunkFolder(m_database, std::move(session));
    usableFolder = repair.folder == ChunkFolderRepair::Folder::present;
    // A file that could not be repaired now may be next time: the session keeps its status.
    if (repair.failure) std::rethrow_exception(repair.failure);
  }
  if (!usableFolder) {
    co_await m_database->updateRecordingSessionStatus(sessionId, QStringLiteral("failed"),
                                                      workspaceId);
    co_return std::nullopt;
  }

  const auto chunks = co_await m_database->getCommittedChunks(sessionId, workspaceId);
  if (chunks.isEmpty()) {
    co_await m_database->updateRecordingSessionStatus(sessionId, QStringLiteral("failed"),
                                                      workspaceId);
    co_return std::nullopt;
  }
  // The row holds the recorder's nominal rate; the frames know the real one.
  const QString firstChunk = chunks.first().aacPath;
  QFuture<int> probing =
      QtConcurrent::run([firstChunk] { return sampleRateOfFirstFrame(firstChunk); });
  const int sampleRate = co_await probing;
  if (sampleRate > 0 && sampleRate != storedSampleRate) {
    co_await m_database->updateRecordingSessionSampleRate(sessionId, workspaceId, sampleRate);
  }
  RecoveredRecordingReport report;
  report.sessionId = sessionId;
  report.committedChunkCount = chunks.size();
  for (const auto& chunk : chunks) report.totalDurationMs += chunk.durationMs;
  // The session is as long as the audio that survived.
  co_await m_database->updateRecordingSessionStatus(sessionId, QStringLiteral("recoverable"),
                                                    workspaceId, report.totalDurationMs);
  co_return report;
}

QCoro::Task<QList<RecoveredRecordingReport>> RecordingRecoveryService::scanAndRecoverOnStartup(
    QString workspaceId) {
  // Built before the await: g++ 12 cannot keep QStringLiteral arrays in a coroutine frame.
  const QStringList statuses = abandonedStatuses();
  const QList<LocalRecordingSessionEntity> sessions =
      co_await m_database->listSessionsByStatuses(statuses, workspaceId);
  QList<RecoveredRecordingReport> reports;
  for (const auto& session : sessions) {
    // One session that cannot be repaired now must not keep the others from theirs.
    std::exception_ptr failure;
    try {
      // The session is passed as a copy, so its id is still there for the warning below.
      std::optional<RecoveredRecordingReport> report = co_await _recoverSession(session);
      if (report) reports.append(std::move(*report));
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) {
      qCWarning(lcRecovery).noquote()
          << "Recovering" << session.sessionId
          << "failed; it is tried again at the next start:" << errorText(failure);
    }
  }
  co_return reports;
}

QCoro::Task<QList<LocalRecordingSessionEntity>> RecordingRecoveryService::listRecoverableSessions(
    QString workspaceId) {
  const QStringList statuses{QString::fromLatin1("recoverable")};
  co_return co_await m_database->listSessionsByStatuses(statuses, workspaceId);
}

// Unlike the scan, this throws when the session is missing or has no committed chunk, and it lets
// repair errors through to the caller.
QCoro::Task<RecordingSessionSummary> RecordingRecoveryService::finalizeRecoveredSession(
    QString sessionId, QString workspaceId) {
  std::optional<LocalRecordingSessionEntity> row =
      co_await m_database->getRecordingSession(sessionId, workspaceId);
  if (!row) {
    throw StateError(QStringLiteral("Recoverable session %1 not found in workspace %2.")
                         .arg(sessionId, workspaceId));
  }
  // These two statuses mean no scan has brought the session to a result yet, so it is repaired
  // first. A "recoverable" one goes straight to its rows.
  if (row->status == QStringLiteral("recording") || row->status == QStringLiteral("interrupted")) {
    co_await _recoverSession(*row);
    // Recovery changes the stored row, so the copy read earlier is out of date. If the second read
    // finds nothing, the earlier copy serves.
    std::optional<LocalRecordingSessionEntity> again =
        co_await m_database->getRecordingSession(sessionId, workspaceId);
    if (again) row = std::move(again);
  }
  const auto chunks = co_await m_database->getCommittedChunks(sessionId, workspaceId);
  if (chunks.isEmpty()) {
    throw StateError(
        QStringLiteral("Session %1 has no valid recovered ADTS chunks.").arg(sessionId));
  }
  // Decode the gaps before the status write: a row that fails here must stay offered for
  // recovery rather than turn "completed" without its audio going anywhere.
  QList<AudioGapDto> gaps = AudioGapDto::decodeList(row->audioGapsJson);
  co_await m_database->updateRecordingSessionStatus(sessionId, QStringLiteral("completed"),
                                                    workspaceId);
  RecordingSessionSummary summary;
  summary.sessionId = row->sessionId;
  summary.title = row->title;
  summary.sourceType = row->sourceType;
  // Nothing is sorted here: the playing order promised by the summary rests on the order in which
  // getCommittedChunks returns the rows.
  for (const auto& chunk : chunks) {
    summary.chunkPaths.append(chunk.aacPath);
    summary.totalDurationMs += chunk.durationMs;
  }
  summary.gaps = std::move(gaps);
  co_return summary;
}

const Provider<RecordingRecoveryService> recordingRecoveryServiceProvider{
    "recordingRecoveryServiceProvider",
    [](ServiceRegistry& registry) {
      return std::make_shared<RecordingRecoveryService>(registry.read(localDatabaseProvider));
    },
};

}  // namespace kivo
