/*
 * Writes a live AAC stream into a series of chunk files so that a crash costs little more than the
 * audio since the last flush. startSession creates the folder and the session row and opens a part
 * file; appendAdtsData fills it, flushes it at intervals and, once it is long enough, has it
 * sealed: synced, closed, renamed and committed as a row. An interruption seals early and keeps
 * the recorder without a part file until it ends. stopSession seals the rest, retries failed
 * chunks through RecordingRecoveryService and builds the summary from the committed rows.
 */
#include "features/recorder/crash_safe_aac_recorder.h"

#include "core/database/local_kivo_database.h"
#include "core/database/now_iso.h"
#include "core/errors/error_text.h"
#include "core/errors/kivo_error.h"
#include "core/paths/app_paths.h"
#include "core/paths/private_files.h"
#include "features/recorder/adts_frame_parser.h"
#include "features/recorder/recording_recovery_service.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLoggingCategory>

#include <chrono>
#include <exception>

namespace kivo {

namespace {

Q_LOGGING_CATEGORY(lcRecorder, "kivo.recorder", QtInfoMsg)

qint64 monotonicMs() {
  // Starts on the first call and is shared by later ones. It measures elapsed time, so setting the
  // system clock does not disturb the flush interval.
  static const QElapsedTimer clock = [] {
    QElapsedTimer t;
    t.start();
    return t;
  }();
  return clock.elapsed();
}

// Recordings are the user's alone: every folder on the way is 0700.
void makeDirectory(const QString& path) { paths::ensurePrivateDirectory(path); }

}  // namespace

CrashSafeAacRecorder::CrashSafeAacRecorder(std::shared_ptr<LocalKivoDatabase> database,
                                           QString baseDirectory)
    : m_database(std::move(database)), m_baseDirectory(std::move(baseDirectory)) {}

CrashSafeAacRecorder::~CrashSafeAacRecorder() = default;

QString CrashSafeAacRecorder::defaultBaseDirectory() {
  return paths::appDataDir() + QStringLiteral("/recordings");
}

// Index 7 gives chunk_0007.aac.part. Sealing cuts the last five characters off this name, so the
// suffix must stay ".part".
QString CrashSafeAacRecorder::_chunkBaseName(qint64 chunkIndex) {
  return QStringLiteral("chunk_%1.aac.part").arg(chunkIndex, 4, 10, QLatin1Char('0'));
}

void CrashSafeAacRecorder::setClockForTesting(std::function<qint64()> nowMs) {
  m_clock = std::move(nowMs);
}

qint64 CrashSafeAacRecorder::_nowMs() const { return m_clock ? m_clock() : monotonicMs(); }

QCoro::Task<QString> CrashSafeAacRecorder::startSession(QString sourceType, QString title,
                                                        QString workspaceId) {
  if (m_active) {
    throw StateError(QStringLiteral("A recording session is already active: ") + m_sessionId);
  }
  qint64 startUs = std::chrono::duration_cast<std::chrono::microseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  makeDirectory(m_baseDirectory);
  // Two sessions started within one microsecond must not share a folder: the second would
  // overwrite the first one's part file.
  QString sessionId;
  QString directory;
  for (;; ++startUs) {
    sessionId = QStringLiteral("rec_%1").arg(startUs);
    directory = m_baseDirectory + QLatin1Char('/') + sessionId;
    if (!QFileInfo::exists(directory)) break;
  }
  makeDirectory(directory);
  // Makes the new folder's entry in its parent durable before a row refers to it.
  fs_durable::syncDirectory(m_baseDirectory);

  LocalRecordingSessionEntity row;
  row.sessionId = sessionId;
  row.workspaceId = workspaceId;
  row.title = title;
  row.sourceType = sourceType;
  row.status = QStringLiteral("recording");
  row.directoryPath = directory;
  row.sampleRate = kNominalSampleRate;
  row.bitrateKbps = kNominalBitrateKbps;
  row.totalRecordedMs = 0;
  row.audioGapsJson = QStringLiteral("[]");
  // Formatted from the same microseconds as the session id, so both name one instant even when the
  // loop stepped past a taken folder.
  row.createdAt = formatIsoUtc(startUs);
  row.updatedAt = row.createdAt;
  co_await m_database->createRecordingSession(std::move(row));

  // Members are set only after the row is stored: if the insert throws, the recorder is still idle
  // and another start is possible.
  m_sessionId = sessionId;
  m_workspaceId = workspaceId;
  m_title = title;
  m_sourceType = sourceType;
  m_sessionDirectory = directory;
  m_chunkIndex = 0;
  m_totalRecordedMs = 0;
  m_active = true;
  m_interrupted = false;
  m_interruptionStartMs.reset();
  m_interruptionReason.reset();
  m_gaps.clear();
  m_sealFailed = false;

  _openNextPartFile();
  co_return sessionId;
}

// Expects m_chunkIndex to point at an unused index already. It resets the counters of the chunk
// but not m_totalRecordedMs, which runs through the whole session.
void CrashSafeAacRecorder::_openNextPartFile() {
  if (m_sessionDirectory.isEmpty()) {
    throw StateError(QStringLiteral("Session directory is not initialized."));
  }
  m_part.open(m_sessionDirectory + QLatin1Char('/') + _chunkBaseName(m_chunkIndex));
  // The new file's name must survive a power loss too, or its flushed audio is unreachable.
  fs_durable::syncDirectory(m_sessionDirectory);
  m_chunkDurationMs = 0;
  m_chunkBytes = 0;
  m_chunkFrames = 0;
  m_unflushedMs = 0;
  m_lastFlushMs = _nowMs();
}

QCoro::Task<void> CrashSafeAacRecorder::appendAdtsData(QByteArray bytes, qint64 durationMs) {
  if (!m_active || m_interrupted || !m_part.isOpen()) {
    throw StateError(QStringLiteral("Recorder is not actively capturing audio."));
  }
  if (bytes.isEmpty()) co_return;

  // Only the frame count of the scan is used; the durations below are the caller's.
  const AdtsScanResult scan = AdtsFrameParser::scanValidAdtsBytes(bytes, 24000);
  // Everything is written, ADTS or not: recovery and the remuxer go by the frame scan.
  m_part.write(bytes.constData(), bytes.size());
  m_chunkBytes += bytes.size();
  m_chunkFrames += scan.frameCount;
  m_chunkDurationMs += durationMs;
  m_totalRecordedMs += durationMs;
  m_unflushedMs += durationMs;

  // Either enough recorded audio or enough elapsed time triggers a flush, so pieces that report
  // little or no duration still reach the disk. Both are checked on an append only; nothing
  // flushes by itself while no data arrives.
  if (m_unflushedMs >= kFlushIntervalMs || _nowMs() - m_lastFlushMs >= kFlushIntervalMs) {
    _flush();
  }
  // Checked after the write, so a chunk ends where an append ends and can exceed the target by
  // part of one piece.
  if (m_chunkDurationMs >= kChunkTargetDurationMs) {
    co_await _sealAndAdvance();
    _openNextPartFile();
  }
}

QCoro::Task<void> CrashSafeAacRecorder::_sealAndAdvance() {
  std::exception_ptr failure;
  try {
    co_await _sealCurrentChunk();
  } catch (...) {
    failure = std::current_exception();
  }
  // The next index even after a failure: the failed chunk's audio is still on disk under its
  // own index (a part file, or a sealed file without a row), and the next part file must never
  // be opened over it. The recording goes on; stop commits that chunk or leaves the session
  // to recovery.
  ++m_chunkIndex;
  if (failure) {
    m_sealFailed = true;
    // The index has already moved on, so the failed chunk is the one before it. The failure is
    // logged and not rethrown, which lets the append or interruption that caused the seal go on.
    qCWarning(lcRecorder).noquote() << "Sealing chunk" << (m_chunkIndex - 1) << "of"
                                    << m_sessionId << "failed; its audio stays on disk:"
                                    << errorText(failure);
  }
}

void CrashSafeAacRecorder::_flush() {
  if (!m_part.isOpen()) return;
  // If this throws, the two values below keep their old state and the next append tries to flush
  // again.
  m_part.sync();
  ++m_flushCount;
  m_unflushedMs = 0;
  m_lastFlushMs = _nowMs();
}

QCoro::Task<void> CrashSafeAacRecorder::flushActivePart() {
  _flush();
  co_return;
}

QCoro::Task<void> CrashSafeAacRecorder::_sealCurrentChunk() {
  // Also the normal way out when a session is stopped during an interruption: the part file was
  // sealed when the interruption began, and nothing is open.
  if (!m_part.isOpen() || m_part.path().isEmpty() || m_sessionId.isEmpty() ||
      m_workspaceId.isEmpty() || m_sessionDirectory.isEmpty()) {
    co_return;
  }
  const QString partPath = m_part.path();
  _flush();
  // Forget the handle before anything can fail, so an append in the commit window (or after
  // a failed seal) is refused instead of writing into a closed or renamed file.
  PartFile closing = std::move(m_part);
  // Taken over into locals and zeroed before the commit suspends, so the row describes exactly the
  // closed file.
  const qint64 bytes = m_chunkBytes;
  const qint64 frames = m_chunkFrames;
  qint64 durationMs = m_chunkDurationMs;
  m_chunkBytes = 0;
  m_chunkFrames = 0;
  m_chunkDurationMs = 0;
  closing.close();

  if (bytes > 0 && QFileInfo::exists(partPath)) {
    QString sealedName = _chunkBaseName(m_chunkIndex);
    sealedName.chop(5);  // ".part"
    const QString sealedPath = m_sessionDirectory + QLatin1Char('/') + sealedName;
    // The order matters: the audio was flushed above, then the file gets its final name, then the
    // folder is synced, and only then is the row committed. A crash at any step leaves a file
    // without a row, which recovery can pick up, not a row without its file.
    fs_durable::renameReplacing(partPath, sealedPath);
    fs_durable::syncDirectory(m_sessionDirectory);
    // When the caller's durations add up to less than 1 ms, the length is derived from the frame
    // count, or is 0 without frames.
    if (durationMs < 1) {
      durationMs = frames > 0 ? AdtsFrameParser::durationMsFor(frames, 24000) : 0;
    }
    LocalRecordingChunkEntity chunk;
    chunk.id = m_sessionId + QLatin1Char('_') + QString::number(m_chunkIndex);
    chunk.sessionId = m_sessionId;
    chunk.workspaceId = m_workspaceId;
    chunk.chunkIndex = m_chunkIndex;
    chunk.aacPath = sealedPath;
    chunk.durationMs = durationMs;
    chunk.byteLength = bytes;
    chunk.frameCount = frames;
    chunk.isCommitted = true;
    chunk.createdAt = nowIso();
    co_await m_database->commitRecordingChunk(std::move(chunk));
    co_return;
  }
  // A part file that received no bytes gets no row and is removed.
  QFile::remove(partPath);
}

QCoro::Task<void> CrashSafeAacRecorder::onAudioInterruptionBegan(qint64 positionMs,
                                                                 QString reason) {
  // A second begin during an open interruption is ignored, so the first position and reason stand.
  if (!m_active || m_interrupted) co_return;
  // Set before the seal suspends, so appends are refused from here on.
  m_interrupted = true;
  m_interruptionStartMs = positionMs;
  m_interruptionReason = reason;
  // The gap is stored at once with both ends equal, so it is on record even if the end of the
  // interruption is never reported; _closeOpenGap fills in the real end.
  m_gaps.append(AudioGapDto{positionMs, positionMs, reason});
  co_await _sealAndAdvance();
  co_await m_database->updateRecordingSessionStatus(m_sessionId, QStringLiteral("interrupted"),
                                                    m_workspaceId, m_totalRecordedMs,
                                                    AudioGapDto::encodeList(m_gaps));
}

void CrashSafeAacRecorder::_closeOpenGap(qint64 endPosition) {
  const qint64 start = m_interruptionStartMs.value_or(endPosition);
  // An end before the start is raised to it: start 5000 and end 4200 give a gap from 5000 to 5000,
  // not a negative one.
  const qint64 end = std::max(endPosition, start);
  if (!m_gaps.isEmpty()) {
    const AudioGapDto last = m_gaps.last();
    m_gaps.last() = AudioGapDto{last.startMs, std::max(end, last.startMs), last.reason};
  } else {
    m_gaps.append(
        AudioGapDto{start, end, m_interruptionReason.value_or(QStringLiteral("os_interruption"))});
  }
  m_interrupted = false;
  m_interruptionStartMs.reset();
  m_interruptionReason.reset();
}

QCoro::Task<void> CrashSafeAacRecorder::onAudioInterruptionEnded(qint64 positionMs) {
  if (!m_active || !m_interrupted) co_return;
  _closeOpenGap(positionMs);
  co_await m_database->updateRecordingSessionStatus(m_sessionId, QStringLiteral("recording"),
                                                    m_workspaceId, m_totalRecordedMs,
                                                    AudioGapDto::encodeList(m_gaps));
  // The seal at the start of the interruption already advanced the index, so this opens a new file
  // and not the one before the gap.
  _openNextPartFile();
}

QCoro::Task<RecordingSessionSummary> CrashSafeAacRecorder::stopSession() {
  if (!m_active) throw StateError(QStringLiteral("No active recording session to stop."));
  if (m_interrupted && m_interruptionStartMs) {
    // No end was reported, so the gap ends at the recorded total, or at its own start if that is
    // later: start 5000 with 4800 recorded gives 5000.
    _closeOpenGap(std::max(m_totalRecordedMs, *m_interruptionStartMs));
  }
  // C++ does not allow co_await inside a catch block, so failures are noted there and handled
  // after it.
  std::exception_ptr failure;
  try {
    co_await _sealCurrentChunk();
  } catch (...) {
    // Joins failures of earlier seals in this session, since one pass over the folder below deals
    // with them together.
    m_sealFailed = true;
  }
  if (m_sealFailed) {
    // A chunk whose seal failed is still on disk without a row. Commit it now, so the summary
    // carries all of the audio; if that fails too, the session must not turn "completed"
    // without it: it keeps its status ("recording" or "interrupted"), the recorder lets go of
    // it, and the startup scan of recovery repairs and offers it.
    LocalRecordingSessionEntity session;
    session.sessionId = m_sessionId;
    session.workspaceId = m_workspaceId;
    session.directoryPath = m_sessionDirectory;
    session.sampleRate = kNominalSampleRate;
    try {
      co_await RecordingRecoveryService::commitChunkFiles(m_database, std::move(session));
    } catch (...) {
      failure = std::current_exception();
    }
  }
  if (failure) {
    qCWarning(lcRecorder).noquote() << "Stopping" << m_sessionId
                                    << "left a chunk for recovery:" << errorText(failure);
    // Done before the rethrow, so the caller can start a new session although this one stays
    // unfinished.
    _becomeIdle();
    std::rethrow_exception(failure);
  }
  const QString sessionId = m_sessionId;
  const QString workspaceId = m_workspaceId;
  const QString title = m_title;
  const QString sourceType = m_sourceType;
  const qint64 total = m_totalRecordedMs;
  const QList<AudioGapDto> gaps = m_gaps;
  co_await m_database->updateRecordingSessionStatus(sessionId, QStringLiteral("completed"),
                                                    workspaceId, total,
                                                    AudioGapDto::encodeList(gaps));
  const QList<LocalRecordingChunkEntity> chunks =
      co_await m_database->getCommittedChunks(sessionId, workspaceId);
  RecordingSessionSummary summary;
  summary.sessionId = sessionId;
  summary.title = title;
  summary.sourceType = sourceType;
  qint64 summed = 0;
  for (const auto& chunk : chunks) {
    summary.chunkPaths.append(chunk.aacPath);
    summed += chunk.durationMs;
  }
  // The committed rows take precedence over the running total, as they describe the files in the
  // summary: chunks of 30000 and 12500 give 42500. Without any duration in the rows the running
  // total is used.
  summary.totalDurationMs = summed >= 1 ? summed : total;
  summary.gaps = gaps;

  _becomeIdle();
  co_return summary;
}

// Clears what identifies the session. The gaps, the chunk index, the total and the failed-seal
// flag keep their values until startSession resets them.
void CrashSafeAacRecorder::_becomeIdle() {
  m_active = false;
  m_interrupted = false;
  m_sessionId.clear();
  m_workspaceId.clear();
  m_title.clear();
  m_sourceType.clear();
  m_sessionDirectory.clear();
}

}  // namespace kivo
