#include "desktop_audio/microphone_capture_engine.h"

#include "desktop_audio/desktop_audio_error.h"
#include "desktop_audio/desktop_audio_frame_stream.h"
#include "desktop_audio/pulse_loop_lock.h"
#include "desktop_audio/pulse_record_stream.h"

#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/introspect.h>
#include <pulse/stream.h>
#include <pulse/thread-mainloop.h>

#include <QLoggingCategory>

#include <optional>

Q_LOGGING_CATEGORY(lcMicrophone, "kivo.host.microphone", QtInfoMsg)

namespace kivo::host {

namespace {

const QString kStartFailed = QStringLiteral("MIC_START_FAILED");
const QString kNoInputDevice =
    QStringLiteral("Perangkat input audio tidak tersedia pada komputer ini.");
const QString kAccessRefused =
    QStringLiteral("Izin mikrofon belum diberikan di pengaturan privasi sistem.");

[[noreturn]] void failStart(const QString& message) {
  throw DesktopAudioError(kStartFailed, message);
}

// Holds the answers to both of start()'s requests. It lives on start()'s stack and the loop thread
// writes into it, so no request may outlive it.
struct SourceQuery {
  pa_threaded_mainloop* loop = nullptr;
  bool finished = false;
  int error = 0;
  QByteArray defaultSourceName;
  std::optional<pa_sample_spec> format;
  pa_channel_map channelMap{};
};

void onServerInfo(pa_context*, const pa_server_info* info, void* userdata) {
  auto* query = static_cast<SourceQuery*>(userdata);
  if (info && info->default_source_name) query->defaultSourceName = info->default_source_name;
  query->finished = true;
  pa_threaded_mainloop_signal(query->loop, 0);
}

// A found source comes as one call with eol 0, then a closing call with eol above 0; a negative
// eol means failure. Only the closing or failing call sets finished, so the format is in place
// before start() reads it.
void onSourceInfo(pa_context* context, const pa_source_info* info, int eol, void* userdata) {
  auto* query = static_cast<SourceQuery*>(userdata);
  if (eol < 0) {
    query->error = pa_context_errno(context);
    query->finished = true;
  } else if (eol > 0) {
    query->finished = true;
  } else if (info) {
    query->format = info->sample_spec;
    query->channelMap = info->channel_map;
  }
  pa_threaded_mainloop_signal(query->loop, 0);
}

}  // namespace

struct MicrophoneCaptureEngine::Impl {
  PulseAudioSession& session;
  DesktopAudioFrameStream& frames;
  pa_stream* stream = nullptr;
  std::atomic<bool> running{false};
  std::atomic<int> rateHz{0};
  std::vector<float> scratch;

  Impl(PulseAudioSession& s, DesktopAudioFrameStream& f) : session(s), frames(f) {}

  static void onState(pa_stream* stream, void* userdata) {
    auto* self = static_cast<Impl*>(userdata);
    const pa_stream_state_t state = pa_stream_get_state(stream);
    if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) {
      // The server dropped us (it died, or the device went away). The stream object stays
      // until the next start or stop tidies it up under the lock.
      if (self->running.exchange(false)) {
        // The exchange yields true only for a capture that had started; a stream that fails while
        // start() still waits is left for start() to report.
        qCInfo(lcMicrophone) << "microphone stream ended by the server";
      }
    }
    pa_threaded_mainloop_signal(self->session.mainloop(), 0);
  }

  static void onReadable(pa_stream* stream, size_t, void* userdata) {
    auto* self = static_cast<Impl*>(userdata);
    pulse_record_stream::drain(
        stream, self->scratch,
        [self](std::span<const qint16> samples, int rate, std::optional<qint64> heardAtUs) {
          self->frames.appendMicrophone(samples, rate, heardAtUs);
        });
  }

  // Loop locked. Waits for `op` and always disposes of it, so a late reply never lands in a
  // query that has gone out of scope.
  static bool awaitOperation(PulseLoopLock& lock, pa_context* context, pa_operation* op,
                             const SourceQuery& query) {
    // Besides the reply, a finished operation or a dead context ends the wait, so a lost server
    // does not cost the full timeout.
    const bool settled = lock.waitUntil(
        [&] {
          return query.finished || pa_operation_get_state(op) != PA_OPERATION_RUNNING ||
                 !PA_CONTEXT_IS_GOOD(pa_context_get_state(context));
        },
        kPulseReplyTimeout);
    if (pa_operation_get_state(op) == PA_OPERATION_RUNNING) pa_operation_cancel(op);
    pa_operation_unref(op);
    return settled && query.finished;
  }

