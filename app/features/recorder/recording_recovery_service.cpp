#include "features/recorder/recording_recovery_service.h"

#include "core/database/local_kivo_database.h"
#include "core/database/now_iso.h"
#include "core/errors/kivo_error.h"
#include "core/providers/core_providers.h"
#include "features/recorder/adts_frame_parser.h"
#include "features/recorder/part_file.h"
#include "features/recorder/recorder_providers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <set>

namespace kivo {

namespace {

QByteArray readWholeFile(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    throw FileSystemException(QStringLiteral("Cannot read"), path, file.errorString());
  }
  QByteArray bytes = file.readAll();
  if (file.error() != QFileDevice::NoError) {
    throw FileSystemException(QStringLiteral("Cannot read"), path, file.errorString());
  }
  return bytes;
}

QStringList abandonedStatuses() {
  return {QStringLiteral("recording"), QStringLiteral("interrupted"),
          QStringLiteral("recoverable")};
}

}  // namespace

const QRegularExpression RecordingRecoveryService::_chunkIndexPattern{
    QStringLiteral("^chunk_(\\d+)\\.aac(\\.part)?$")};

RecordingRecoveryService::RecordingRecoveryService(std::shared_ptr<LocalKivoDatabase> database)
    : m_database(std::move(database)) {}

QCoro::Task<void> RecordingRecoveryService::commitChunkFiles(
    std::shared_ptr<LocalKivoDatabase> database, LocalRecordingSessionEntity session) {
  const QString& sessionId = session.sessionId;
  const QString& workspaceId = session.workspaceId;
  const QDir directory(session.directoryPath);

  std::set<qint64> committed;
  {
    const auto chunks = co_await database->getCommittedChunks(sessionId, workspaceId);
    for (const auto& chunk : chunks) committed.insert(chunk.chunkIndex);
  }

  // A directory that exists but cannot be listed is an error, not an empty session.
  if (!QFileInfo(session.directoryPath).isReadable()) {
    throw FileSystemException(QStringLiteral("Cannot list"), session.directoryPath,
                              QStringLiteral("Permission denied"));
  }
  QStringList files;
  for (const QFileInfo& entry :
       directory.entryInfoList(QDir::Files | QDir::Hidden | QDir::System, QDir::NoSort)) {
    files.append(entry.absoluteFilePath());
  }
  std::sort(files.begin(), files.end());

  const int fallbackRate = static_cast<int>(session.sampleRate);
  for (const QString& path : files) {
    const QString baseName = QFileInfo(path).fileName();
    const QRegularExpressionMatch match = _chunkIndexPattern.match(baseName);
    if (!match.hasMatch()) continue;
    bool ok = false;
    const qint64 index = match.captured(1).toLongLong(&ok);
    if (!ok) continue;

    LocalRecordingChunkEntity chunk;
    if (baseName.endsWith(QStringLiteral(".aac.part"))) {
      const QByteArray bytes = readWholeFile(path);
      const AdtsScanResult scan = AdtsFrameParser::scanValidAdtsBytes(bytes, fallbackRate);
      if (scan.validByteLength < 1 || scan.frameCount == 0) {
        if (!QFile::remove(path) && QFileInfo::exists(path)) {
          throw FileSystemException(QStringLiteral("Cannot delete"), path,
                                    QStringLiteral("remove failed"));
        }
        continue;
      }
      if (scan.discardedTail > 0) fs_durable::truncateFile(path, scan.validByteLength);
      const QString sealedPath = directory.absoluteFilePath(
          QStringLiteral("chunk_%1.aac").arg(index, 4, 10, QLatin1Char('0')));
      fs_durable::renameReplacing(path, sealedPath);
      fs_durable::syncDirectory(directory.absolutePath());
      chunk.aacPath = sealedPath;
      chunk.durationMs = scan.durationMs;
      chunk.byteLength = scan.validByteLength;
      chunk.frameCount = scan.frameCount;
    } else {
      if (committed.count(index) > 0) continue;
      const QByteArray bytes = readWholeFile(path);
      const AdtsScanResult scan = AdtsFrameParser::scanValidAdtsBytes(bytes, fallbackRate);
      if (scan.frameCount == 0) continue;
      chunk.aacPath = path;
      chunk.durationMs = scan.durationMs;
      chunk.byteLength = scan.validByteLength;
      chunk.frameCount = scan.frameCount;
    }
    chunk.id = sessionId + QLatin1Char('_') + QString::number(index);
    chunk.sessionId = sessionId;
    chunk.workspaceId = workspaceId;
    chunk.chunkIndex = index;
    chunk.isCommitted = true;
    chunk.createdAt = nowIso();
    co_await database->commitRecordingChunk(std::move(chunk));
    committed.insert(index);
  }
}

QCoro::Task<std::optional<RecoveredRecordingReport>> RecordingRecoveryService::_recoverSession(
    LocalRecordingSessionEntity session) {
  const QString sessionId = session.sessionId;
  const QString workspaceId = session.workspaceId;
  if (session.directoryPath.isEmpty() || !QDir(session.directoryPath).exists()) {
    co_await m_database->updateRecordingSessionStatus(sessionId, QStringLiteral("failed"),
                                                      workspaceId);
    co_return std::nullopt;
  }
  co_await commitChunkFiles(m_database, std::move(session));

  const auto chunks = co_await m_database->getCommittedChunks(sessionId, workspaceId);
  if (chunks.isEmpty()) {
    co_await m_database->updateRecordingSessionStatus(sessionId, QStringLiteral("failed"),
                                                      workspaceId);
    co_return std::nullopt;
  }
  co_await m_database->updateRecordingSessionStatus(sessionId, QStringLiteral("recoverable"),
                                                    workspaceId);
  RecoveredRecordingReport report;
  report.sessionId = sessionId;
  report.committedChunkCount = chunks.size();
  for (const auto& chunk : chunks) report.totalDurationMs += chunk.durationMs;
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
    std::optional<RecoveredRecordingReport> report = co_await _recoverSession(session);
    if (report) reports.append(std::move(*report));
  }
  co_return reports;
}

QCoro::Task<QList<LocalRecordingSessionEntity>> RecordingRecoveryService::listRecoverableSessions(
    QString workspaceId) {
  const QStringList statuses{QString::fromLatin1("recoverable")};
  co_return co_await m_database->listSessionsByStatuses(statuses, workspaceId);
}

QCoro::Task<RecordingSessionSummary> RecordingRecoveryService::finalizeRecoveredSession(
    QString sessionId, QString workspaceId) {
  std::optional<LocalRecordingSessionEntity> row =
      co_await m_database->getRecordingSession(sessionId, workspaceId);
  if (!row) {
    throw StateError(QStringLiteral("Recoverable session %1 not found in workspace %2.")
                         .arg(sessionId, workspaceId));
  }
  if (row->status == QStringLiteral("recording") || row->status == QStringLiteral("interrupted")) {
    co_await _recoverSession(*row);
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
