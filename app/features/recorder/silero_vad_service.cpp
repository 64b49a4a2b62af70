#include "features/recorder/silero_vad_service.h"

#include "core/channels/binary_messenger.h"
#include "core/channels/method_channel.h"
#include "core/errors/kivo_error.h"
#include "core/paths/private_files.h"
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

// Input files are read in blocks of this size, so a trim holds a bounded share of the
// recording besides the detector's message. Larger than any ADTS frame (13-bit length), so a
// block that yields no frame is the end of the file's frames.
constexpr qint64 kReadBlockBytes = qint64(4) << 20;
static_assert(kReadBlockBytes > 8191);

// One frame, packed: ADTS frame length (13 bits), whether the header carries a CRC, and the
// sampling-frequency index. A 3-hour recording has half a million frames.
class PackedFrame {
public:
  PackedFrame(int frameLength, int headerLength, int sampleRate)
      : m_bits(quint32(frameLength) | (headerLength == kLongHeader ? kCrcBit : 0U) |
               quint32(AdtsFrameParser::sampleRateIndexFor(sampleRate)) << kRateShift) {}

  [[nodiscard]] qint64 frameLength() const { return m_bits & kLengthMask; }
  [[nodiscard]] qint64 headerLength() const {
    return (m_bits & kCrcBit) != 0 ? kLongHeader : kShortHeader;
  }
  [[nodiscard]] qint64 payloadLength() const { return frameLength() - headerLength(); }
  [[nodiscard]] int sampleRate() const {
    return AdtsFrameParser::sampleRateForIndex(int(m_bits >> kRateShift));
  }

private:
  static constexpr int kShortHeader = 7;
  static constexpr int kLongHeader = 9;
  static constexpr quint32 kLengthMask = 0x1FFF;
  static constexpr quint32 kCrcBit = 0x2000;
  static constexpr int kRateShift = 14;
  quint32 m_bits;
};

// What a trim knows of its input between reads: where each file's frames are, not their
// bytes. A file's frames start at its first byte and follow one another.
struct ScannedInput {
  struct File {
    QString path;
    qsizetype firstFrame = 0;
    qsizetype frameCount = 0;
  };
  QList<File> files;
  std::vector<PackedFrame> frames;
};

// One frame during trimming.
struct _FrameSpan {
  qint64 startMs = 0;
  qint64 endMs = 0;
  bool speech = false;
};

// Kept bytes of one input file: a run of neighbouring kept frames.
struct KeptRun {
  qsizetype file = 0;
  qint64 offset = 0;
  qint64 length = 0;
};

struct TrimPlan {
  // Kept bytes in output order, a few large runs rather than one per frame.
  QList<KeptRun> runs;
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

template <class T, class Work>
QFuture<Outcome<T>> runInPool(Work work) {
  return QtConcurrent::run([work = std::move(work)]() -> Outcome<T> {
    try {
      return {work(), nullptr};
    } catch (...) {
      return {T{}, std::current_exception()};
    }
  });
}

[[noreturn]] void cannotRead(const QFile& file) {
  throw FileSystemException(QStringLiteral("Cannot read"), file.fileName(), file.errorString());
}

[[noreturn]] void cannotWrite(const QString& path, const QString& reason) {
  throw FileSystemException(QStringLiteral("Cannot write"), path, reason);
}

// Chunk files live in the recordings folder: only a regular file is read, never a link.
void openForReading(QFile& file) { paths::openRegularFile(file); }

// Reads up to `length` bytes at `offset` into `block` (reusing its allocation).
void readBlock(QFile& file, qint64 offset, qint64 length, QByteArray& block) {
  block.resize(length);
  if (!file.seek(offset)) cannotRead(file);
  qint64 done = 0;
  while (done < length) {
    const qint64 n = file.read(block.data() + done, length - done);
    if (n < 0) cannotRead(file);
    if (n == 0) break;
    done += n;
  }
  block.resize(done);
}

// Calls `visit` with each valid frame of `file` in order, read a block at a time, until the
// first byte that does not start a whole valid frame. `block` is the read buffer, kept by the
// caller across files: a fresh one per file would be fresh pages (a block is served by mmap)
// for every chunk of a long recording.
template <class Visit>
void scanFile(QFile& file, QByteArray& block, Visit&& visit) {
  qint64 offset = 0;
  for (;;) {
    readBlock(file, offset, std::clamp(file.size() - offset, qint64(0), kReadBlockBytes), block);
    const AdtsScanResult scan = AdtsFrameParser::scanValidAdtsBytes(block);
    for (const AdtsFrameInfo& frame : scan.frames) visit(offset, frame);
    // A block without a whole frame ends the frames: it is the file's end or a bad header.
    if (scan.frames.isEmpty()) return;
    offset += scan.validByteLength;
  }
}

ScannedInput scanInputBlocking(const QStringList& paths) {
  ScannedInput input;
  QByteArray block;
  for (const QString& path : paths) {
    QFile file(path);
    openForReading(file);
    const qsizetype firstFrame = qsizetype(input.frames.size());
    scanFile(file, block, [&input](qint64, const AdtsFrameInfo& frame) {
      input.frames.emplace_back(frame.frameLength, frame.frameLength - int(frame.payload.size()),
                                frame.sampleRate);
    });
    const qsizetype count = qsizetype(input.frames.size()) - firstFrame;
    // A file without a frame contributes nothing and is not read again.
    if (count > 0) input.files.append(ScannedInput::File{path, firstFrame, count});
  }
  return input;
}

[[noreturn]] void changedWhileRead(const QFile& file) {
  throw FileSystemException(QStringLiteral("Cannot read"), file.fileName(),
                            QStringLiteral("the file changed while it was being trimmed"));
}

// The payloads of the scanned files, read again file by file.
class ScannedPayloads final : public AdtsPayloadSource {
public:
  explicit ScannedPayloads(std::shared_ptr<const ScannedInput> input) : m_input(std::move(input)) {}

