#include "features/recorder/desktop_audio_loopback_service.h"

#include "core/async/lifetime_guard.h"
#include "core/async/spawn.h"
#include "core/channels/binary_messenger.h"
#include "core/errors/error_text.h"
#include "core/providers/core_providers.h"
#include "features/recorder/audio_capture_unavailable_exception.h"
#include "features/recorder/channel_integer_value.h"
#include "features/recorder/crash_safe_aac_recorder.h"
#include "features/recorder/pcm_audio_resampler_and_mixer.h"
#include "features/recorder/recorder_providers.h"

#include <QCoreApplication>
#include <QList>
#include <QLoggingCategory>
#include <QMetaType>
#include <QPointer>
#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace kivo {
namespace {

Q_LOGGING_CATEGORY(lcDesktopAudio, "kivo.recorder.desktop_audio", QtInfoMsg)

constexpr int kRequestedMicRateHz = 48000;
// Both record streams are asked for the rate the recording is made at, so that the sound
// server's resampler does any conversion and the frames pass through here unchanged.
constexpr int kRequestedLoopbackRateHz = 48000;
constexpr int kDefaultMicRateHz = 48000;
constexpr int kDefaultLoopbackRateHz = 44100;
// How much recording time a device switch is booked as, so the timeline shows where the
// audio route changed.
constexpr qint64 kDeviceSwitchGapMs = 250;
// Longer than this held back means the other source stopped delivering (an application's
// stream ended, a device vanished): the held audio is written as it is rather than waiting.
constexpr double kMaxHeldBackSeconds = 0.25;
// The host's encoder keeps up to one AAC frame of PCM plus two frames of look-ahead (about
// 64 ms at 48 kHz) between calls; more time than this without a single byte back means it is
// not encoding.
constexpr qint64 kMaxEncoderHeldMs = 250;
const QString kPreviousDevice = QStringLiteral("Built-in Audio");

QString text(const char* utf8) {
  return QString::fromUtf8(utf8);
}

QString captureNotStartedMessage() {
  return text("Penangkapan audio (loopback sistem atau mikrofon) belum dimulai.");
}

// First of `keys` that holds an integer, clamped to int (the mixer's rate type); a rate out
// of range then fails in the mixer like any other nonsense rate.
int rateFrom(const QVariantMap& event, std::initializer_list<const char*> keys, int fallback) {
  for (const char* key : keys) {
    if (const std::optional<qint64> value = channelIntegerValue(event.value(text(key)))) {
      return int(std::clamp<qint64>(*value, std::numeric_limits<int>::min(),
                                    std::numeric_limits<int>::max()));
    }
  }
  return fallback;
}

int peakOf(const std::vector<qint16>& samples) {
  int peak = 0;
  for (const qint16 sample : samples) peak = std::max(peak, std::abs(int(sample)));
  return peak;
}

// Audio an event carries: its sources are mono and play side by side.
int eventAudioMs(const std::vector<qint16>& mic, int micRateHz,
                 const std::vector<qint16>& loopback, int loopbackRateHz) {
  double seconds = 0;
  if (micRateHz > 0) seconds = std::max(seconds, double(mic.size()) / micRateHz);
  if (loopbackRateHz > 0) seconds = std::max(seconds, double(loopback.size()) / loopbackRateHz);
  return int(std::llround(seconds * 1000));
}

// round(frames × 1000 / 48000) with halves up, but never 0 for a block that holds audio: a
// zero-length append would let the recorder's timeline fall behind its bytes.
qint64 durationMsOf(qsizetype stereoFrames) {
  if (stereoFrames <= 0) return 0;
  const qint64 rate = PcmAudioResamplerAndMixer::kOutputSampleRateHz;
  return std::max<qint64>(1, (qint64(stereoFrames) * 1000 + rate / 2) / rate);
}

}  // namespace

void DesktopAudioLoopbackService::Completion::finish(std::exception_ptr failure) {
  if (done) return;
  done = true;
  error = std::move(failure);
  std::vector<std::coroutine_handle<>> resuming = std::move(waiters);
  waiters.clear();
  for (const std::coroutine_handle<> waiter : resuming) {
    // Resumed from the event loop, never from inside the queue's own step: a waiter that goes
    // on to stop the recorder must not run in the middle of an append.
    if (auto* app = QCoreApplication::instance()) {
      QMetaObject::invokeMethod(
          app, [waiter] { waiter.resume(); }, Qt::QueuedConnection);
    } else {
      waiter.resume();
    }
  }
}

