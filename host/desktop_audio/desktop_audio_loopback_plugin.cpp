#include "desktop_audio_loopback_plugin.h"

#include "desktop_audio_frame_stream.h"

#include "core/channels/binary_messenger.h"
#include "core/channels/event_channel.h"
#include "core/channels/method_channel.h"

#include <QLoggingCategory>
#include <QRunnable>
#include <QtEndian>

#include <limits>

namespace kivo::host {

Q_LOGGING_CATEGORY(lcDesktopAudioPlugin, "kivo.host.desktop_audio", QtInfoMsg)

namespace {

const QString kBadArgs = QStringLiteral("BAD_ARGS");
const QString kUnexpectedFailureMessage =
    QStringLiteral("Perekam audio desktop mengalami kesalahan tak terduga. Coba lagi.");

// Integers cross the codec as 64-bit values; other integer types are accepted as well, but a
// double or a text is not an integer here.
std::optional<qint64> integerValue(const QVariant& value) {
  switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
      return value.toLongLong();
    case QMetaType::ULongLong:
      if (value.toULongLong() > quint64(std::numeric_limits<qint64>::max())) return std::nullopt;
      return qint64(value.toULongLong());
    default:
      return std::nullopt;
  }
}

bool isMap(const QVariant& value) { return value.typeId() == QMetaType::QVariantMap; }

// Rates the capture can be asked for; anything else is a caller's mistake, not a server error.
constexpr qint64 kMinCaptureRateHz = 8000;
constexpr qint64 kMaxCaptureRateHz = 192000;

}  // namespace

std::unique_ptr<DesktopAudioLoopbackPlugin> DesktopAudioLoopbackPlugin::registerWith(
    BinaryMessenger& messenger, DesktopAudioFrameStream& frames) {
  auto plugin = std::make_unique<DesktopAudioLoopbackPlugin>(frames);
  MethodChannel channel(&messenger, QString::fromLatin1(kMethodChannelName));
  QPointer<DesktopAudioLoopbackPlugin> guard(plugin.get());
  channel.setMethodCallHandler([guard](const MethodCall& call, MethodResult result) {
    if (!guard) {
      result.notImplemented();
      return;
    }
    guard->handle(call, std::move(result));
  });
  EventChannel frameChannel(&messenger, QString::fromLatin1(DesktopAudioFrameStream::kChannelName));
  frameChannel.setStreamHandler(frames.streamHandler());
  return plugin;
}

DesktopAudioLoopbackPlugin::DesktopAudioLoopbackPlugin(DesktopAudioFrameStream& frames)
    : m_frames(frames), m_micCapture(m_session, frames) {
  // One thread keeps starts and stops in the order they were asked for.
  m_worker.setMaxThreadCount(1);
  m_worker.setExpiryTimeout(-1);
}

DesktopAudioLoopbackPlugin::~DesktopAudioLoopbackPlugin() {
  m_worker.waitForDone();
  // Captures still running at exit are stopped here, before the session they use goes away.
  m_streamController.reset();
  m_micCapture.stop();
}

bool DesktopAudioLoopbackPlugin::isMicrophoneRunning() const { return m_micCapture.isRunning(); }

template <typename T>
void DesktopAudioLoopbackPlugin::runInBackground(
    QString fallbackCode, std::function<T()> work,
    std::function<void(std::variant<T, DesktopAudioError>)> done) {
  QPointer<DesktopAudioLoopbackPlugin> self(this);
  m_worker.start([self, fallbackCode = std::move(fallbackCode), work = std::move(work),
                  done = std::move(done), target = this]() mutable {
    // The outcome is moved into the main-thread task; a shared_ptr keeps move-only values
    // (a capture coordinator) inside a copyable functor.
    auto outcome = std::make_shared<std::optional<std::variant<T, DesktopAudioError>>>();
    try {
      outcome->emplace(std::in_place_index<0>, work());
    } catch (const DesktopAudioError& error) {
      outcome->emplace(std::in_place_index<1>, error);
    } catch (const std::exception& error) {
      // Library wording stays in the log; the recorder shows a sentence a person can act on.
      qCWarning(lcDesktopAudioPlugin) << fallbackCode << "failed:" << error.what();
      outcome->emplace(std::in_place_index<1>,
                       DesktopAudioError(fallbackCode, kUnexpectedFailureMessage));
    }
    // `target` is only the context object: when the plug-in is gone the task is dropped.
    QMetaObject::invokeMethod(
        target,
        [self, outcome, done = std::move(done)]() mutable {
          if (self) done(std::move(**outcome));
        },
        Qt::QueuedConnection);
  });
}

