#include "features/settings/live_mode/live_fallback_recording.h"

#include "core/database/local_kivo_database.h"
#include "core/errors/error_text.h"
#include "core/errors/kivo_error.h"
#include "features/recorder/crash_safe_aac_recorder.h"
#include "features/recorder/desktop_audio_loopback_service.h"
#include "features/settings/live_mode/live_mode_logging.h"

#include <exception>

namespace kivo {

namespace {

const QString kRecoverable = QStringLiteral("recoverable");

}  // namespace

LiveFallbackRecording::LiveFallbackRecording(std::shared_ptr<LocalKivoDatabase> database,
                                             std::shared_ptr<BinaryMessenger> messenger,
                                             RecordingFinishServices services,
                                             QString workspaceId, QString baseDirectory)
    : m_database(std::move(database)),
      m_messenger(std::move(messenger)),
      m_services(std::move(services)),
      m_workspaceId(std::move(workspaceId)),
      m_recorder(std::make_unique<CrashSafeAacRecorder>(
          m_database, baseDirectory.isEmpty() ? CrashSafeAacRecorder::defaultBaseDirectory()
                                              : baseDirectory)),
      m_service(std::make_unique<DesktopAudioLoopbackService>(m_messenger.get())) {}

LiveFallbackRecording::~LiveFallbackRecording() = default;

QString LiveFallbackRecording::baseDirectory() const {
  return m_recorder->baseDirectory();
}

QCoro::Task<void> LiveFallbackRecording::start(std::shared_ptr<LiveFallbackRecording> self) {
  if (self->m_phase != Phase::idle || self->m_abandoned) {
    throw StateError(QStringLiteral("Rekaman fallback sudah dimulai."));
  }
  self->m_phase = Phase::starting;
  std::exception_ptr failure;
  try {
    auto session = self->m_recorder->startSession(kSourceType, kTitle, self->m_workspaceId);
    self->m_sessionId = co_await session;
    if (!self->m_abandoned) {
      auto microphone = self->m_service->startMicrophoneCapture(self->m_recorder.get());
      co_await microphone;
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure || self->m_abandoned) {
    // Whatever was opened is closed again; a session already on disk is kept for recovery.
    auto release = self->_release();
    co_await release;
    if (failure) std::rethrow_exception(failure);
    co_return;
  }
  self->m_phase = Phase::recording;
}

QCoro::Task<std::optional<FinishedRecording>> LiveFallbackRecording::stopAndFinish(
    std::shared_ptr<LiveFallbackRecording> self) {
  if (self->m_phase != Phase::recording) {
    throw StateError(QStringLiteral("Tidak ada rekaman fallback yang sedang berjalan."));
  }
  self->m_phase = Phase::stopping;
  DesktopAudioLoopbackService* service = self->m_service.get();
  std::optional<RecordingFinishRequest> request;
  bool empty = false;
  std::exception_ptr failure;
  try {
    // The host sends the microphone's last block ahead of its answer, so the frames are let
    // go only after it (stopMicrophoneCapture detaches them then); detaching first would cut
    // off the recording's last moments.
    auto stopMicrophone = service->stopMicrophoneCapture();
    co_await stopMicrophone;
    service->detachNativeFrames();
    auto drained = service->waitUntilIdle();
    co_await drained;
    auto stopSession = self->m_recorder->stopSession();
    const RecordingSessionSummary summary = co_await stopSession;
    if (summary.chunkPaths.isEmpty()) {
      empty = true;
      auto mark = self->m_database->updateRecordingSessionStatus(
          summary.sessionId, QStringLiteral("failed"), self->m_workspaceId);
      co_await mark;
    } else {
      request = RecordingFinishRequest::forSession(summary, self->m_workspaceId);
      request->sourceType = NoteSourceType::mic;
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    // The session may still be open; released, it is kept for recovery.
    auto release = self->_release();
    co_await release;
    std::rethrow_exception(failure);
  }
  if (empty) {
    self->m_phase = Phase::finished;
    co_return std::nullopt;
  }

  try {
    auto road = finishRecording(self->m_services, std::move(*request));
    FinishedRecording finished = co_await road;
    self->m_phase = Phase::finished;
    co_return finished;
  } catch (const SyncDeferredError&) {
    // Packed and owed to the server: the scheduler makes it a note.
    self->m_phase = Phase::finished;
    throw;
  } catch (...) {
    failure = std::current_exception();
  }
  self->m_phase = Phase::finished;
  // The recorder called the session "completed", which recovery never offers; without this
  // the audio would sit on disk with no way back to it.
  if (self->m_sessionId) {
    try {
      auto mark = self->m_database->updateRecordingSessionStatus(*self->m_sessionId, kRecoverable,
                                                                 self->m_workspaceId);
      co_await mark;
    } catch (...) {
      qCWarning(lcLiveMode) << "Could not mark fallback session" << *self->m_sessionId
                            << "recoverable:" << errorText(std::current_exception());
    }
  }
  std::rethrow_exception(failure);
}

QCoro::Task<void> LiveFallbackRecording::abandon(std::shared_ptr<LiveFallbackRecording> self) {
  if (self->m_abandoned) co_return;
  self->m_abandoned = true;
  // Only a recording that runs is released here: a start on its way releases itself when it
  // resumes, a stop goes on to make the note, and what is finished has nothing left open.
  if (self->m_phase != Phase::recording) co_return;
  auto release = self->_release();
  co_await release;
}

QCoro::Task<void> LiveFallbackRecording::_release() {
  m_phase = Phase::stopping;
  m_service->detachNativeFrames();
  try {
    auto stopMicrophone = m_service->stopMicrophoneCapture();
    co_await stopMicrophone;
  } catch (...) {
    qCWarning(lcLiveMode) << "Stopping the fallback microphone failed:"
                          << errorText(std::current_exception());
  }
  try {
    auto drained = m_service->waitUntilIdle();
    co_await drained;
  } catch (...) {
    qCWarning(lcLiveMode) << "Waiting for the fallback capture queue failed:"
                          << errorText(std::current_exception());
  }
  if (m_recorder->isActive()) {
    const QString sessionId = m_recorder->activeSessionId();
    try {
      auto stop = m_recorder->stopSession();
      (void)co_await stop;
      // Stopped without the user's stop: kept and offered again at the home's next load.
      auto mark = m_database->updateRecordingSessionStatus(sessionId, kRecoverable, m_workspaceId);
      co_await mark;
    } catch (...) {
      qCWarning(lcLiveMode) << "Releasing fallback session" << sessionId
                            << "failed:" << errorText(std::current_exception());
    }
  }
  m_phase = Phase::released;
}

}  // namespace kivo
