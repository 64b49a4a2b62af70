#pragma once

#include "features/recorder/recording_finisher.h"

#include <QString>

#include <QCoroTask>

#include <memory>
#include <optional>

namespace kivo {

class BinaryMessenger;
class CrashSafeAacRecorder;
class DesktopAudioLoopbackService;
class LocalKivoDatabase;

// The microphone recording live mode falls back to when no live token can be had: a
// crash-safe session of its own with a capture service of its own, which ends the way a
// recorder-sheet recording ends (trimmed, packed and handed to the sync engine), so it
// becomes a note.
//
// Held by shared_ptr, and every operation keeps its own reference: the recording outlives
// the screen that started it until its stop or release is done. Operations run one at a
// time; abandon() may come at any moment (the screen went away) and takes effect as soon as
// a start still on its way has resumed.
class LiveFallbackRecording final {
public:
  static inline const QString kTitle = QStringLiteral("Live Fallback Recording");
  static inline const QString kSourceType = QStringLiteral("mic");

  enum class Phase { idle, starting, recording, stopping, finished, released };

  // `baseDirectory` holds the session folders; empty means the recorder's default in the
  // application data directory.
  LiveFallbackRecording(std::shared_ptr<LocalKivoDatabase> database,
                        std::shared_ptr<BinaryMessenger> messenger,
                        RecordingFinishServices services, QString workspaceId,
                        QString baseDirectory = {});
  ~LiveFallbackRecording();
  LiveFallbackRecording(const LiveFallbackRecording&) = delete;
  LiveFallbackRecording& operator=(const LiveFallbackRecording&) = delete;

  [[nodiscard]] Phase phase() const { return m_phase; }
  [[nodiscard]] bool isAbandoned() const { return m_abandoned; }
  [[nodiscard]] QString baseDirectory() const;
  [[nodiscard]] const std::optional<QString>& sessionId() const { return m_sessionId; }
  [[nodiscard]] CrashSafeAacRecorder* recorder() const { return m_recorder.get(); }
  [[nodiscard]] DesktopAudioLoopbackService* captureService() const { return m_service.get(); }

  // Starts the session and the microphone. A failure releases what was opened (the session
  // is kept for recovery) and propagates. When abandoned meanwhile, releases everything
  // once the step on its way returns, and returns normally.
  static QCoro::Task<void> start(std::shared_ptr<LiveFallbackRecording> self);
  // The user's stop: stops the microphone, writes what it still sent, seals the session and
  // takes it down the finishing road. Throws StateError unless recording. A failure before
  // the recording is packed leaves the session "recoverable"; one after it arrives as
  // SyncDeferredError (the note is owed to the sync scheduler). None when no audio reached
  // the session (stopped before the microphone sent any): the session is marked "failed",
  // as recovery marks a session without chunks, and no note is made.
  static QCoro::Task<std::optional<FinishedRecording>> stopAndFinish(
      std::shared_ptr<LiveFallbackRecording> self);
  // The screen went away: stops the microphone and the session without finishing it and
  // marks it "recoverable", so the home offers it again. A stop already running is left to
  // finish (the recording becomes a note); a start on its way is released once it resumes.
  // Idempotent.
  static QCoro::Task<void> abandon(std::shared_ptr<LiveFallbackRecording> self);

private:
  QCoro::Task<void> _release();

  std::shared_ptr<LocalKivoDatabase> m_database;
  std::shared_ptr<BinaryMessenger> m_messenger;
  RecordingFinishServices m_services;
  QString m_workspaceId;
  std::unique_ptr<CrashSafeAacRecorder> m_recorder;
  // Declared after the recorder so it is destroyed first: its queue points at the recorder.
  std::unique_ptr<DesktopAudioLoopbackService> m_service;
  std::optional<QString> m_sessionId;
  Phase m_phase = Phase::idle;
  bool m_abandoned = false;
};

}  // namespace kivo
