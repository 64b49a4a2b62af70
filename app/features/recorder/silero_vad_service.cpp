#include "features/recorder/silero_vad_service.h"

#include "core/channels/binary_messenger.h"
#include "core/channels/method_channel.h"
#include "core/errors/kivo_error.h"
#include "core/providers/core_providers.h"
#include "features/recorder/adts_frame_parser.h"
#include "features/recorder/hybrid_silero_vad_classifier.h"
#include "features/recorder/recorder_providers.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QCoro/QCoroFuture>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFuture>
#include <QSaveFile>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <limits>
#include <cstdlib>
#include <exception>
#include <optional>
#include <vector>

namespace kivo {

namespace {

// The stand-in frame scorePcm16SpeechProbability builds: a payload of 64 identical bytes,
// dense (90) for a loud block and padding (0) for a quiet one.
constexpr qsizetype kSyntheticPayloadBytes = 64;
constexpr int kSyntheticFrameLength = 71;
constexpr int kSyntheticSampleRate = 48000;
constexpr int kSyntheticChannels = 2;
constexpr char kDensePayloadByte = 90;
constexpr double kLoudMeanAmplitude = 256.0;

// The input files as read, with every valid frame pointing into them. Shared, never copied:
// the frame views stay valid exactly as long as one holder remains.
struct LoadedInput {
  QList<QByteArray> buffers;
  QList<AdtsFrameInfo> frames;
  // Per frame: header and payload, and which buffer it lies in.
  QList<QByteArrayView> wholeFrames;
  QList<qsizetype> bufferOf;
};

// One frame during trimming.
struct _FrameSpan {
  qint64 startMs = 0;
  qint64 endMs = 0;
  bool speech = false;
};

struct TrimPlan {
  // Kept bytes in output order; neighbouring kept frames of one file are merged into one
  // view, so the output is written in a few large writes straight from the input buffers.
  QList<QByteArrayView> chunks;
  VadOffsetMap offsetMap;
  qsizetype keptFrameCount = 0;
};

// Failures of thread-pool work travel back as an exception_ptr: QtConcurrent would wrap
// anything that is not a QException into QUnhandledException and lose the reason.
template <class T>
struct Outcome {
  T value{};
  std::exception_ptr error;
};

[[noreturn]] void cannotRead(const QFile& file) {
  throw FileSystemException(QStringLiteral("Cannot read"), file.fileName(), file.errorString());
}

[[noreturn]] void cannotWrite(const QString& path, const QString& reason) {
  throw FileSystemException(QStringLiteral("Cannot write"), path, reason);
}

std::shared_ptr<const LoadedInput> loadInputBlocking(const QStringList& paths) {
  auto input = std::make_shared<LoadedInput>();
  for (const QString& path : paths) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) cannotRead(file);
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) cannotRead(file);
    const AdtsScanResult scan = AdtsFrameParser::scanValidAdtsBytes(bytes);
    // A file without a frame contributes nothing and need not stay in memory.
    if (scan.frames.isEmpty()) continue;
    const qsizetype buffer = input->buffers.size();
    const QByteArrayView view(bytes);
    for (const AdtsFrameInfo& frame : scan.frames) {
      input->frames.append(frame);
      input->wholeFrames.append(view.sliced(frame.offset, frame.frameLength));
      input->bufferOf.append(buffer);
    }
    // Moving keeps the heap block the views point into.
    input->buffers.append(std::move(bytes));
  }
  return input;
}

// Writes `chunks` one after the other as the whole content of `path`. Through a save file:
// a crash half-way leaves the previous file (or none), never a truncated one.
void writeChunksBlocking(const QString& path, const QList<QByteArrayView>& chunks) {
  const QString folder = QFileInfo(path).absolutePath();
  if (!QDir().mkpath(folder)) {
    cannotWrite(path, QStringLiteral("cannot create folder %1").arg(folder));
  }
  QSaveFile file(path);
  // Without write access to the folder the file is replaced in place rather than not at all.
  file.setDirectWriteFallback(true);
  // Unbuffered: each chunk goes straight from the input buffer to the kernel, no second copy.
  if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
    cannotWrite(path, file.errorString());
  }
  for (const QByteArrayView chunk : chunks) {
    if (file.write(chunk.data(), chunk.size()) != chunk.size()) {
      cannotWrite(path, file.errorString());
    }
  }
  if (!file.commit()) cannotWrite(path, file.errorString());
}

