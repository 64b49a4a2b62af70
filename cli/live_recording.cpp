#include "live_recording.h"

#include "cli_command.h"
#include "host_audio_plugins.h"
#include "host_plugins.h"
#include "recording_pipeline.h"
#include "sync_road.h"

#include "core/async/wait_for.h"
#include "core/channels/binary_messenger.h"
#include "core/channels/method_channel.h"
#include "core/database/local_kivo_database.h"
#include "core/errors/error_text.h"
#include "core/errors/kivo_error.h"
#include "core/providers/core_providers.h"
#include "core/providers/service_registry.h"
#include "features/recorder/crash_safe_aac_recorder.h"
#include "features/recorder/desktop_audio_loopback_service.h"

#include <QCoroTimer>
#include <QElapsedTimer>

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>

namespace kivo::cli {

namespace {

// Zero while no stop was asked for, otherwise the number of the latest signal. It is never set
// back, so a recording loop started later in the same process would end at once.
std::atomic<int> g_stopSignal{0};

// How long past the asked length a recording whose audio stopped arriving still waits.
constexpr qint64 kAudioStallGraceMs = 10000;

extern "C" void onStopSignal(int signal) {
  g_stopSignal.store(signal);
}

// The consent the app asks for before it records other meeting participants.
const QString kConsentMessage = QStringLiteral(
    "Persetujuan eksplisit pengungkapan UU PDP wajib dicentang sebelum merekam audio peserta "
    "rapat.");

// Text that parses as a whole number is taken as a process id: "4321" sets processId, while
// "player" goes to bundleOrExe. An executable named with digits alone therefore has to be given by
// its pid.
AudioCaptureTargetProcess targetFor(const QString& application) {
  AudioCaptureTargetProcess target;
  bool isNumber = false;
  const qint64 pid = application.toLongLong(&isNumber);
  if (isNumber) {
    target.processId = pid;
  } else {
    target.bundleOrExe = application;
  }
  target.displayName = application;
  target.category = captureAppCategoryFromString(application);
  return target;
}

// `event` is put between the quotes unescaped, so pass a literal that needs no JSON escaping.
void progressLine(const char* event, qint64 value) {
  std::fprintf(stderr, "{\"event\":\"%s\",\"ingested_ms\":%lld}\n", event,
               static_cast<long long>(value));
  std::fflush(stderr);
}

// The recorder's closing summary together with the service's counters. failedBlocks counts the
// ingestFailed signals, and lastFailure keeps the text of the latest one.
struct LiveOutcome {
  RecordingSessionSummary summary;
  qint64 ingestedBlocks = 0;
  qint64 ingestedMs = 0;
  int failedBlocks = 0;
  QString lastFailure;
};

QCoro::Task<LiveOutcome> record(LiveRecordingRequest request, DesktopAudioLoopbackService* service,
                                CrashSafeAacRecorder* recorder) {
  const QString source =
      request.application ? QStringLiteral("desktop_sys") : QStringLiteral("mic");
  const QString sessionId =
      co_await recorder->startSession(source, request.title, request.workspace);
  std::fprintf(stderr, "{\"event\":\"started\",\"session_id\":\"%s\"}\n",
               sessionId.toUtf8().constData());
  std::fflush(stderr);

  LiveOutcome outcome;
  QObject::connect(service, &DesktopAudioLoopbackService::ingestFailed, service,
                   [&outcome](const QString& text) {
                     ++outcome.failedBlocks;
                     outcome.lastFailure = text;
                     std::fprintf(stderr, "{\"event\":\"block_lost\",\"error\":%s}\n",
                                  nlohmann::json(text.toStdString()).dump().c_str());
                   });

  std::exception_ptr startFailure;
  try {
    if (request.application) {
      co_await service->startPerProcessCapture(true, recorder, targetFor(*request.application),
                                               request.consent);
      if (!service->framesAttached()) {
        throw StateError(
            service->lastFrameStreamProblem().isEmpty()
                ? QStringLiteral("Aliran audio sistem native tidak tersedia pada platform ini.")
                : service->lastFrameStreamProblem());
      }
    }
    if (request.microphone) co_await service->startMicrophoneCapture(recorder);
  } catch (...) {
    startFailure = std::current_exception();
  }

  if (!startFailure) {
    QElapsedTimer clock;
    clock.start();
    qint64 lastReport = 0;
    // --seconds counts recorded audio, not the wall clock: the sound server takes a moment to
    // deliver the first samples, and those would otherwise be missing from the end. Should the
    // audio stop coming, the wall clock ends the recording a while later.
    const std::optional<qint64> wantedMs =
        request.seconds ? std::optional<qint64>(qint64(*request.seconds * 1000)) : std::nullopt;
    const auto done = [&] {
      if (!wantedMs) return false;
      return service->ingestedDurationMs() >= *wantedMs ||
             clock.elapsed() >= *wantedMs + kAudioStallGraceMs;
    };
    while (g_stopSignal.load() == 0 && !done()) {
      co_await QCoro::sleepFor(std::chrono::milliseconds(10));
      if (request.progress && clock.elapsed() - lastReport >= 1000) {
        lastReport = clock.elapsed();
        progressLine("recording", service->ingestedDurationMs());
      }
    }
  }

  // Stop the sources first; their last partial blocks are still written before the session
  // closes.
  if (service->isMicrophoneActive()) co_await service->stopMicrophoneCapture();
  co_await service->stopPerProcessCapture();
  service->detachNativeFrames();
  co_await service->waitUntilIdle();
  outcome.ingestedBlocks = service->ingestedBlockCount();
  outcome.ingestedMs = service->ingestedDurationMs();
  outcome.summary = co_await recorder->stopSession();
  if (startFailure) std::rethrow_exception(startFailure);
  co_return outcome;
}

}  // namespace

void installStopHandlers() {
  // Zeroed flags keep the handler installed after it has run: a second Ctrl+C stores the number
  // again instead of killing the process during shutdown.
  struct sigaction action {};
  action.sa_handler = onStopSignal;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGINT, &action, nullptr);
  ::sigaction(SIGTERM, &action, nullptr);
}