void DesktopAudioLoopbackPlugin::handle(const MethodCall& call, MethodResult result) {
  const QString& method = call.method;
  if (method == QLatin1String("checkScreenRecordingPermission")) {
    handleCheckScreenRecordingPermission(std::move(result));
  } else if (method == QLatin1String("listTargetProcesses")) {
    handleListTargetProcesses(std::move(result));
  } else if (method == QLatin1String("startPerProcessLoopback")) {
    handleStartPerProcessLoopback(call.arguments, std::move(result));
  } else if (method == QLatin1String("rebindAudioDevice")) {
    // The sound server moves our streams with the device on its own.
    result.success(true);
  } else if (method == QLatin1String("stopPerProcessLoopback")) {
    handleStopPerProcessLoopback(std::move(result));
  } else if (method == QLatin1String("startMicrophoneCapture")) {
    handleStartMicrophoneCapture(std::move(result));
  } else if (method == QLatin1String("stopMicrophoneCapture")) {
    handleStopMicrophoneCapture(std::move(result));
  } else if (method == QLatin1String("encodeStereoPcm16ToAdts")) {
    handleEncodeStereoPcm16ToAdts(call.arguments, std::move(result));
  } else if (method == QLatin1String("drainAacEncoder")) {
    handleDrainAacEncoder(std::move(result));
  } else {
    result.notImplemented();
  }
}

void DesktopAudioLoopbackPlugin::handleCheckScreenRecordingPermission(MethodResult result) {
  // There is no capture permission to ask for here: capture is possible exactly when the
  // sound server answers.
  PulseAudioSession* session = &m_session;
  runInBackground<bool>(
      QStringLiteral("error"), [session] { return session->ensureConnected(); },
      [result](std::variant<bool, DesktopAudioError> outcome) {
        result.success(outcome.index() == 0 && std::get<0>(outcome));
      });
}

void DesktopAudioLoopbackPlugin::handleListTargetProcesses(MethodResult result) {
  PulseAudioSession* session = &m_session;
  runInBackground<std::vector<PulseTargetProcess>>(
      QStringLiteral("SCK_ENUM_ERROR"), [session] { return session->listTargetProcesses(); },
      [result](std::variant<std::vector<PulseTargetProcess>, DesktopAudioError> outcome) {
        if (outcome.index() == 1) {
          const auto& error = std::get<1>(outcome);
          result.error(error.code(), error.message());
          return;
        }
        QVariantList list;
        for (const PulseTargetProcess& target : std::get<0>(outcome)) {
          list.append(QVariantMap{{QStringLiteral("pid"), target.pid},
                                  {QStringLiteral("bundleOrExe"), target.bundleOrExe},
                                  {QStringLiteral("displayName"), target.displayName}});
        }
        result.success(list);
      });
}

void DesktopAudioLoopbackPlugin::handleStartPerProcessLoopback(const QVariant& arguments,
                                                               MethodResult result) {
  const auto badArgs = [&] {
    result.error(kBadArgs, QStringLiteral("Argumen startPerProcessLoopback tidak lengkap."),
                 arguments);
  };
  if (!isMap(arguments)) return badArgs();
  const QVariantMap map = arguments.toMap();
  const QVariant pidValue = map.value(QStringLiteral("pid"));
  const QVariant bundleValue = map.value(QStringLiteral("bundleOrExe"));
  const QVariant rateValue = map.value(QStringLiteral("loopbackSampleRateHz"));

  // Neither a process nor an application name: nothing to look for. A present but mistyped
  // entry is refused rather than silently ignored, so a caller's mistake is not reported as
  // "application not running".
  if (pidValue.isNull() && bundleValue.isNull()) return badArgs();
  std::optional<qint64> pid;
  if (!pidValue.isNull()) {
    pid = integerValue(pidValue);
    if (!pid || *pid < std::numeric_limits<qint32>::min() ||
        *pid > std::numeric_limits<qint32>::max()) {
      return badArgs();
    }
    if (*pid < 1) pid.reset();
  }
  std::optional<QString> bundleOrExe;
  if (!bundleValue.isNull()) {
    if (bundleValue.typeId() != QMetaType::QString) return badArgs();
    if (!bundleValue.toString().isEmpty()) bundleOrExe = bundleValue.toString();
  }
  qint64 rateHz = kDefaultLoopbackRateHz;
  if (!rateValue.isNull()) {
    const auto rate = integerValue(rateValue);
    if (!rate || *rate < kMinCaptureRateHz || *rate > kMaxCaptureRateHz) return badArgs();
    rateHz = *rate;
  }

  // A new start replaces the running capture. The old one is stopped first: left running
  // unseen it would keep feeding another application's audio into the recording.
  auto previous = std::make_shared<Coordinator>(std::move(m_streamController));
  m_activePid.reset();
  m_activeBundleId.reset();

  PulseAudioSession* session = &m_session;
  DesktopAudioFrameStream* frames = &m_frames;
  auto started = std::make_shared<Coordinator>();
  runInBackground<bool>(
      QStringLiteral("SCK_START_FAILED"),
      [session, frames, previous, started, pid, bundleOrExe, rateHz] {
        previous->reset();
        *started = PulseLoopbackStreamCoordinator::start(*session, *frames, pid, bundleOrExe,
                                                         int(rateHz));
        return true;
      },
      [this, result, started](std::variant<bool, DesktopAudioError> outcome) {
        if (outcome.index() == 1) {
          const auto& error = std::get<1>(outcome);
          qCInfo(lcDesktopAudioPlugin) << "system audio capture did not start:" << error.code();
          result.error(error.code(), error.message());
          return;
        }
        m_streamController = std::move(*started);
        const PulseTargetProcess& target = m_streamController->target();
        m_activePid = qint32(target.pid);
        m_activeBundleId = target.bundleOrExe;
        qCInfo(lcDesktopAudioPlugin) << "capturing the audio of" << target.bundleOrExe << "pid"
                                     << target.pid;
        result.success(true);
      });
}

