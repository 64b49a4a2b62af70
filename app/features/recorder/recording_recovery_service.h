#pragma once

#include "core/models/local_entities.h"
#include "features/recorder/chunk_folder_repair.h"
#include "features/recorder/recording_session_summary.h"

#include <QList>
#include <QRegularExpression>
#include <QString>

#include <QCoroTask>

#include <memory>

namespace kivo {

class LocalKivoDatabase;

// A session the startup scan left recoverable.
struct RecoveredRecordingReport {
  QString sessionId;
  qint64 committedChunkCount = 0;
  qint64 totalDurationMs = 0;
};

// Repairs recordings whose app ended without stopping them: every chunk file is checked with
// the ADTS scanner, a part file is cut back to its last whole frame and sealed, valid chunks
// without a row are committed, and the session becomes "recoverable" (or "failed" when nothing
// usable is left). Damaged chunks keep every frame the scanner can resynchronise to; what is
// not audio is moved aside, never deleted. Must run only while no recorder of this process
// writes into the sessions.
class RecordingRecoveryService final {
public:
  explicit RecordingRecoveryService(std::shared_ptr<LocalKivoDatabase> database);

  // ^chunk_(\d+)\.aac(\.part)?$ against a file's base name.
  static const QRegularExpression _chunkIndexPattern;

  QCoro::Task<QList<RecoveredRecordingReport>> scanAndRecoverOnStartup(QString workspaceId);
  QCoro::Task<QList<LocalRecordingSessionEntity>> listRecoverableSessions(QString workspaceId);
  QCoro::Task<RecordingSessionSummary> finalizeRecoveredSession(QString sessionId,
                                                                QString workspaceId);

  // Commits every chunk file in the session's folder that has no row yet, each repaired first
  // (ChunkFolderRepairer: cut back to whole frames, damage moved aside, part files sealed).
  // The files are worked on off the calling thread. The recorder also runs it at stop after
  // a seal failed mid-recording, so that chunk's audio is part of the recording it hands on.
  // Throws the first file failure after every other file was handled.
  static QCoro::Task<void> commitChunkFiles(std::shared_ptr<LocalKivoDatabase> database,
                                            LocalRecordingSessionEntity session);

private:
  struct RepairOutcome {
    ChunkFolderRepair repair;
    std::exception_ptr error;
  };
  static QCoro::Task<ChunkFolderRepair> _repairChunkFolder(
      std::shared_ptr<LocalKivoDatabase> database, LocalRecordingSessionEntity session);
  QCoro::Task<std::optional<RecoveredRecordingReport>> _recoverSession(
      LocalRecordingSessionEntity session);

  std::shared_ptr<LocalKivoDatabase> m_database;
};

}  // namespace kivo