int stopSignal() {
  return g_stopSignal.load();
}

void announceStopped(const QString& sessionId) {
  // The recording is safe on disk before the sync starts; should the sync fail, this line
  // tells which session to finalize and sync again.
  std::fprintf(stderr, "{\"event\":\"stopped\",\"session_id\":\"%s\"}\n",
               sessionId.toUtf8().constData());
  std::fflush(stderr);
}

int runLiveRecording(const LiveRecordingRequest& request) {
  if (!request.microphone && !request.application) {
    throw ArgumentError(QStringLiteral("source"), QStringLiteral("give --mic and/or --app"));
  }
  if (request.application && !request.consent) throw StateError(kConsentMessage);
  if (request.seconds && !(*request.seconds > 0)) {
    throw ArgumentError(QStringLiteral("seconds"), QStringLiteral("must be a positive number"));
  }
  installStopHandlers();

  // The registry owns the database (closed when it is disposed, whichever way this ends) and,
  // with --pair, the session the phone grants.
  auto registry = std::make_shared<ServiceRegistry>();
  struct Disposer {
    std::shared_ptr<ServiceRegistry> registry;
    ~Disposer() { registry->dispose(); }
  } disposer{registry};
  useHostPlugins(*registry);
  if (request.pair) kivo::waitFor(pairWithPhone(registry));

  BinaryMessenger messenger;
  const std::unique_ptr<QObject> plugin = registerDesktopAudioPlugin(messenger);
  DesktopAudioLoopbackService service(&messenger);
  CrashSafeAacRecorder recorder(registry->read(localDatabaseProvider),
                                CrashSafeAacRecorder::defaultBaseDirectory());

  const LiveOutcome outcome = kivo::waitFor(record(request, &service, &recorder));
  auto out = summaryJson(outcome.summary);
  out["sources"] = nlohmann::ordered_json::array();
  if (request.microphone) out["sources"].push_back("mic");
  if (request.application) out["sources"].push_back("app");
  if (const auto target = service.activeTarget()) {
    out["target"] = target->bundleOrExe.toStdString();
  }
  out["ingested_blocks"] = outcome.ingestedBlocks;
  out["ingested_ms"] = outcome.ingestedMs;
  out["lost_blocks"] = outcome.failedBlocks;
  if (outcome.failedBlocks > 0) out["last_block_error"] = outcome.lastFailure.toStdString();
  out["stopped_by_signal"] = g_stopSignal.load() != 0;
  if (request.sync) {
    announceStopped(outcome.summary.sessionId);
    // The session was started as "desktop_sys" when an application is captured.
    const SyncWaitOptions options{request.wait};
    out["sync"] =
        kivo::waitFor(processAndSync(registry, outcome.summary, request.workspace, options));
  }
  printJson(out.dump());
  return 0;
}

int listCaptureApplications() {
  BinaryMessenger messenger;
  const std::unique_ptr<QObject> plugin = registerDesktopAudioPlugin(messenger);
  MethodChannel channel(&messenger, desktopAudioMethodChannelName());
  // The raw list: the app's built-in fallback targets would only mislead a script here.
  const QVariant answer =
      kivo::waitFor(channel.invokeMethod(QStringLiteral("listTargetProcesses")));
  auto apps = nlohmann::ordered_json::array();
  for (const QVariant& entry : answer.toList()) {
    const QVariantMap map = entry.toMap();
    nlohmann::ordered_json item;
    item["pid"] = map.value(QStringLiteral("pid")).toLongLong();
    item["bundleOrExe"] = map.value(QStringLiteral("bundleOrExe")).toString().toStdString();
    item["displayName"] = map.value(QStringLiteral("displayName")).toString().toStdString();
    apps.push_back(item);
  }
  nlohmann::ordered_json out;
  out["apps"] = apps;
  printJson(out.dump());
  return 0;
}

}  // namespace kivo::cli