std::vector<_FrameSpan> frameSpans(const QList<AdtsFrameInfo>& frames,
                                   const QList<double>& probabilities) {
  std::vector<_FrameSpan> spans(static_cast<std::size_t>(frames.size()));
  for (qsizetype j = 0; j < frames.size(); ++j) {
    // Each frame is timed with its own header's rate, as if every frame before it had that
    // rate too; rates do not change inside a recording in practice.
    const int rate = frames[j].sampleRate;
    const double probability = j < probabilities.size() ? probabilities[j] : 0.0;
    spans[static_cast<std::size_t>(j)] = _FrameSpan{
        AdtsFrameParser::durationMsFor(j, rate), AdtsFrameParser::durationMsFor(j + 1, rate),
        // A NaN fails the comparison and counts as silence.
        probability >= SileroVadService::kSpeechThreshold};
  }
  return spans;
}

// Marks every run of non-speech frames that lasts at least kMinDroppedRunMs. An imagined
// speech frame after the last one closes a trailing run.
std::vector<bool> framesToDrop(const std::vector<_FrameSpan>& spans) {
  const std::size_t n = spans.size();
  std::vector<bool> drop(n, false);
  constexpr std::size_t kNoRun = std::numeric_limits<std::size_t>::max();
  std::size_t runStart = kNoRun;
  for (std::size_t j = 0; j <= n; ++j) {
    const bool speech = j == n || spans[j].speech;
    if (!speech) {
      if (runStart == kNoRun) runStart = j;
      continue;
    }
    if (runStart != kNoRun &&
        spans[j - 1].endMs - spans[runStart].startMs >= SileroVadService::kMinDroppedRunMs) {
      std::fill(drop.begin() + std::ptrdiff_t(runStart), drop.begin() + std::ptrdiff_t(j), true);
    }
    runStart = kNoRun;
  }
  // Silence throughout is still the user's recording: keep it whole rather than upload nothing.
  if (std::all_of(drop.begin(), drop.end(), [](bool d) { return d; })) {
    std::fill(drop.begin(), drop.end(), false);
  }
  return drop;
}

TrimPlan planTrim(const LoadedInput& input, const QList<double>& probabilities) {
  const std::vector<_FrameSpan> spans = frameSpans(input.frames, probabilities);
  const std::vector<bool> drop = framesToDrop(spans);

  TrimPlan plan;
  QList<VadDroppedInterval> dropped;
  QList<VadKeptSegment> kept;
  std::optional<qint64> droppedStart;
  std::optional<VadKeptSegment> openSegment;
  qint64 trimmedMs = 0;
  qsizetype lastBuffer = -1;

  for (std::size_t j = 0; j < spans.size(); ++j) {
    const _FrameSpan& span = spans[j];
    const auto index = qsizetype(j);
    if (drop[j]) {
      if (openSegment) {
        openSegment->originalEndMs = span.startMs;
        openSegment->trimmedEndMs = trimmedMs;
        kept.append(*openSegment);
        openSegment.reset();
      }
      if (!droppedStart) droppedStart = span.startMs;
      continue;
    }
    if (droppedStart) {
      dropped.append(VadDroppedInterval{*droppedStart, span.startMs});
      droppedStart.reset();
    }
    if (!openSegment) openSegment = VadKeptSegment{span.startMs, 0, trimmedMs, 0};

    const QByteArrayView bytes = input.wholeFrames[index];
    const qsizetype buffer = input.bufferOf[index];
    if (!plan.chunks.isEmpty() && buffer == lastBuffer &&
        plan.chunks.last().data() + plan.chunks.last().size() == bytes.data()) {
      plan.chunks.last() =
          QByteArrayView(plan.chunks.last().data(), plan.chunks.last().size() + bytes.size());
    } else {
      plan.chunks.append(bytes);
    }
    lastBuffer = buffer;
    trimmedMs += span.endMs - span.startMs;
    ++plan.keptFrameCount;
  }

  const qint64 endMs = spans.back().endMs;
  if (droppedStart) dropped.append(VadDroppedInterval{*droppedStart, endMs});
  if (openSegment) {
    openSegment->originalEndMs = endMs;
    openSegment->trimmedEndMs = trimmedMs;
    kept.append(*openSegment);
  }
  plan.offsetMap = VadOffsetMap(std::move(dropped), std::move(kept), endMs, trimmedMs);
  return plan;
}

}  // namespace

