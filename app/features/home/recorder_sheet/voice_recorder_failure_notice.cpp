#include "features/home/recorder_sheet/voice_recorder_failure_notice.h"

#include "core/errors/failure_ux.h"
#include "features/recorder/audio_capture_unavailable_exception.h"
#include "features/recorder/native_platform_aac_encoder.h"
#include "features/recorder/recording_finisher.h"

namespace kivo {

namespace {

// The host words these for people; the class name in their text form is for the log.
std::optional<QString> captureProblem(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const AudioCaptureUnavailableException& error) {
    return error.message();
  } catch (const AacEncoderUnavailableException& error) {
    return error.message();
  } catch (...) {
  }
  return std::nullopt;
}

}  // namespace

VoiceRecorderFailureNotice VoiceRecorderFailureNotice::of(const std::exception_ptr& failure,
                                                          const QString& prefix) {
  VoiceRecorderFailureNotice notice;
  if (const std::optional<QString> problem = failure ? captureProblem(failure) : std::nullopt) {
    notice.title = QString::fromUtf8(failure_ux::kAudioTitle);
    notice.message = prefix + *problem;
    return notice;
  }
  try {
    if (failure) std::rethrow_exception(failure);
  } catch (const SyncDeferredError& deferred) {
    const ErrorUxDescriptor cause = describeFailure(deferred.cause());
    if (deferred.willRetry()) {
      notice.title = kWaitingForSyncTitle;
      notice.message =
          prefix + SyncDeferredError::kWillSyncMessage + QLatin1Char('\n') + cause.message;
      notice.syncsByItself = true;
      notice.retryable = isWorthRetrying(deferred.cause());
    } else {
      // Refused: the upload is marked failed and the note shows it; trying again changes
      // nothing until someone acts on the cause.
      notice.title = cause.title;
      notice.message = prefix + cause.message;
    }
    return notice;
  } catch (...) {
  }
  const ErrorUxDescriptor described = describeFailure(failure);
  notice.title = described.title;
  notice.message = prefix + described.message;
  notice.retryable = isWorthRetrying(failure);
  return notice;
}

}  // namespace kivo