void DesktopAudioLoopbackPlugin::handleStopPerProcessLoopback(MethodResult result) {
  auto stopping = std::make_shared<Coordinator>(std::move(m_streamController));
  const bool wasRunning = *stopping != nullptr;
  m_activePid.reset();
  m_activeBundleId.reset();
  if (!wasRunning) {
    result.success(true);
    return;
  }
  runInBackground<bool>(
      QStringLiteral("error"),
      [stopping] {
        stopping->reset();
        return true;
      },
      [this, result](std::variant<bool, DesktopAudioError>) {
        // The stream is gone, so nothing more arrives: send the last partial block.
        flushThenAnswer(result);
      });
}

void DesktopAudioLoopbackPlugin::flushThenAnswer(MethodResult result) {
  // The flushed block is posted to the main thread; answering from a task posted after it
  // puts the block on the frame channel before the answer, so a caller that stops listening
  // as soon as the stop returns still gets the last partial block.
  m_frames.flush();
  QMetaObject::invokeMethod(
      this, [result] { result.success(true); }, Qt::QueuedConnection);
}

void DesktopAudioLoopbackPlugin::handleStartMicrophoneCapture(MethodResult result) {
  if (!m_frames.hasListener()) {
    result.error(QStringLiteral("FRAME_STREAM_NOT_READY"),
                 QStringLiteral("EventChannel frame audio belum dilanggan; mikrofon tidak dimulai."));
    return;
  }
  MicrophoneCaptureEngine* mic = &m_micCapture;
  runInBackground<bool>(
      QStringLiteral("MIC_START_FAILED"),
      [mic] {
        mic->start();
        return true;
      },
      [result](std::variant<bool, DesktopAudioError> outcome) {
        if (outcome.index() == 1) {
          const auto& error = std::get<1>(outcome);
          qCInfo(lcDesktopAudioPlugin) << "microphone did not start:" << error.code();
          result.error(QStringLiteral("MIC_START_FAILED"), error.message());
          return;
        }
        result.success(true);
      });
}

void DesktopAudioLoopbackPlugin::handleStopMicrophoneCapture(MethodResult result) {
  MicrophoneCaptureEngine* mic = &m_micCapture;
  runInBackground<bool>(
      QStringLiteral("error"),
      [mic] {
        mic->stop();
        return true;
      },
      [this, result](std::variant<bool, DesktopAudioError>) { flushThenAnswer(result); });
}

void DesktopAudioLoopbackPlugin::handleEncodeStereoPcm16ToAdts(const QVariant& arguments,
                                                               MethodResult result) {
  const QVariantMap map = arguments.toMap();
  const QVariant pcm = map.value(QStringLiteral("pcm"));
  const auto rate = integerValue(map.value(QStringLiteral("sampleRateHz")));
  if (!isMap(arguments) || pcm.typeId() != QMetaType::QByteArray || !rate ||
      *rate < std::numeric_limits<int>::min() || *rate > std::numeric_limits<int>::max()) {
    result.error(kBadArgs, QStringLiteral("Argumen encodeStereoPcm16ToAdts tidak lengkap."),
                 arguments);
    return;
  }
  const QByteArray bytes = pcm.toByteArray();
  const auto count = std::size_t(bytes.size() / 2);
  m_pcmScratch.resize(count);
  if (count > 0) {
    qFromLittleEndian<qint16>(bytes.constData(), qsizetype(count), m_pcmScratch.data());
  }
  try {
    result.success(m_aacEncoder.encode(std::span<const qint16>(m_pcmScratch.data(), count),
                                       int(*rate)));
  } catch (const AacEncoderError& error) {
    result.error(QStringLiteral("AAC_ENCODE_FAILED"), error.toString());
  }
}

void DesktopAudioLoopbackPlugin::handleDrainAacEncoder(MethodResult result) {
  // An app that never asks keeps the old behaviour; a host that does not know the method
  // answers not-implemented, which the app takes as nothing to drain.
  try {
    result.success(m_aacEncoder.drain());
  } catch (const AacEncoderError& error) {
    result.error(QStringLiteral("AAC_ENCODE_FAILED"), error.toString());
  }
}

}  // namespace kivo::host