DesktopAudioLoopbackService::DesktopAudioLoopbackService(BinaryMessenger* messenger,
                                                         QObject* parent)
    : QObject(parent),
      m_methodChannel(messenger, QString::fromLatin1(kMethodChannelName)),
      m_frameChannel(messenger, QString::fromLatin1(kFrameChannelName)),
      m_encoder(m_methodChannel) {}

DesktopAudioLoopbackService::~DesktopAudioLoopbackService() {
  ++m_subscriptionGeneration;
  if (m_subscription) m_subscription->cancel();
  // Whoever waits for a step that will now never run is released; a device switch that
  // never happened is reported as such.
  const auto gone = [](const QueuedStep::Kind kind) -> std::exception_ptr {
    if (kind != QueuedStep::Kind::deviceSwitch) return nullptr;
    return std::make_exception_ptr(
        StateError(QStringLiteral("The audio capture service closed before the device switch "
                                  "was recorded.")));
  };
  if (m_runningCompletion) {
    m_runningCompletion->finish(std::make_exception_ptr(
        StateError(QStringLiteral("The audio capture service closed while a step was running."))));
  }
  for (QueuedStep& step : m_queue) {
    if (step.completion) step.completion->finish(gone(step.kind));
  }
}

QCoro::Task<QList<AudioCaptureTargetProcess>> DesktopAudioLoopbackService::listTargetProcesses() {
  const MethodChannel channel = m_methodChannel;
  QVariant answer;
  bool useBuiltIns = false;
  try {
    auto call = channel.invokeMethod(QStringLiteral("listTargetProcesses"));
    answer = co_await call;
  } catch (const MissingPluginException&) {
    useBuiltIns = true;
  } catch (const PlatformException& e) {
    qCInfo(lcDesktopAudio) << "Host could not list applications:" << e.code();
    useBuiltIns = true;
  }
  if (useBuiltIns || answer.typeId() != QMetaType::QVariantList || answer.toList().isEmpty()) {
    co_return AudioCaptureTargetProcess::builtInTargets();
  }
  QList<AudioCaptureTargetProcess> targets;
  for (const QVariant& entry : answer.toList()) {
    if (entry.typeId() == QMetaType::QVariantMap) {
      targets.append(AudioCaptureTargetProcess::fromMap(entry.toMap()));
    }
  }
  co_return targets;
}

QCoro::Task<QList<AudioCaptureTargetProcess>>
DesktopAudioLoopbackService::listRunningTargetProcesses() {
  const MethodChannel channel = m_methodChannel;
  QVariant answer;
  try {
    auto call = channel.invokeMethod(QStringLiteral("listTargetProcesses"));
    answer = co_await call;
  } catch (const MissingPluginException&) {
    co_return QList<AudioCaptureTargetProcess>();
  } catch (const PlatformException& e) {
    qCInfo(lcDesktopAudio) << "Host could not list applications:" << e.code();
    co_return QList<AudioCaptureTargetProcess>();
  }
  QList<AudioCaptureTargetProcess> targets;
  if (answer.typeId() != QMetaType::QVariantList) co_return targets;
  for (const QVariant& entry : answer.toList()) {
    if (entry.typeId() == QMetaType::QVariantMap) {
      targets.append(AudioCaptureTargetProcess::fromMap(entry.toMap()));
    }
  }
  co_return targets;
}

