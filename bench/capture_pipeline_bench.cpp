// The whole live recording pipeline, fed as fast as it will go: PCM appended to the host's
// frame stream → frame events over the event channel → decode → resample → mix (microphone
// left at 48 kHz, one application's audio right at 44.1 kHz) → AAC encode over the method
// channel by the host's encoder → crash-safe recorder append with its flushes to disk.
// Only the capture itself is simulated: the bench appends the samples a microphone tap and an
// application's monitor stream would append, in their block sizes.
//
// Prints the CPU time per second of audio (user + system, the whole process), the pipeline's
// real-time factor, the encoder's own real-time factor measured in the same run on the same
// amount of audio, and resident memory at minute 5 and at the end.
//
// Reproduce (release build):
//   cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DKIVO_BUILD_BENCH=ON
//   cmake --build build-bench --target capture_pipeline_bench
//   build-bench/bench/capture_pipeline_bench --minutes 180

#include "desktop_audio/aac_adts_encoder.h"
#include "desktop_audio/desktop_audio_frame_stream.h"
#include "desktop_audio/desktop_audio_loopback_plugin.h"

#include "bench_figure.h"
#include "core/async/wait_for.h"
#include "core/channels/binary_messenger.h"
#include "core/channels/method_channel.h"
#include "core/database/local_kivo_database.h"
#include "features/recorder/crash_safe_aac_recorder.h"
#include "features/recorder/desktop_audio_loopback_service.h"
#include "features/recorder/pcm_audio_resampler_and_mixer.h"

#include <QCoreApplication>
#include <QCoroSignal>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <random>
#include <vector>

