/*
 * Makes audio test data in two ways: speech, by running espeak-ng and ffmpeg as child processes,
 * and synthetic PCM computed in memory. The WAV path from speak() goes into makeStereoM4a()
 * directly or through a Placement, or into makeMonoM4a(); a failed tool shows as an empty path. On
 * the PCM side silencePcm() fixes the buffer's length, and addTone() and addHiss() then mix into
 * that buffer in place. Times are passed in milliseconds and become sample indexes at one shared
 * rate.
 */
#include "transcriber_fixtures.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QtTest/QtTest>
#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>

#include "dev_audio_decoder.h"

namespace kivo::test::transcriber {
namespace {

constexpr int kPcmRate = 16000;

// Durations go into ffmpeg's filters as seconds; three decimals keep the full millisecond, so 1500
// becomes "1.500".
QString seconds(std::int64_t ms) {
  return QString::number(static_cast<double>(ms) / 1000.0, 'f', 3);
}

// Rounds, then saturates: 40000.0 becomes 32767, where a bare cast could not hold it. The long
// literals match lround's result, as std::clamp needs one type.
std::int16_t clampSample(double v) {
  return static_cast<std::int16_t>(std::clamp(std::lround(v), -32768L, 32767L));
}

}  // namespace

bool runTool(const QString& program, const QStringList& arguments) {
  QProcess process;
  process.start(program, arguments);
  // A tool that could not start, ran longer than 120 seconds, crashed or returned a non-zero code
  // counts as failed.
  if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit ||
      process.exitCode() != 0) {
    qWarning().noquote() << program << "failed:" << process.readAllStandardError();
    return false;
  }
  return true;
}

QString speak(const QString& dir, const QString& name, const QString& text,
              std::int64_t* durationMs) {
  const QString wav = QDir(dir).filePath(name + ".wav");
  if (!runTool("espeak-ng", {"-v", "en-us", "-s", "150", "-w", wav, text})) return {};
  // The length comes from the decoded samples: 24000 samples at 16000 Hz give 1500 ms. After a
  // failed synthesis durationMs is left untouched.
  const auto audio = devserver::decodeAudioFile(wav.toStdString());
  *durationMs = static_cast<std::int64_t>(audio.channels.at(0).size()) * 1000 / audio.sampleRate;
  return wav;
}

QString makeStereoM4a(const QString& dir, const QString& name, const std::optional<Placement>& left,
                      const std::optional<Placement>& right, std::int64_t totalMs,
                      bool indexFirst) {
  const QString out = QDir(dir).filePath(name + ".m4a");
  QStringList args{"-hide_banner", "-loglevel", "error", "-y"};
  QStringList filters;
  int input = 0;
  // Adds one ffmpeg input and its filter chain. The counter must advance once per call, as [%1:a]
  // refers to inputs in the order of their -i options.
  const auto channel = [&](const std::optional<Placement>& placement, const char* label) {
    if (placement) {
      args << "-i" << placement->wav;
      // Delays the speech to startMs, pads it with silence and trims it, so short and overlong
      // speech both end at totalMs. For startMs 500 and totalMs 3000 that is adelay=500 and a
      // duration of 3.000.
      filters << QString(
                     "[%1:a]aresample=48000,aformat=sample_fmts=fltp:channel_layouts=mono,"
                     "adelay=%2:all=1,apad=whole_dur=%3,atrim=duration=%3[%4]")
                     .arg(input)
                     .arg(placement->startMs)
                     .arg(seconds(totalMs), label);
    } else {
      // A silent channel still needs an input of full length, because the join below takes two.
      args << "-f"
           << "lavfi"
           << "-i" << QString("anullsrc=r=48000:cl=mono:d=%1").arg(seconds(totalMs));
      filters << QString("[%1:a]aformat=sample_fmts=fltp:channel_layouts=mono[%2]")
                     .arg(input)
                     .arg(label);
    }
    ++input;
  };
  channel(left, "l");
  channel(right, "r");
  filters << "[l][r]join=inputs=2:channel_layout=stereo[out]";
  args << "-filter_complex" << filters.join(';') << "-map"
       << "[out]"
       << "-c:a"
       << "aac"
       << "-ar"
       << "48000";
  if (indexFirst)
    args << "-movflags"
         << "+faststart";
  args << out;
  return runTool("ffmpeg", args) ? out : QString();
}

QString makeMonoM4a(const QString& dir, const QString& name, const QString& wav, int sampleRate) {
  const QString out = QDir(dir).filePath(name + ".m4a");
  const bool ok = runTool("ffmpeg", {"-hide_banner", "-loglevel", "error", "-y", "-i", wav, "-ac",
                                     "1", "-ar", QString::number(sampleRate), "-c:a", "aac", out});
  return ok ? out : QString();
}

std::vector<std::int16_t> silencePcm(std::int64_t ms) {
  return std::vector<std::int16_t>(static_cast<std::size_t>(ms * kPcmRate / 1000), 0);
}

// Mixes a 440 Hz sine into what is already there. dbfs is the RMS level against 32768: -20 gives
// an RMS of 3276.8 and a peak near 4634.
void addTone(std::vector<std::int16_t>& pcm, std::int64_t startMs, std::int64_t ms, double dbfs) {
  // A sine's RMS is its peak over sqrt(2).
  const double peak = 32768.0 * std::pow(10.0, dbfs / 20.0) * std::numbers::sqrt2;
  const auto first = static_cast<std::size_t>(startMs * kPcmRate / 1000);
  const auto count = static_cast<std::size_t>(ms * kPcmRate / 1000);
  // Whatever would reach past the end of the buffer is dropped; the buffer does not grow.
  for (std::size_t i = 0; i < count && first + i < pcm.size(); ++i) {
    const double phase = 2.0 * std::numbers::pi * 440.0 * static_cast<double>(i) / kPcmRate;
    pcm[first + i] = clampSample(pcm[first + i] + peak * std::sin(phase));
  }
}

void addHiss(std::vector<std::int16_t>& pcm, std::int64_t startMs, std::int64_t ms, double dbfs) {
  // The fixed seed, set anew in each call, gives repeated runs the same noise.
  std::mt19937 random(42);
  // For noise with zero mean the standard deviation is the RMS, so the tone's factor of sqrt(2) is
  // not needed.
  std::normal_distribution<double> noise(0.0, 32768.0 * std::pow(10.0, dbfs / 20.0));
  const auto first = static_cast<std::size_t>(startMs * kPcmRate / 1000);
  const auto count = static_cast<std::size_t>(ms * kPcmRate / 1000);
  for (std::size_t i = 0; i < count && first + i < pcm.size(); ++i) {
    pcm[first + i] = clampSample(pcm[first + i] + noise(random));
  }
}

}  // namespace kivo::test::transcriber