QCoro::Task<void> DesktopAudioLoopbackService::startPerProcessCapture(
    bool workspaceAllowsSystemAudio, CrashSafeAacRecorder* recorder,
    AudioCaptureTargetProcess target, bool explicitConsent) {
  if (!workspaceAllowsSystemAudio) {
    throw StateError(
        text("Fitur System Audio Loopback dinonaktifkan oleh admin workspace "
             "(allow_desktop_system_audio = 0)."));
  }
  if (!explicitConsent) {
    throw StateError(
        text("Persetujuan eksplisit pengungkapan UU PDP wajib dicentang sebelum merekam audio "
             "peserta rapat."));
  }
  if (recorder == nullptr || !recorder->isActive()) {
    throw StateError(
        text("CrashSafeAacRecorder harus aktif sebelum menyalurkan stream System Audio "
             "Loopback."));
  }

  const LifetimeGuard guard(this);
  const MethodChannel channel = m_methodChannel;
  const QVariantMap arguments{
      {QStringLiteral("pid"), target.processId},
      {QStringLiteral("bundleOrExe"), target.bundleOrExe},
      {QStringLiteral("displayName"), target.displayName},
      {QStringLiteral("micSampleRateHz"), qint64(kRequestedMicRateHz)},
      {QStringLiteral("loopbackSampleRateHz"), qint64(kRequestedLoopbackRateHz)},
      {QStringLiteral("excludeOsNotifications"), true},
  };
  try {
    auto call = channel.invokeMethod(QStringLiteral("startPerProcessLoopback"), arguments);
    co_await call;
  } catch (const MissingPluginException&) {
    // Without a host plug-in there is nothing to start; the frame subscription below then
    // reports the missing stream, which the caller checks.
    qCInfo(lcDesktopAudio) << "No host plug-in for per-application loopback";
  }
  if (guard.isGone()) co_return;

  m_systemAudioActive = true;
  m_activeTarget = target;
  m_systemAudioStreamEnded = false;
  m_ingestedBlockCount = 0;
  m_ingestedDurationMs = 0;
  m_lastFrameStreamProblem.clear();
  emit stateChanged();
  auto subscribe = _subscribeNativeFrames(recorder);
  co_await subscribe;
}

QCoro::Task<void> DesktopAudioLoopbackService::stopPerProcessCapture() {
  if (!m_systemAudioActive) {
    detachNativeFrames();
    co_return;
  }
  // The host is stopped before the frames are let go: it sends the last partial block (and
  // any block still on its way) ahead of its answer, and detaching first would drop them, so
  // every recording would lose its last moments, more of them on a busy machine.

  const LifetimeGuard guard(this);
  const MethodChannel channel = m_methodChannel;
  std::exception_ptr failure;
  try {
    auto call = channel.invokeMethod(QStringLiteral("stopPerProcessLoopback"));
    co_await call;
  } catch (const MissingPluginException&) {
  } catch (const PlatformException& e) {
    qCInfo(lcDesktopAudio) << "Host reported an error while stopping loopback:" << e.code();
  } catch (...) {
    failure = std::current_exception();
  }
  if (guard.isAlive()) {
    m_systemAudioActive = false;
    m_activeTarget.reset();
    m_systemAudioStreamEnded = false;
    // A microphone still recording keeps the frames it needs.
    if (!m_microphoneActive) {
      detachNativeFrames();
      _enqueueEncoderDrain();
    }
    emit stateChanged();
  }
  if (failure) std::rethrow_exception(failure);
}

QCoro::Task<void> DesktopAudioLoopbackService::startMicrophoneCapture(
    CrashSafeAacRecorder* recorder) {
  if (recorder == nullptr || !recorder->isActive()) {
    throw StateError(text("CrashSafeAacRecorder harus aktif sebelum menyalurkan stream mikrofon."));
  }
  const LifetimeGuard guard(this);
  // The host refuses to start the microphone while nobody listens for its frames. With
  // system audio already attached the listener is in place; listening afresh would make the
  // host drop the system audio it has gathered meanwhile.
  if (!m_framesAttached || !m_subscription) {
    auto subscribe = _subscribeNativeFrames(recorder);
    co_await subscribe;
    if (guard.isGone()) co_return;
  }

  const MethodChannel channel = m_methodChannel;
  try {
    auto call = channel.invokeMethod(
        QStringLiteral("startMicrophoneCapture"),
        QVariantMap{{QStringLiteral("sampleRateHz"), qint64(kRequestedMicRateHz)}});
    co_await call;
  } catch (const MissingPluginException&) {
    throw AudioCaptureUnavailableException(
        text("Penangkap mikrofon native belum tersedia pada platform ini. Rekaman dibatalkan "
             "agar tidak menghasilkan berkas tanpa audio."));
  } catch (const PlatformException& e) {
    throw AudioCaptureUnavailableException(text("Penangkap mikrofon native gagal dimulai (") +
                                           e.code() + QStringLiteral(")."));
  }
  if (guard.isGone()) co_return;

  if (!m_framesAttached) {
    const QString problem =
        m_lastFrameStreamProblem.isEmpty()
            ? text("Aliran PCM mikrofon native tidak tersedia pada platform ini.")
            : m_lastFrameStreamProblem;
    throw AudioCaptureUnavailableException(problem);
  }
  m_microphoneActive = true;
  emit stateChanged();
}