  qsizetype frameCount() const override { return qsizetype(m_input->frames.size()); }
  int sampleRateOf(qsizetype frame) const override {
    return m_input->frames[std::size_t(frame)].sampleRate();
  }
  qsizetype payloadSizeOf(qsizetype frame) const override {
    return qsizetype(m_input->frames[std::size_t(frame)].payloadLength());
  }
  void forEachPayload(const std::function<void(QByteArrayView)>& visit) const override {
    QByteArray block;
    for (const ScannedInput::File& scanned : m_input->files) {
      QFile file(scanned.path);
      openForReading(file);
      qsizetype index = scanned.firstFrame;
      const qsizetype end = scanned.firstFrame + scanned.frameCount;
      scanFile(file, block, [&](qint64, const AdtsFrameInfo& frame) {
        if (index == end || frame.frameLength != m_input->frames[std::size_t(index)].frameLength())
          changedWhileRead(file);
        visit(frame.payload);
        ++index;
      });
      if (index != end) changedWhileRead(file);
    }
  }

  // Straight to the frames asked for: their offsets follow from the scanned frame lengths.
  void forEachPayloadIn(qsizetype first, qsizetype count,
                        const std::function<void(QByteArrayView)>& visit) const override {
    const qsizetype end = first + count;
    QByteArray block;
    for (const ScannedInput::File& scanned : m_input->files) {
      const qsizetype fileEnd = scanned.firstFrame + scanned.frameCount;
      if (fileEnd <= first) continue;
      if (scanned.firstFrame >= end) break;
      qsizetype index = std::max(first, scanned.firstFrame);
      const qsizetype to = std::min(end, fileEnd);
      qint64 offset = 0;
      for (qsizetype j = scanned.firstFrame; j < index; ++j) offset += frameAt(j).frameLength();
      QFile file(scanned.path);
      openForReading(file);
      while (index < to) {
        // As many whole frames as fit in a block (at least one: a frame is shorter).
        qsizetype blockEnd = index;
        qint64 length = 0;
        while (blockEnd < to && length + frameAt(blockEnd).frameLength() <= kReadBlockBytes) {
          length += frameAt(blockEnd).frameLength();
          ++blockEnd;
        }
        readBlock(file, offset, length, block);
        if (block.size() != length) changedWhileRead(file);
        const AdtsScanResult scan = AdtsFrameParser::scanValidAdtsBytes(block);
        if (scan.frames.size() != blockEnd - index) changedWhileRead(file);
        for (const AdtsFrameInfo& frame : scan.frames) {
          if (frame.frameLength != frameAt(index).frameLength()) changedWhileRead(file);
          visit(frame.payload);
          ++index;
        }
        offset += length;
      }
    }
  }

private:
  [[nodiscard]] const PackedFrame& frameAt(qsizetype frame) const {
    return m_input->frames[std::size_t(frame)];
  }