SileroVadService::SileroVadService(std::shared_ptr<HybridSileroVadClassifier> classifier)
    : m_classifier(std::move(classifier)) {}

QCoro::Task<SileroVadTrimResult> SileroVadService::trimSilence(QStringList inputPaths,
                                                               QString outputPath) {
  // Held by the task: the service may be dropped while a long trim is under way.
  const std::shared_ptr<HybridSileroVadClassifier> classifier = m_classifier;

  auto load = [inputPaths]() -> Outcome<std::shared_ptr<const LoadedInput>> {
    try {
      return {loadInputBlocking(inputPaths), nullptr};
    } catch (...) {
      return {nullptr, std::current_exception()};
    }
  };
  QFuture<Outcome<std::shared_ptr<const LoadedInput>>> loading = QtConcurrent::run(std::move(load));
  Outcome<std::shared_ptr<const LoadedInput>> loaded = co_await loading;
  if (loaded.error) std::rethrow_exception(loaded.error);
  std::shared_ptr<const LoadedInput> input = std::move(loaded.value);

  TrimPlan plan;
  if (!input->frames.isEmpty()) {
    // On this thread: the classifier talks over the messenger, which lives here.
    QCoro::Task<QList<double>> scoring = classifier->scoreSpeechProbabilities(input->frames);
    const QList<double> probabilities = co_await scoring;
    plan = planTrim(*input, probabilities);
  }

  // The job holds the input so the chunk views stay valid until the last byte is written.
  auto write = [outputPath, input, chunks = plan.chunks]() -> Outcome<bool> {
    try {
      writeChunksBlocking(outputPath, chunks);
      return {true, nullptr};
    } catch (...) {
      return {false, std::current_exception()};
    }
  };
  QFuture<Outcome<bool>> writing = QtConcurrent::run(std::move(write));
  const Outcome<bool> written = co_await writing;
  // Done with the recording's bytes before handing back the (small) result.
  plan.chunks.clear();
  input.reset();
  if (written.error) std::rethrow_exception(written.error);

  SileroVadTrimResult result;
  result.outputPath = outputPath;
  result.offsetMap = plan.offsetMap;
  result.keptFrameCount = plan.keptFrameCount;
  co_return result;
}

QCoro::Task<double> SileroVadService::scorePcm16SpeechProbability(QList<qint16> samples) {
  if (samples.isEmpty()) co_return 0.0;
  const std::shared_ptr<HybridSileroVadClassifier> classifier = m_classifier;

  qint64 sum = 0;
  for (const qint16 sample : samples) sum += std::abs(int(sample));
  const double meanAmplitude = double(sum) / double(samples.size());

  // Lives in this frame until scoring is done: the frame below only views it.
  const QByteArray payload(kSyntheticPayloadBytes,
                           meanAmplitude >= kLoudMeanAmplitude ? kDensePayloadByte : char(0));
  const QList<AdtsFrameInfo> frames{AdtsFrameInfo{0, kSyntheticFrameLength, kSyntheticSampleRate,
                                                  kSyntheticChannels, QByteArrayView(payload)}};
  QCoro::Task<QList<double>> scoring = classifier->scoreSpeechProbabilities(frames);
  const QList<double> probabilities = co_await scoring;
  co_return probabilities.isEmpty() ? 0.0 : probabilities.first();
}

const Provider<SileroVadService> sileroVadServiceProvider{
    "sileroVadServiceProvider",
    [](ServiceRegistry& registry) {
      auto classifier = std::make_shared<HybridSileroVadClassifier>(
          MethodChannel(registry.read(binaryMessengerProvider).get(),
                        QString::fromLatin1(HybridSileroVadClassifier::kChannelName)));
      return std::make_shared<SileroVadService>(std::move(classifier));
    },
};

}  // namespace kivo