QCoro::Task<void> DesktopAudioLoopbackService::stopMicrophoneCapture() {
  if (!m_microphoneActive) co_return;

  const LifetimeGuard guard(this);
  const MethodChannel channel = m_methodChannel;
  std::exception_ptr failure;
  try {
    auto call = channel.invokeMethod(QStringLiteral("stopMicrophoneCapture"));
    co_await call;
  } catch (const MissingPluginException&) {
  } catch (const PlatformException& e) {
    qCInfo(lcDesktopAudio) << "Host reported an error while stopping the microphone:" << e.code();
  } catch (...) {
    failure = std::current_exception();
  }
  if (guard.isAlive()) {
    m_microphoneActive = false;
    // System audio still recording keeps the frames it needs.
    if (!m_systemAudioActive) {
      detachNativeFrames();
      _enqueueEncoderDrain();
    }
    emit stateChanged();
  }
  if (failure) std::rethrow_exception(failure);
}

QCoro::Task<void> DesktopAudioLoopbackService::handleAudioDeviceSwitch(
    QString newDeviceName, CrashSafeAacRecorder* recorder) {
  if (!m_systemAudioActive || recorder == nullptr || !recorder->isActive()) co_return;

  QueuedStep step;
  step.kind = QueuedStep::Kind::deviceSwitch;
  step.recorder = recorder;
  step.newDeviceName = std::move(newDeviceName);
  step.completion = std::make_shared<Completion>();
  const std::shared_ptr<Completion> completion = step.completion;
  _enqueue(std::move(step));

  // Only the completion is touched from here on: the service may be gone when it resumes us.
  CompletionAwaiter finished{completion};
  co_await finished;
  if (completion->error) std::rethrow_exception(completion->error);
}

void DesktopAudioLoopbackService::detachNativeFrames() {
  m_acceptingFrames = false;
  m_framesAttached = false;
  // Audio held back for alignment is written after the events already accepted.
  if (m_draining || !m_heldMic.empty() || !m_heldLoopback.empty() ||
      m_micResampler.isHoldingState() || m_loopbackResampler.isHoldingState()) {
    QueuedStep flush;
    flush.kind = QueuedStep::Kind::flushHeldBack;
    _enqueue(std::move(flush));
  }
  ++m_subscriptionGeneration;
  if (m_subscription) {
    m_subscription->cancel();
    m_subscription.reset();
  }
  emit stateChanged();
}

bool DesktopAudioLoopbackService::_takeLoopbackStreamEvent(const QVariantMap& event) {
  const QVariant playing = event.value(QStringLiteral("loopbackStreamPlaying"));
  if (playing.typeId() != QMetaType::Bool) return false;
  const bool ended = m_systemAudioActive && !playing.toBool();
  if (ended != m_systemAudioStreamEnded) {
    qCInfo(lcDesktopAudio) << (ended ? "The captured application stopped playing"
                                     : "The captured application plays again");
    m_systemAudioStreamEnded = ended;
    emit stateChanged();
  }
  return true;
}

void DesktopAudioLoopbackService::onNativeAudioFrame(const QVariantMap& event,
                                                     CrashSafeAacRecorder* recorder) {
  if (_takeLoopbackStreamEvent(event)) return;
  if (!m_acceptingFrames || recorder == nullptr || !recorder->isActive() ||
      recorder->isInterrupted()) {
    return;
  }
  QueuedStep step;
  step.kind = QueuedStep::Kind::frame;
  step.recorder = recorder;
  step.micSamples = _decodePcm16(event.value(QStringLiteral("micPcm")));
  step.loopbackSamples = _decodePcm16(event.value(QStringLiteral("loopbackPcm")));
  if (step.micSamples.empty() && step.loopbackSamples.empty()) return;
  step.micSampleRateHz = rateFrom(event, {"micSampleRateHz", "sampleRateHz"}, kDefaultMicRateHz);
  step.loopbackSampleRateHz =
      rateFrom(event, {"loopbackSampleRateHz", "sampleRateHz"}, kDefaultLoopbackRateHz);
  // Whether a capture runs is judged when the event arrives: a block accepted before a stop
  // is still written after it, so the stop path can wait for the tail instead of losing it.
  if (!m_systemAudioActive && !m_microphoneActive) {
    const QString reason = captureNotStartedMessage();
    emit blockFailed(std::make_exception_ptr(StateError(reason)));
    emit blockLost(eventAudioMs(step.micSamples, step.micSampleRateHz, step.loopbackSamples,
                                step.loopbackSampleRateHz),
                   reason);
    _reportLostBlock(reason);
    return;
  }
  // While the application plays nothing there is no system audio to wait for.
  step.alignSources = m_systemAudioActive && m_microphoneActive && !m_systemAudioStreamEnded;
  ++m_pendingFrameCount;
  m_drainRecorder = recorder;
  _enqueue(std::move(step));
}

