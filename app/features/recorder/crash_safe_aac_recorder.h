#pragma once

#include "features/recorder/audio_gap_dto.h"
#include "features/recorder/part_file.h"
#include "features/recorder/recording_session_summary.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>

namespace kivo {

class LocalKivoDatabase;

// Turns a stream of ADTS audio into numbered ~30 s chunk files, each committed to the local
// store as soon as it is sealed, so a crash loses at most about one second of audio: the
// open part file is forced to disk at least every 1000 ms of audio or of wall time, and
// recovery cuts it back to its last whole frame.
//
// Runs on the event loop and holds no locks; callers issue one operation at a time, each after
// the previous one has completed. File work is synchronous, only store writes are awaited.
class CrashSafeAacRecorder final {
public:
  static constexpr qint64 kChunkTargetDurationMs = 30000;
  static constexpr qint64 kFlushIntervalMs = 1000;
  static constexpr int kNominalSampleRate = 24000;
  static constexpr int kNominalBitrateKbps = 64;

  // `baseDirectory` holds one rec_<µs> folder per session; created when missing.
  CrashSafeAacRecorder(std::shared_ptr<LocalKivoDatabase> database, QString baseDirectory);
  ~CrashSafeAacRecorder();
  CrashSafeAacRecorder(const CrashSafeAacRecorder&) = delete;
  CrashSafeAacRecorder& operator=(const CrashSafeAacRecorder&) = delete;

  // appDataDir()/recordings: sessions outlive reboots, unlike the temporary directory.
  [[nodiscard]] static QString defaultBaseDirectory();

  // "chunk_0003.aac.part" for 3; five digits and more stay unpadded.
  [[nodiscard]] static QString _chunkBaseName(qint64 chunkIndex);

  // Returns the new session identifier ("rec_" + start time in µs).
  QCoro::Task<QString> startSession(QString sourceType, QString title, QString workspaceId);
  // `durationMs` is the audio the bytes carry, computed by the caller from the PCM it encoded.
  QCoro::Task<void> appendAdtsData(QByteArray bytes, qint64 durationMs);
  QCoro::Task<void> flushActivePart();
  QCoro::Task<void> onAudioInterruptionBegan(qint64 positionMs, QString reason);
  QCoro::Task<void> onAudioInterruptionEnded(qint64 positionMs);
  QCoro::Task<RecordingSessionSummary> stopSession();

  [[nodiscard]] QList<AudioGapDto> audioGaps() const { return m_gaps; }
  [[nodiscard]] bool isActive() const { return m_active; }
  [[nodiscard]] bool isInterrupted() const { return m_interrupted; }
  [[nodiscard]] const QString& activeSessionId() const { return m_sessionId; }
  [[nodiscard]] const QString& baseDirectory() const { return m_baseDirectory; }
  [[nodiscard]] qint64 currentChunkIndex() const { return m_chunkIndex; }
  [[nodiscard]] qint64 totalRecordedMs() const { return m_totalRecordedMs; }
  [[nodiscard]] QString activePartPath() const { return m_part.path(); }
  // How often the part file has been forced to disk since construction.
  [[nodiscard]] qint64 flushCount() const { return m_flushCount; }

  // Milliseconds of a monotonic wall clock; tests replace it to drive the time-based flush.
  void setClockForTesting(std::function<qint64()> nowMs);

private:
  void _openNextPartFile();
  void _flush();
  QCoro::Task<void> _sealCurrentChunk();
  QCoro::Task<void> _sealAndAdvance();
  void _becomeIdle();
  void _closeOpenGap(qint64 endPosition);
  [[nodiscard]] qint64 _nowMs() const;

  std::shared_ptr<LocalKivoDatabase> m_database;
  QString m_baseDirectory;
  std::function<qint64()> m_clock;

  QString m_sessionId;
  QString m_workspaceId;
  QString m_title;
  QString m_sourceType;
  QString m_sessionDirectory;

  qint64 m_chunkIndex = 0;
  PartFile m_part;
  qint64 m_chunkDurationMs = 0;
  qint64 m_chunkBytes = 0;
  qint64 m_chunkFrames = 0;
  qint64 m_unflushedMs = 0;
  qint64 m_lastFlushMs = 0;
  qint64 m_totalRecordedMs = 0;
  qint64 m_flushCount = 0;

  bool m_active = false;
  bool m_interrupted = false;
  std::optional<qint64> m_interruptionStartMs;
  std::optional<QString> m_interruptionReason;
  QList<AudioGapDto> m_gaps;
  // A chunk of this session could not be sealed; stop commits it from disk.
  bool m_sealFailed = false;
};

}  // namespace kivo