namespace {

constexpr int kMicRateHz = 48000;
constexpr int kLoopbackRateHz = 44100;
// Block sizes of the capture callbacks: 50 ms at the device rate.
constexpr int kMicBlock = kMicRateHz / 20;
constexpr int kLoopbackBlock = kLoopbackRateHz / 20;

double cpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double residentMiB() {
  QFile status(QStringLiteral("/proc/self/status"));
  if (!status.open(QIODevice::ReadOnly)) return 0;
  for (const QByteArray& line : status.readAll().split('\n')) {
    if (line.startsWith("VmRSS:")) {
      return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    }
  }
  return 0;
}

// A minute of speech-like audio at `rateHz`: voiced talk spells of 1-7 s (a harmonic series on
// a wandering pitch, shaped by a syllable-rate envelope, with a little breath noise) between
// pauses of digital silence of 0.5-5 s, about 40 % of the time, like a meeting.
std::vector<qint16> speechLikeMinute(int rateHz, unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::vector<qint16> out(static_cast<size_t>(rateHz) * 60, 0);
  size_t at = 0;
  bool talking = true;
  double phase = 0;
  while (at < out.size()) {
    const double seconds = talking ? 1.0 + 6.25 * unit(random) : 0.5 + 4.5 * unit(random);
    const size_t end = std::min(out.size(), at + size_t(seconds * rateHz));
    if (talking) {
      const double basePitch = 100.0 + 120.0 * unit(random);
      for (size_t i = at; i < end; ++i) {
        const double t = double(i - at) / rateHz;
        const double pitch = basePitch * (1.0 + 0.08 * std::sin(2 * std::numbers::pi * 0.7 * t));
        phase += 2 * std::numbers::pi * pitch / rateHz;
        double voiced = 0;
        for (int h = 1; h <= 12; ++h) voiced += std::sin(h * phase) / h;
        const double envelope = 0.5 + 0.5 * std::sin(2 * std::numbers::pi * 4.0 * t);
        const double sample = 4000.0 * envelope * voiced + 300.0 * (unit(random) - 0.5);
        out[i] = qint16(std::clamp(std::lround(sample), -32768L, 32767L));
      }
    }
    at = end;
    talking = !talking;
  }
  return out;
}

struct PipelineFigures {
  double cpuSeconds = 0;
  double wallSeconds = 0;
  double rssAtMinute5 = 0;
  double rssAtEnd = 0;
  qint64 ingestedMs = 0;
  qint64 bytesOnDisk = 0;
};

QCoro::Task<PipelineFigures> runPipeline(int minutes, kivo::host::DesktopAudioFrameStream* frames,
                                         kivo::DesktopAudioLoopbackService* service,
                                         kivo::CrashSafeAacRecorder* recorder) {
  PipelineFigures figures;
  co_await recorder->startSession(QStringLiteral("mic"), QStringLiteral("bench"),
                                  QStringLiteral("ws_personal"));
  co_await service->startMicrophoneCapture(recorder);
  const std::vector<qint16> mic = speechLikeMinute(kMicRateHz, 1);
  const std::vector<qint16> system = speechLikeMinute(kLoopbackRateHz, 2);

  const double cpuStart = cpuSeconds();
  const auto wallStart = std::chrono::steady_clock::now();
  const qint64 totalSeconds = qint64(minutes) * 60;
  for (qint64 second = 0; second < totalSeconds; ++second) {
    const size_t inMinute = size_t(second % 60);
    for (int block = 0; block < 20; ++block) {
      frames->appendMicrophone(
          std::span(mic).subspan(inMinute * kMicRateHz + size_t(block * kMicBlock), kMicBlock),
          kMicRateHz);
      frames->appendSystemLoopback(
          std::span(system).subspan(inMinute * kLoopbackRateHz + size_t(block * kLoopbackBlock),
                                    kLoopbackBlock),
          kLoopbackRateHz);
    }
    // Let the events travel and be written before the next second, as at real time; only
    // the waiting is skipped (and it sleeps on the signal rather than spinning).
    while (service->ingestedDurationMs() + 60 < (second + 1) * 1000) {
      co_await qCoro(service, &kivo::DesktopAudioLoopbackService::blockIngested);
    }
    if (second + 1 == 5 * 60) figures.rssAtMinute5 = residentMiB();
  }
  figures.cpuSeconds = cpuSeconds() - cpuStart;
  figures.wallSeconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
  figures.rssAtEnd = residentMiB();
  co_await service->stopMicrophoneCapture();
  co_await service->waitUntilIdle();
  figures.ingestedMs = service->ingestedDurationMs();
  const auto summary = co_await recorder->stopSession();
  for (const QString& path : summary.chunkPaths) figures.bytesOnDisk += QFileInfo(path).size();
  co_return figures;
}

// The encoder alone on the same audio: 48 kHz stereo in 50 ms blocks.
double encoderCpuSeconds(int minutes) {
  kivo::host::AacAdtsEncoder encoder;
  const std::vector<qint16> left = speechLikeMinute(kMicRateHz, 1);
  // The system audio exactly as the pipeline hands it to the encoder: made at 44.1 kHz and
  // resampled to 48 kHz.
  std::vector<qint16> right = kivo::PcmAudioResamplerAndMixer::resamplePcm16(
      speechLikeMinute(kLoopbackRateHz, 2), kLoopbackRateHz);
  right.resize(left.size());
  std::vector<qint16> stereo(left.size() * 2);
  for (size_t i = 0; i < left.size(); ++i) {
    stereo[2 * i] = left[i];
    stereo[2 * i + 1] = right[i];
  }
  qint64 bytes = 0;
  const double start = cpuSeconds();
  for (qint64 second = 0; second < qint64(minutes) * 60; ++second) {
    for (int block = 0; block < 20; ++block) {
      const size_t at = (size_t(second % 60) * kMicRateHz + size_t(block * kMicBlock)) * 2;
      bytes += encoder.encode(std::span(stereo).subspan(at, kMicBlock * 2), kMicRateHz).size();
    }
  }
  const double spent = cpuSeconds() - start;
  if (bytes == 0) std::fputs("encoder produced nothing\n", stderr);
  return spent;
}

double childCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  const auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Debian's ffmpeg on the same audio, one thread, as the outside reference; -1 without ffmpeg.
double ffmpegCpuSeconds(int minutes, const QString& scratch, const QString& coder) {
  const std::vector<qint16> left = speechLikeMinute(kMicRateHz, 1);
  const std::vector<qint16> right = speechLikeMinute(kMicRateHz, 2);
  QFile raw(scratch + QStringLiteral("/minute.raw"));
  if (!raw.exists()) {
    if (!raw.open(QIODevice::WriteOnly)) return -1;
    std::vector<qint16> stereo(left.size() * 2);
    for (size_t i = 0; i < left.size(); ++i) {
      stereo[2 * i] = left[i];
      stereo[2 * i + 1] = right[i];
    }
    raw.write(reinterpret_cast<const char*>(stereo.data()), qint64(stereo.size() * 2));
    raw.close();
  }
  QProcess ffmpeg;
  const double before = childCpuSeconds();
  ffmpeg.start(QStringLiteral("ffmpeg"),
               {QStringLiteral("-nostdin"), QStringLiteral("-loglevel"), QStringLiteral("error"),
                QStringLiteral("-threads"), QStringLiteral("1"), QStringLiteral("-stream_loop"),
                QString::number(minutes - 1), QStringLiteral("-f"), QStringLiteral("s16le"),
                QStringLiteral("-ar"), QStringLiteral("48000"), QStringLiteral("-ac"),
                QStringLiteral("2"), QStringLiteral("-i"), raw.fileName(), QStringLiteral("-c:a"),
                QStringLiteral("aac"), QStringLiteral("-aac_coder"), coder, QStringLiteral("-b:a"),
                QStringLiteral("64k"), QStringLiteral("-f"), QStringLiteral("adts"),
                QStringLiteral("-y"), QStringLiteral("/dev/null")});
  if (!ffmpeg.waitForFinished(-1) || ffmpeg.exitCode() != 0) return -1;
  return childCpuSeconds() - before;
}

}  // namespace