void DesktopAudioLoopbackService::_enqueueEncoderDrain() {
  if (m_drainRecorder == nullptr) return;
  QueuedStep drain;
  drain.kind = QueuedStep::Kind::drainEncoder;
  drain.recorder = m_drainRecorder;
  m_drainRecorder = nullptr;
  _enqueue(std::move(drain));
}

QCoro::Task<void> DesktopAudioLoopbackService::ingestDualAudioChunk(
    std::vector<qint16> loopbackSamples, int loopbackSampleRateHz, std::vector<qint16> micSamples,
    int micSampleRateHz, CrashSafeAacRecorder* recorder) {
  if (!m_systemAudioActive && !m_microphoneActive) throw StateError(captureNotStartedMessage());
  m_drainRecorder = recorder;
  auto ingest = _ingestBlock(std::move(loopbackSamples), loopbackSampleRateHz,
                             std::move(micSamples), micSampleRateHz, recorder);
  co_await ingest;
}

QCoro::Task<void> DesktopAudioLoopbackService::_ingestBlock(std::vector<qint16> loopbackSamples,
                                                            int loopbackSampleRateHz,
                                                            std::vector<qint16> micSamples,
                                                            int micSampleRateHz,
                                                            CrashSafeAacRecorder* recorder) {
  if (recorder == nullptr || !recorder->isActive()) {
    throw StateError(text("CrashSafeAacRecorder sedang tidak aktif."));
  }
  const LifetimeGuard guard(this);
  const int micPeak = peakOf(micSamples);
  const int systemPeak = peakOf(loopbackSamples);
  std::vector<qint16> stereo = PcmAudioResamplerAndMixer::muxMicAndLoopbackStereo(
      loopbackSamples, loopbackSampleRateHz, micSamples, micSampleRateHz);
  loopbackSamples = {};
  micSamples = {};
  const qint64 durationMs = durationMsOf(qsizetype(stereo.size() / 2));

  auto encode = m_encoder.encodeStereoPcm16(std::move(stereo),
                                            NativePlatformAacEncoder::EmptyAnswer::meansBuffered);
  const QByteArray adts = co_await encode;
  // Without the service nobody vouches that the recorder is still there.
  if (guard.isGone()) co_return;
  if (adts.isEmpty()) {
    // The encoder holds this block until it has a whole AAC frame: its time is written with
    // the bytes that carry it. An encoder that keeps swallowing audio is broken, though, and
    // the recording must not go on silently without sound.
    m_encoderHeldMs += durationMs;
    if (m_encoderHeldMs > kMaxEncoderHeldMs) {
      m_encoderHeldMs = 0;
      throw AacEncoderUnavailableException(text("Encoder AAC native mengembalikan hasil kosong."));
    }
    co_return;
  }
  const qint64 appendedMs = durationMs + m_encoderHeldMs;
  m_encoderHeldMs = 0;
  auto append = recorder->appendAdtsData(adts, appendedMs);
  co_await append;
  if (guard.isGone()) co_return;

  ++m_ingestedBlockCount;
  m_ingestedDurationMs += appendedMs;
  emit blockIngested(int(appendedMs), micPeak, systemPeak);
}

QCoro::Task<void> DesktopAudioLoopbackService::waitUntilIdle() {
  if (m_queue.empty() && !m_draining) co_return;
  QueuedStep barrier;
  barrier.kind = QueuedStep::Kind::barrier;
  barrier.completion = std::make_shared<Completion>();
  const std::shared_ptr<Completion> completion = barrier.completion;
  _enqueue(std::move(barrier));
  CompletionAwaiter reached{completion};
  co_await reached;
}