  std::shared_ptr<const ScannedInput> m_input;
};

// Writes the kept runs one after the other as the whole content of `path`, reading each input
// file again. Through a save file: a crash half-way leaves the previous file (or none), never
// a truncated one.
void writeRunsBlocking(const QString& path, const ScannedInput& input, const QList<KeptRun>& runs) {
  const QString folder = QFileInfo(path).absolutePath();
  if (!QDir().mkpath(folder)) {
    cannotWrite(path, QStringLiteral("cannot create folder %1").arg(folder));
  }
  QSaveFile file(path);
  // Without write access to the folder the file is replaced in place rather than not at all.
  file.setDirectWriteFallback(true);
  // Unbuffered: each block goes straight from the read buffer to the kernel, no second copy.
  if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
    cannotWrite(path, file.errorString());
  }
  QByteArray block;
  std::optional<QFile> source;
  qsizetype sourceIndex = -1;
  for (const KeptRun& run : runs) {
    if (run.file != sourceIndex) {
      source.emplace(input.files[run.file].path);
      openForReading(*source);
      sourceIndex = run.file;
    }
    for (qint64 done = 0; done < run.length;) {
      const qint64 want = std::min(kReadBlockBytes, run.length - done);
      readBlock(*source, run.offset + done, want, block);
      if (block.size() != want) changedWhileRead(*source);
      if (file.write(block.constData(), block.size()) != block.size()) {
        cannotWrite(path, file.errorString());
      }
      done += want;
    }
  }
  if (!file.commit()) cannotWrite(path, file.errorString());
  // Recorded speech: the user's alone, whatever the umask.
  QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

std::vector<_FrameSpan> frameSpans(const std::vector<PackedFrame>& frames,
                                   const QList<double>& probabilities) {
  std::vector<_FrameSpan> spans(frames.size());
  for (qsizetype j = 0; j < qsizetype(frames.size()); ++j) {
    // Each frame is timed with its own header's rate, as if every frame before it had that
    // rate too; rates do not change inside a recording in practice.
    const int rate = frames[std::size_t(j)].sampleRate();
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

TrimPlan planTrim(const ScannedInput& input, const QList<double>& probabilities) {
  const std::vector<_FrameSpan> spans = frameSpans(input.frames, probabilities);
  const std::vector<bool> drop = framesToDrop(spans);

  TrimPlan plan;
  QList<VadDroppedInterval> dropped;
  QList<VadKeptSegment> kept;
  std::optional<qint64> droppedStart;
  std::optional<VadKeptSegment> openSegment;
  qint64 trimmedMs = 0;
  // Where frame j lies: in file `file` at byte `offset`.
  qsizetype file = 0;
  qint64 offset = 0;

  for (std::size_t j = 0; j < spans.size(); ++j) {
    const _FrameSpan& span = spans[j];
    while (qsizetype(j) >= input.files[file].firstFrame + input.files[file].frameCount) {
      ++file;
      offset = 0;
    }
    const qint64 frameOffset = offset;
    const qint64 frameLength = input.frames[j].frameLength();
    offset += frameLength;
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

    if (!plan.runs.isEmpty() && plan.runs.last().file == file &&
        plan.runs.last().offset + plan.runs.last().length == frameOffset) {
      plan.runs.last().length += frameLength;
    } else {
      plan.runs.append(KeptRun{file, frameOffset, frameLength});
    }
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

  // The recording is never held whole: a scan keeps where its frames are, the classifier
  // reads the payloads again into the detector's message (or its fallback), and the output is
  // copied from the files once more. File work runs on the thread pool.
  QFuture<Outcome<std::shared_ptr<const ScannedInput>>> scanning =
      runInPool<std::shared_ptr<const ScannedInput>>([inputPaths] {
        return std::make_shared<const ScannedInput>(scanInputBlocking(inputPaths));
      });
  Outcome<std::shared_ptr<const ScannedInput>> scanned = co_await scanning;
  if (scanned.error) std::rethrow_exception(scanned.error);
  const std::shared_ptr<const ScannedInput> input = std::move(scanned.value);

  TrimPlan plan;
  if (!input->frames.empty()) {
    // On this thread: the classifier talks over the messenger, which lives here.
    QCoro::Task<QList<double>> scoring =
        classifier->scoreSpeechProbabilitiesFrom(std::make_shared<const ScannedPayloads>(input));
    const QList<double> probabilities = co_await scoring;
    plan = planTrim(*input, probabilities);
  }

  QFuture<Outcome<bool>> writing = runInPool<bool>([outputPath, input, runs = plan.runs] {
    writeRunsBlocking(outputPath, *input, runs);
    return true;
  });
  const Outcome<bool> written = co_await writing;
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