int main(int argc, char** argv) {
  QTemporaryDir scratch;
  qputenv("XDG_DATA_HOME", QFile::encodeName(scratch.path()));
  QCoreApplication app(argc, argv);
  int minutes = 10;
  const QStringList args = app.arguments();
  const qsizetype at = args.indexOf(QStringLiteral("--minutes"));
  if (at >= 0 && at + 1 < args.size()) minutes = args.at(at + 1).toInt();
  if (minutes < 1) {
    std::fputs("usage: capture_pipeline_bench [--minutes N]\n", stderr);
    return 2;
  }

  kivo::BinaryMessenger messenger;
  kivo::host::DesktopAudioFrameStream frames;
  auto plugin = kivo::host::DesktopAudioLoopbackPlugin::registerWith(messenger, frames);
  // The bench is the microphone: the plug-in answers everything else (the encoder above all),
  // but starting and stopping the capture device is left out.
  kivo::MethodChannel(&messenger,
                      QString::fromLatin1(kivo::host::DesktopAudioLoopbackPlugin::kMethodChannelName))
      .setMethodCallHandler([raw = plugin.get()](const kivo::MethodCall& call,
                                                 kivo::MethodResult result) {
        if (call.method == QLatin1String("startMicrophoneCapture") ||
            call.method == QLatin1String("stopMicrophoneCapture")) {
          result.success(true);
          return;
        }
        raw->handle(call, std::move(result));
      });
  kivo::DesktopAudioLoopbackService service(&messenger);
  auto db = kivo::LocalKivoDatabase::openPersistent();
  kivo::CrashSafeAacRecorder recorder(db, kivo::CrashSafeAacRecorder::defaultBaseDirectory());

  const PipelineFigures pipeline = kivo::waitFor(runPipeline(minutes, &frames, &service, &recorder));
  const double encoder = encoderCpuSeconds(minutes);
  const double ffmpegFast = ffmpegCpuSeconds(minutes, scratch.path(), QStringLiteral("fast"));
  const double ffmpegDefault = ffmpegCpuSeconds(minutes, scratch.path(), QStringLiteral("twoloop"));
  db->closeNow();

  const double audioSeconds = minutes * 60.0;
  std::printf("audio: %d min of speech-like audio with pauses (mic 48 kHz + system 44.1 kHz → 48 kHz "
              "stereo AAC)\n", minutes);
  std::printf("pipeline: %.2f ms CPU per second of audio = %.2f %% of one core; %.0fx real time "
              "(CPU), %.0fx real time (wall)\n",
              pipeline.cpuSeconds * 1000 / audioSeconds, pipeline.cpuSeconds * 100 / audioSeconds,
              audioSeconds / pipeline.cpuSeconds, audioSeconds / pipeline.wallSeconds);
  std::printf("encoder alone: %.2f ms CPU per second of audio; %.0fx real time\n",
              encoder * 1000 / audioSeconds, audioSeconds / encoder);
  std::printf("pipeline / encoder CPU ratio: %.2f\n", pipeline.cpuSeconds / encoder);
  {
    const double pipelinePct = pipeline.cpuSeconds * 100 / audioSeconds;
    kivo::bench::printFigure(
        {"Capture pipeline CPU, % of one core (reference: the encoder alone)", pipelinePct,
         encoder * 100 / audioSeconds, "%", pipeline.cpuSeconds / encoder, "", false,
         "in process, whole-process CPU time (user + sys) over " + std::to_string(minutes) +
             " min of audio fed as fast as it goes, one run"});
  }
  if (ffmpegFast > 0 && ffmpegDefault > 0) {
    std::printf("ffmpeg -threads 1 -c:a aac -b:a 64k, same audio: %.0fx real time with "
                "-aac_coder fast (ours uses it), %.0fx with the default twoloop coder; "
                "pipeline / ffmpeg-fast CPU ratio: %.2f\n",
                audioSeconds / ffmpegFast, audioSeconds / ffmpegDefault,
                pipeline.cpuSeconds / ffmpegFast);
  }
  std::printf("ingested %.1f s of %.1f s fed; %.1f MB on disk\n", pipeline.ingestedMs / 1000.0,
              audioSeconds, pipeline.bytesOnDisk / 1e6);
  if (minutes >= 5) {
    std::printf("resident memory: %.1f MiB at minute 5, %.1f MiB at the end (growth %.1f MiB)\n",
                pipeline.rssAtMinute5, pipeline.rssAtEnd, pipeline.rssAtEnd - pipeline.rssAtMinute5);
  }
  return 0;
}