std::vector<qint16> DesktopAudioLoopbackService::_decodePcm16(const QVariant& value) {
  const QMetaType type = value.metaType();
  if (type == QMetaType::fromType<QByteArray>()) {
    const QByteArray bytes = value.toByteArray();
    std::vector<qint16> samples(size_t(bytes.size() / 2));
    if (samples.empty()) return samples;
    qFromLittleEndian<qint16>(bytes.constData(), qsizetype(samples.size()), samples.data());
    return samples;
  }
  if (type == QMetaType::fromType<QVariantList>()) {
    const QVariantList list = value.toList();
    std::vector<qint16> samples;
    samples.reserve(size_t(list.size()));
    for (const QVariant& element : list) {
      const std::optional<qint64> integer = channelIntegerValue(element);
      if (!integer) return {};
      // Same as a 16-bit store of a wider integer: keep the low 16 bits.
      samples.push_back(qint16(quint16(quint64(*integer) & 0xFFFFu)));
    }
    return samples;
  }
  if (type == QMetaType::fromType<std::vector<qint16>>()) {
    return value.value<std::vector<qint16>>();
  }
  if (type == QMetaType::fromType<QList<qint16>>()) {
    const QList<qint16> list = value.value<QList<qint16>>();
    return std::vector<qint16>(list.cbegin(), list.cend());
  }
  return {};
}

QCoro::Task<void> DesktopAudioLoopbackService::_subscribeNativeFrames(
    CrashSafeAacRecorder* recorder) {
  const LifetimeGuard guard(this);
  if (m_subscription) {
    m_subscription->cancel();
    m_subscription.reset();
  }
  const quint64 generation = ++m_subscriptionGeneration;
  const EventChannel channel = m_frameChannel;

  std::shared_ptr<EventSubscription> subscription;
  std::optional<QString> problem;
  try {
    auto listen = channel.receiveBroadcastStream();
    subscription = co_await listen;
  } catch (const MissingPluginException&) {
    problem = text("Plugin aliran audio native belum terdaftar pada platform ini.");
  } catch (const PlatformException& e) {
    problem = text("Aliran audio native gagal dipasang (") + e.code() + QStringLiteral(").");
  }
  // A detach or a newer subscribe while we waited wins; this listen is no longer wanted.
  if (guard.isGone() || generation != m_subscriptionGeneration) {
    if (subscription) subscription->cancel();
    co_return;
  }
  if (problem) {
    qCWarning(lcDesktopAudio) << "Frame stream unavailable:" << *problem;
    m_framesAttached = false;
    m_lastFrameStreamProblem = *problem;
    emit stateChanged();
    co_return;
  }

  // Callbacks, not awaits: they hold a pointer of their own and check it on every call.
  const QPointer<DesktopAudioLoopbackService> self(this);
  subscription->onEvent([self, recorder](const QVariant& event) {
    if (!self || event.typeId() != QMetaType::QVariantMap) return;
    self->onNativeAudioFrame(event.toMap(), recorder);
  });
  subscription->onError([self, generation](const PlatformException& error) {
    if (!self || generation != self->m_subscriptionGeneration) return;
    qCWarning(lcDesktopAudio) << "Frame stream broke:" << error.code();
    self->m_framesAttached = false;
    // Shown to the user: the host's own words, its code only when it gave none.
    self->m_lastFrameStreamProblem =
        text("Aliran audio native terputus: ") +
        (error.message().trimmed().isEmpty() ? error.code() : error.message().trimmed());
    emit self->stateChanged();
  });
  m_subscription = std::move(subscription);
  m_framesAttached = true;
  m_acceptingFrames = true;
  emit stateChanged();
}

void DesktopAudioLoopbackService::_enqueue(QueuedStep step) {
  m_queue.push_back(std::move(step));
  if (m_draining) return;
  // Runs until the queue is empty; it settles every step's failure itself.
  spawn(_drainQueue(), this);
}

QCoro::Task<void> DesktopAudioLoopbackService::_drainQueue() {
  const LifetimeGuard guard(this);
  m_draining = true;
  while (!m_queue.empty()) {
    QueuedStep step = std::move(m_queue.front());
    m_queue.pop_front();
    const bool isFrame = step.kind == QueuedStep::Kind::frame;
    const int frameAudioMs = isFrame ? eventAudioMs(step.micSamples, step.micSampleRateHz,
                                                    step.loopbackSamples,
                                                    step.loopbackSampleRateHz)
                                     : 0;
    const std::shared_ptr<Completion> completion = step.completion;
    m_runningCompletion = completion;

    std::exception_ptr failure;
    try {
      auto run = _runStep(std::move(step));
      co_await run;
    } catch (...) {
      failure = std::current_exception();
    }
    // Teardown already released whoever waited for this step.
    if (guard.isGone()) co_return;

    m_runningCompletion.reset();
    if (completion) completion->finish(failure);
    if (isFrame) {
      --m_pendingFrameCount;
      if (failure) {
        const QString reason = errorText(failure);
        emit blockFailed(failure);
        if (guard.isGone()) co_return;
        emit blockLost(frameAudioMs, reason);
        if (guard.isGone()) co_return;
        _reportLostBlock(reason);
        if (guard.isGone()) co_return;
      }
    }
  }
  m_draining = false;
}