  void start() {
    QString reason;
    if (!session.ensureConnected(&reason)) failStart(reason);

    PulseLoopLock lock(session.mainloop());
    if (running) return;  // another thread started it meanwhile
    pulse_record_stream::release(stream);
    pa_context* context = session.context();
    if (!context) failStart(pulseErrorText(PA_ERR_CONNECTIONTERMINATED));
    const auto contextText = [context] {
      const int error = pa_context_errno(context);
      return pulseErrorText(error != 0 ? error : PA_ERR_CONNECTIONTERMINATED);
    };

    SourceQuery query;
    query.loop = session.mainloop();
    pa_operation* op = pa_context_get_server_info(context, &onServerInfo, &query);
    if (!op || !awaitOperation(lock, context, op, query)) failStart(contextText());
    if (query.defaultSourceName.isEmpty()) failStart(kNoInputDevice);

    const QByteArray sourceName = query.defaultSourceName;
    query.finished = false;
    op = pa_context_get_source_info_by_name(context, sourceName.constData(), &onSourceInfo, &query);
    if (!op || !awaitOperation(lock, context, op, query)) failStart(contextText());
    // A default that names a device which is gone answers "no such entity".
    if (query.error == PA_ERR_NOENTITY || !query.format) failStart(kNoInputDevice);
    if (query.error != 0) failStart(pulseErrorText(query.error));
    if (query.format->rate == 0 || query.format->channels == 0) failStart(kNoInputDevice);

    // The server converts from the device's own rate with its resampler, so the samples
    // reach the app at the rate it records and its own conversion step passes them through.
    const int rate = kCaptureRateHz;
    const int channels = query.format->channels;
    stream = pulse_record_stream::create(context, "Kivo AI microphone", rate, channels,
                                         &query.channelMap);
    if (!stream) failStart(contextText());
    pa_stream_set_state_callback(stream, &Impl::onState, this);
    pa_stream_set_read_callback(stream, &Impl::onReadable, this);

    pa_buffer_attr attr{};
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.tlength = attr.prebuf = attr.minreq = static_cast<uint32_t>(-1);
    attr.fragsize = static_cast<uint32_t>(tapBufferFrames(rate) * channels * sizeof(float));
    if (pa_stream_connect_record(stream, sourceName.constData(), &attr,
                                 pulse_record_stream::kRecordFlags) < 0) {
      const int error = pa_context_errno(context);
      pulse_record_stream::release(stream);
      failStart(error == PA_ERR_ACCESS ? kAccessRefused : pulseErrorText(error));
    }
    pa_stream* connecting = stream;
    const bool settled = lock.waitUntil(
        [connecting] {
          const pa_stream_state_t state = pa_stream_get_state(connecting);
          return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
        },
        kPulseReplyTimeout);
    if (!settled || pa_stream_get_state(stream) != PA_STREAM_READY) {
      const int error = settled ? pa_context_errno(context) : PA_ERR_TIMEOUT;
      pulse_record_stream::release(stream);
      if (error == PA_ERR_ACCESS) failStart(kAccessRefused);
      failStart(pulseErrorText(error != 0 ? error : PA_ERR_CONNECTIONTERMINATED));
    }
    rateHz = rate;
    running = true;
    qCInfo(lcMicrophone) << "capturing" << sourceName << "at" << rate << "Hz," << channels
                         << "channels";
  }

  void stop() {
    if (!session.mainloop()) return;  // never started: there is no loop to stop on
    PulseLoopLock lock(session.mainloop());
    // Cleared first, so a state change caused by the release is not logged as the server ending
    // the stream.
    running = false;
    pulse_record_stream::release(stream);
  }
};

MicrophoneCaptureEngine::MicrophoneCaptureEngine(PulseAudioSession& session,
                                                 DesktopAudioFrameStream& frames)
    : m_impl(std::make_unique<Impl>(session, frames)) {}

MicrophoneCaptureEngine::~MicrophoneCaptureEngine() {
  // The stream's callbacks hold a raw pointer to the Impl, so the stream must go before it does.
  // The session must still exist at this point.
  m_impl->stop();
}

void MicrophoneCaptureEngine::start() {
  if (m_impl->running) return;
  m_impl->start();
}

void MicrophoneCaptureEngine::stop() {
  m_impl->stop();
}

bool MicrophoneCaptureEngine::isRunning() const {
  return m_impl->running;
}

int MicrophoneCaptureEngine::sampleRateHz() const {
  return m_impl->rateHz;
}

int MicrophoneCaptureEngine::tapBufferFrames(int rateHz) {
  // The branches meet at 20480 / 20 = 1024, which makes 1024 the minimum: 16000 Hz gives 1024
  // rather than 800, and 48000 Hz gives 2400.
  return rateHz < 20480 ? 1024 : rateHz / 20;
}

}  // namespace kivo::host