void DesktopAudioLoopbackService::_reportLostBlock(const QString& reason) {
  // One block of audio is lost; the recording goes on with the next event.
  qCWarning(lcDesktopAudio) << "Dropped one audio block:" << reason;
  emit ingestFailed(reason);
}

QCoro::Task<void> DesktopAudioLoopbackService::_runStep(QueuedStep step) {
  const LifetimeGuard guard(this);
  switch (step.kind) {
    case QueuedStep::Kind::frame: {
      // Accepted while the recorder was recording; it may have stopped or been interrupted
      // while this event waited, and then the event is dropped as if it had arrived late.
      CrashSafeAacRecorder* recorder = step.recorder;
      if (!recorder->isActive() || recorder->isInterrupted()) {
        qCDebug(lcDesktopAudio) << "Dropped a queued block: the recorder is no longer recording";
        co_return;
      }
      _bringToOutputRate(step);
      // Held samples only join a block at their own rate.
      if ((!m_heldMic.empty() && m_heldMicRateHz != step.micSampleRateHz) ||
          (!m_heldLoopback.empty() && m_heldLoopbackRateHz != step.loopbackSampleRateHz)) {
        auto flush = _writeHeldBack(recorder);
        co_await flush;
        // Closed while the held audio was written: nothing of this step is left to do.
        if (guard.isGone()) co_return;
      }
      m_heldRecorder = recorder;
      _alignSources(step);
      if (step.micSamples.empty() && step.loopbackSamples.empty()) co_return;
      auto ingest = _ingestBlock(std::move(step.loopbackSamples), step.loopbackSampleRateHz,
                                 std::move(step.micSamples), step.micSampleRateHz, recorder);
      co_await ingest;
      co_return;
    }
    case QueuedStep::Kind::deviceSwitch: {
      auto doSwitch = _switchAudioDevice(std::move(step.newDeviceName), step.recorder);
      co_await doSwitch;
      co_return;
    }
    case QueuedStep::Kind::flushHeldBack: {
      // The resamplers' last few samples go out with the rest of what was held back.
      const auto takeTail = [](PcmStreamResampler& resampler, std::vector<qint16>& held,
                               int& heldRateHz) {
        const std::vector<qint16> tail = resampler.flush();
        if (tail.empty()) return;
        held.insert(held.end(), tail.begin(), tail.end());
        heldRateHz = PcmStreamResampler::kOutputSampleRateHz;
      };
      takeTail(m_micResampler, m_heldMic, m_heldMicRateHz);
      takeTail(m_loopbackResampler, m_heldLoopback, m_heldLoopbackRateHz);
      if (m_heldRecorder == nullptr) co_return;
      auto flush = _writeHeldBack(m_heldRecorder);
      co_await flush;
      co_return;
    }
    case QueuedStep::Kind::drainEncoder: {
      // After the last block: the encoder's partial frame and look-ahead are the recording's
      // last ~43 ms and more, and belong in its last chunk. Their time was counted with the
      // blocks that fed them, apart from blocks that gave no bytes yet.
      CrashSafeAacRecorder* recorder = step.recorder;
      auto drain = m_encoder.drain();
      const QByteArray adts = co_await drain;
      if (guard.isGone()) co_return;
      const qint64 heldMs = m_encoderHeldMs;
      m_encoderHeldMs = 0;
      if (adts.isEmpty() || !recorder->isActive() || recorder->isInterrupted()) co_return;
      auto append = recorder->appendAdtsData(adts, heldMs);
      co_await append;
      if (guard.isGone()) co_return;
      m_ingestedDurationMs += heldMs;
      co_return;
    }
    case QueuedStep::Kind::barrier:
      co_return;
  }
}

void DesktopAudioLoopbackService::_bringToOutputRate(QueuedStep& step) {
  const auto bring = [](PcmStreamResampler& resampler, std::vector<qint16>& samples, int& rateHz) {
    samples = resampler.process(samples, rateHz);
    rateHz = PcmStreamResampler::kOutputSampleRateHz;
  };
  bring(m_micResampler, step.micSamples, step.micSampleRateHz);
  bring(m_loopbackResampler, step.loopbackSamples, step.loopbackSampleRateHz);
}

void DesktopAudioLoopbackService::_alignSources(QueuedStep& step) {
  const auto prepend = [](std::vector<qint16>& held, std::vector<qint16>& samples) {
    if (held.empty()) return;
    held.insert(held.end(), samples.begin(), samples.end());
    samples = std::move(held);
    held.clear();
  };
  prepend(m_heldMic, step.micSamples);
  prepend(m_heldLoopback, step.loopbackSamples);
  if (!step.alignSources) return;

  const double micSeconds = double(step.micSamples.size()) / step.micSampleRateHz;
  const double loopbackSeconds = double(step.loopbackSamples.size()) / step.loopbackSampleRateHz;
  const auto holdBack = [](std::vector<qint16>& samples, int rateHz, double keepSeconds,
                           std::vector<qint16>& held, int& heldRateHz) {
    const auto keep = std::min(samples.size(), size_t(std::llround(keepSeconds * rateHz)));
    if (double(samples.size() - keep) / rateHz > kMaxHeldBackSeconds) return;
    held.assign(samples.begin() + qsizetype(keep), samples.end());
    heldRateHz = rateHz;
    samples.resize(keep);
  };
  if (step.micSampleRateHz < 1 || step.loopbackSampleRateHz < 1) return;
  if (micSeconds > loopbackSeconds) {
    holdBack(step.micSamples, step.micSampleRateHz, loopbackSeconds, m_heldMic, m_heldMicRateHz);
  } else if (loopbackSeconds > micSeconds) {
    holdBack(step.loopbackSamples, step.loopbackSampleRateHz, micSeconds, m_heldLoopback,
             m_heldLoopbackRateHz);
  }
}

QCoro::Task<void> DesktopAudioLoopbackService::_writeHeldBack(CrashSafeAacRecorder* recorder) {
  std::vector<qint16> mic = std::move(m_heldMic);
  std::vector<qint16> loopback = std::move(m_heldLoopback);
  m_heldMic.clear();
  m_heldLoopback.clear();
  if ((mic.empty() && loopback.empty()) || !recorder->isActive() || recorder->isInterrupted()) {
    co_return;
  }
  auto ingest = _ingestBlock(std::move(loopback),
                             m_heldLoopbackRateHz > 0 ? m_heldLoopbackRateHz : kDefaultLoopbackRateHz,
                             std::move(mic), m_heldMicRateHz > 0 ? m_heldMicRateHz : kDefaultMicRateHz,
                             recorder);
  co_await ingest;
}

QCoro::Task<void> DesktopAudioLoopbackService::_switchAudioDevice(QString newDeviceName,
                                                                  CrashSafeAacRecorder* recorder) {
  // Checked again: the capture or the recording may have ended while the switch waited.
  if (!m_systemAudioActive || !recorder->isActive()) co_return;
  const LifetimeGuard guard(this);

  const qint64 gapStartMs = m_ingestedDurationMs;
  auto began = recorder->onAudioInterruptionBegan(
      gapStartMs, QStringLiteral("audio_device_switch:") + kPreviousDevice + QStringLiteral("->") +
                      newDeviceName);
  co_await began;
  if (guard.isGone()) co_return;

  const MethodChannel channel = m_methodChannel;
  try {
    auto call = channel.invokeMethod(QStringLiteral("rebindAudioDevice"),
                                     QVariantMap{
                                         {QStringLiteral("previousDevice"), kPreviousDevice},
                                         {QStringLiteral("newDevice"), newDeviceName},
                                     });
    co_await call;
  } catch (const MissingPluginException&) {
    // The host follows the default device on its own; the gap is still worth recording.
  }
  if (guard.isGone()) co_return;

  m_ingestedDurationMs += kDeviceSwitchGapMs;
  const qint64 gapEndMs = m_ingestedDurationMs;
  emit stateChanged();
  auto ended = recorder->onAudioInterruptionEnded(gapEndMs);
  co_await ended;
}

const Provider<DesktopAudioLoopbackService> desktopAudioLoopbackServiceProvider{
    "desktopAudioLoopbackServiceProvider",
    [](ServiceRegistry& registry) {
      const std::shared_ptr<BinaryMessenger> messenger = registry.read(binaryMessengerProvider);
      return std::make_shared<DesktopAudioLoopbackService>(messenger.get());
    },
    [](DesktopAudioLoopbackService& service) { service.detachNativeFrames(); },
};

}  // namespace kivo
