#include "desktop_audio/desktop_audio_frame_stream.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace kivo::host {

namespace {

// Trims from the front, so the newest audio survives. At 44100 Hz the cap is 441000 samples, and a
// buffer of 441500 loses its first 500. A rate of zero or less counts as 48000.
void dropOldest(std::deque<qint16>& buffer, int rateHz) {
  const auto cap = static_cast<std::size_t>(rateHz > 0 ? rateHz : 48000) *
                   DesktopAudioFrameStream::kMaxUnsentSeconds;
  if (buffer.size() > cap) {
    buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(buffer.size() - cap));
  }
}

}  // namespace

DesktopAudioFrameStream& DesktopAudioFrameStream::shared() {
  // Held by pointer and never deleted, so no destructor runs at exit while a capture thread might
  // still append. Initialisation of a local static is thread-safe, so simultaneous first calls get
  // the same object.
  static DesktopAudioFrameStream* const instance = [] {
    auto* stream = new DesktopAudioFrameStream();
    // A capture thread may be the first to touch it; events must still be delivered on the
    // main thread, which is where queued calls to this object run.
    if (auto* app = QCoreApplication::instance()) stream->moveToThread(app->thread());
    return stream;
  }();
  return *instance;
}

DesktopAudioFrameStream::DesktopAudioFrameStream() = default;

DesktopAudioFrameStream::~DesktopAudioFrameStream() = default;

void DesktopAudioFrameStream::appendMicrophone(std::span<const qint16> samples, int rateHz,
                                               std::optional<qint64> heardAtUs) {
  append(Source::microphone, samples, rateHz, heardAtUs);
}

void DesktopAudioFrameStream::appendSystemLoopback(std::span<const qint16> samples, int rateHz,
                                                   std::optional<qint64> heardAtUs) {
  append(Source::systemLoopback, samples, rateHz, heardAtUs);
}

qint64 DesktopAudioFrameStream::steadyClockUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void DesktopAudioFrameStream::setClockForTesting(std::function<qint64()> nowUs) {
  const std::lock_guard guard(m_lock);
  m_clock = std::move(nowUs);
}

qint64 DesktopAudioFrameStream::nowUs() const {
  return m_clock ? m_clock() : steadyClockUs();
}

void DesktopAudioFrameStream::append(Source source, std::span<const qint16> samples, int rateHz,
                                     std::optional<qint64> heardAtUs) {
  const std::lock_guard guard(m_lock);
  auto& buffer = source == Source::microphone ? m_micBuffer : m_loopbackBuffer;
  int& rate = source == Source::microphone ? m_micRateHz : m_loopbackRateHz;
  if (m_sink && rateHz > 0 && (heardAtUs || m_timed)) {
    const qint64 now = nowUs();
    // A block without a time among timed ones simply follows the one before it.
    const auto& timeline = source == Source::microphone ? m_micTimeline : m_loopbackTimeline;
    const qint64 heardAt =
        heardAtUs
            ? *heardAtUs
            : (timeline.placed && rate == rateHz ? qint64(std::llround(endUsLocked(source))) : now);
    placeLocked(source, samples, rateHz, heardAt, now);
    while (auto event = takeTimedLocked(now, false)) emitLocked(std::move(event));
    return;
  }
  rate = rateHz;
  buffer.insert(buffer.end(), samples.begin(), samples.end());
  if (!m_sink) {
    dropOldest(buffer, rate);
    return;
  }
  if (m_micBuffer.size() >= kFlushThresholdSamples ||
      m_loopbackBuffer.size() >= kFlushThresholdSamples) {
    emitLocked(drainLocked());
  }
}

void DesktopAudioFrameStream::placeLocked(Source source, std::span<const qint16> samples,
                                          int rateHz, qint64 heardAtUs, qint64 nowUs) {
  auto& buffer = source == Source::microphone ? m_micBuffer : m_loopbackBuffer;
  int& rate = source == Source::microphone ? m_micRateHz : m_loopbackRateHz;
  Timeline& timeline = source == Source::microphone ? m_micTimeline : m_loopbackTimeline;
  if (!m_timed) {
    // The first timed block after a listen starts the timeline.
    m_timed = true;
    m_sentUs = double(heardAtUs);
    m_micBuffer.clear();
    m_loopbackBuffer.clear();
    m_micTimeline = Timeline{};
    m_loopbackTimeline = Timeline{};
  }
  if (rate != rateHz && !buffer.empty()) {
    // Samples at two rates cannot share one buffer: what is there goes out first, as it is.
    emitLocked(takeTimedLocked(nowUs, true));
  }
  rate = rateHz;
  const Source other = source == Source::microphone ? Source::systemLoopback : Source::microphone;
  if (!liveLocked(source, nowUs) && !liveLocked(other, nowUs)) {
    // Neither source delivered for a while (both start now, or the sound server was gone):
    // the timeline goes on from here instead of filling the pause with silence.
    emitLocked(takeTimedLocked(nowUs, true));
    m_micTimeline = Timeline{};
    m_loopbackTimeline = Timeline{};
    m_sentUs = double(heardAtUs);
  }
  if (buffer.empty() && timeline.startUs < m_sentUs) timeline.startUs = m_sentUs;
  if (!timeline.placed) {
    timeline = Timeline{};
    timeline.startUs = m_sentUs;
  }

  const bool otherPlaced =
      (other == Source::microphone ? m_micTimeline : m_loopbackTimeline).placed;
  const double expectedUs = endUsLocked(source);
  const double lateUs = double(heardAtUs) - expectedUs;
  // Where in the buffer a correction goes: before this block, or before the block that
  // first showed a jump this one confirms.
  std::size_t correctAt = buffer.size();
  double correctionUs = 0;
  if (!timeline.placed) {
    // A source that starts: far from where the timeline stands it is moved there; a little
    // off is taken as what the two servers' latency reports differ by, and kept as the
    // source's bias, since sample counts place audio more exactly than those reports.
    if (std::abs(lateUs) > double(kJumpUs)) {
      correctionUs = lateUs;
    } else {
      timeline.biasUs = lateUs;
    }
    timeline.lastDriftStepUs = double(heardAtUs);
  } else if (!otherPlaced) {
    // Alone there is nothing to line up with: its samples simply follow each other.
    timeline.biasUs = lateUs;
    timeline.driftUs = 0;
    timeline.pendingJumpBlocks = 0;
  } else if (const double offUs = lateUs - timeline.biasUs;
             timeline.filledIn || std::abs(offUs) > double(kJumpUs)) {
    // A gap (the stream was made anew, audio was lost), a burst of audio of the past, or a
    // source back from a stall whose time went out as silence. One odd latency report (a
    // late timing update on a busy machine) is not a jump: the next block must agree.
    const bool confirmed = timeline.pendingJumpBlocks > 0 &&
                           std::abs(offUs - timeline.pendingJumpUs) < double(kJumpAgreementUs);
    if (timeline.filledIn || confirmed) {
      correctionUs = offUs;
      if (confirmed) correctAt -= std::min(timeline.pendingJumpSamples, buffer.size());
      timeline.driftUs = 0;
      timeline.lastDriftStepUs = double(heardAtUs);
      timeline.pendingJumpBlocks = 0;
    } else {
      timeline.pendingJumpUs = offUs;
      timeline.pendingJumpBlocks = 1;
      timeline.pendingJumpSamples = samples.size();
    }
  } else {
    timeline.pendingJumpBlocks = 0;
    timeline.driftUs += (offUs - timeline.driftUs) / 8;
    const bool quiet = std::all_of(samples.begin(), samples.end(),
                                   [](qint16 s) { return std::abs(int(s)) < kQuietPeak; });
    const bool stepDue = expectedUs - timeline.lastDriftStepUs >= double(kDriftStepIntervalUs);
    if (stepDue && (std::abs(timeline.driftUs) > double(kForcedDriftUs) ||
                    (quiet && std::abs(timeline.driftUs) > double(kDriftLimitUs)))) {
      correctionUs =
          std::clamp(timeline.driftUs, -double(kMaxDriftStepUs), double(kMaxDriftStepUs));
      timeline.driftUs -= correctionUs;
      timeline.lastDriftStepUs = expectedUs;
    }
  }
  timeline.placed = true;
  timeline.filledIn = false;
  timeline.lastAppendUs = nowUs;

  buffer.insert(buffer.end(), samples.begin(), samples.end());
  const auto count = static_cast<std::size_t>(std::llround(std::abs(correctionUs) * rateHz / 1e6));
  const auto at = buffer.begin() + std::ptrdiff_t(correctAt);
  if (correctionUs > 0) {
    // Time passed without audio from this source: silence in its place, within the cap.
    buffer.insert(at, std::min(count, std::size_t(rateHz) * kMaxUnsentSeconds), qint16(0));
  } else if (correctionUs < 0) {
    // Audio of a stretch that is already covered.
    buffer.erase(at, at + std::ptrdiff_t(std::min(count, buffer.size() - correctAt)));
  }
}

bool DesktopAudioFrameStream::liveLocked(Source source, qint64 nowUs) const {
  const Timeline& timeline = source == Source::microphone ? m_micTimeline : m_loopbackTimeline;
  return timeline.placed && nowUs - timeline.lastAppendUs <= kSourceStallUs;
}

double DesktopAudioFrameStream::endUsLocked(Source source) const {
  const bool mic = source == Source::microphone;
  const Timeline& timeline = mic ? m_micTimeline : m_loopbackTimeline;
  const auto& buffer = mic ? m_micBuffer : m_loopbackBuffer;
  const int rate = mic ? m_micRateHz : m_loopbackRateHz;
  return timeline.startUs + (rate > 0 ? double(buffer.size()) * 1e6 / rate : 0.0);
}

std::optional<QVariantMap> DesktopAudioFrameStream::takeTimedLocked(qint64 nowUs, bool everything) {
  if (!m_sink || !m_timed) return std::nullopt;
  // A source silent for long has stopped: it is not filled in any more.
  for (Timeline* timeline : {&m_micTimeline, &m_loopbackTimeline}) {
    if (timeline->placed && nowUs - timeline->lastAppendUs > kForgetSourceUs) {
      timeline->placed = false;
    }
  }
  const bool micLive = liveLocked(Source::microphone, nowUs);
  const bool loopbackLive = liveLocked(Source::systemLoopback, nowUs);
  const double micEnd = endUsLocked(Source::microphone);
  const double loopbackEnd = endUsLocked(Source::systemLoopback);
  const double bufferedEnd = std::max(m_micBuffer.empty() ? m_sentUs : micEnd,
                                      m_loopbackBuffer.empty() ? m_sentUs : loopbackEnd);
  double untilUs = bufferedEnd;
  if (!everything) {
    if (micLive && loopbackLive) {
      untilUs = std::min(micEnd, loopbackEnd);
      // One source far behind the other is not waited for any longer.
      if (std::max(micEnd, loopbackEnd) - untilUs > double(kMaxLeadUs)) {
        untilUs = std::max(micEnd, loopbackEnd);
      }
    } else if (micLive) {
      untilUs = micEnd;
    } else if (loopbackLive) {
      untilUs = loopbackEnd;
    }
    if (untilUs - m_sentUs < double(kEventSpanUs)) return std::nullopt;
  } else if (m_micBuffer.empty() && m_loopbackBuffer.empty()) {
    return std::nullopt;
  }

  // Each source's part of [sent, until): what it has of it, and silence for the rest when it
  // runs (a stalled or shorter source), so that both parts cover the same time.
  const auto part = [&](std::deque<qint16>& buffer, Timeline& timeline, int rateHz) {
    std::deque<qint16> out;
    if (rateHz <= 0) {
      out.swap(buffer);
      return out;
    }
    const auto wanted = std::llround((untilUs - timeline.startUs) * rateHz / 1e6);
    const auto take = std::size_t(std::clamp<long long>(wanted, 0, qint64(buffer.size())));
    out.insert(out.end(), buffer.begin(), buffer.begin() + std::ptrdiff_t(take));
    buffer.erase(buffer.begin(), buffer.begin() + std::ptrdiff_t(take));
    timeline.startUs += double(take) * 1e6 / rateHz;
    if (timeline.placed && buffer.empty()) {
      const auto missing = std::llround((untilUs - timeline.startUs) * rateHz / 1e6);
      if (missing > 0) {
        out.insert(out.end(), std::size_t(missing), qint16(0));
        timeline.startUs += double(missing) * 1e6 / rateHz;
        timeline.filledIn = true;
      }
    }
    if (buffer.empty()) timeline.startUs = std::max(timeline.startUs, untilUs);
    return out;
  };
  const std::deque<qint16> mic = part(m_micBuffer, m_micTimeline, m_micRateHz);
  const std::deque<qint16> loopback = part(m_loopbackBuffer, m_loopbackTimeline, m_loopbackRateHz);
  m_sentUs = std::max(m_sentUs, untilUs);
  if (mic.empty() && loopback.empty()) return std::nullopt;
  return QVariantMap{
      {QStringLiteral("micPcm"), littleEndianData(mic)},
      {QStringLiteral("loopbackPcm"), littleEndianData(loopback)},
      {QStringLiteral("micSampleRateHz"), QVariant::fromValue<qint64>(m_micRateHz)},
      {QStringLiteral("loopbackSampleRateHz"), QVariant::fromValue<qint64>(m_loopbackRateHz)},
  };
}

void DesktopAudioFrameStream::resetTimelineLocked() {
  m_timed = false;
  m_sentUs = 0;
  m_micTimeline = Timeline{};
  m_loopbackTimeline = Timeline{};
}

void DesktopAudioFrameStream::flush() {
  const std::lock_guard guard(m_lock);
  if (m_timed) {
    emitLocked(takeTimedLocked(nowUs(), true));
    return;
  }
  emitLocked(drainLocked());
}

void DesktopAudioFrameStream::reportLoopbackStreamPlaying(bool playing) {
  const std::lock_guard guard(m_lock);
  if (m_loopbackStreamPlaying == playing) return;
  m_loopbackStreamPlaying = playing;
  if (!m_sink) return;
  if (m_timed) {
    emitLocked(takeTimedLocked(nowUs(), true));
    // Nothing of the application is filled in until it plays again.
    if (!playing) m_loopbackTimeline.placed = false;
  } else {
    emitLocked(drainLocked());
  }
  emitLocked(loopbackStreamEvent(playing));
}

void DesktopAudioFrameStream::forgetLoopbackStream() {
  const std::lock_guard guard(m_lock);
  m_loopbackStreamPlaying.reset();
  m_loopbackTimeline.placed = false;
}

QVariantMap DesktopAudioFrameStream::loopbackStreamEvent(bool playing) {
  return QVariantMap{{QString::fromLatin1(kLoopbackStreamPlayingKey), playing}};
}

std::optional<QVariantMap> DesktopAudioFrameStream::drainLocked() {
  if (!m_sink) return std::nullopt;
  // Only when both are empty is there no event; a single silent source goes out as an empty byte
  // array.
  if (m_micBuffer.empty() && m_loopbackBuffer.empty()) return std::nullopt;
  QVariantMap event{
      {QStringLiteral("micPcm"), littleEndianData(m_micBuffer)},
      {QStringLiteral("loopbackPcm"), littleEndianData(m_loopbackBuffer)},
      {QStringLiteral("micSampleRateHz"), QVariant::fromValue<qint64>(m_micRateHz)},
      {QStringLiteral("loopbackSampleRateHz"), QVariant::fromValue<qint64>(m_loopbackRateHz)},
  };
  m_micBuffer.clear();
  m_loopbackBuffer.clear();
  return event;
}

// Posts even when the caller is already on the main thread. A direct call would lock `m_lock` a
// second time in `deliver`, and the mutex is not recursive.
void DesktopAudioFrameStream::emitLocked(std::optional<QVariantMap> event) {
  if (!event) return;
  const quint64 generation = m_generation;
  QMetaObject::invokeMethod(
      this, [this, generation, event = std::move(*event)] { deliver(generation, event); },
      Qt::QueuedConnection);
}

void DesktopAudioFrameStream::deliver(quint64 generation, const QVariantMap& event) {
  std::optional<EventSink> sink;
  {
    const std::lock_guard guard(m_lock);
    // Example: an event posted at generation 1 is dropped after a cancel (2) and a new listen (3).
    if (generation != m_generation) return;
    sink = m_sink;
  }
  // Called on a copy with the lock released, so a sink that calls back into this object does not
  // deadlock.
  if (sink) sink->success(event);
}

std::optional<PlatformException> DesktopAudioFrameStream::onListen(const QVariant&,
                                                                   EventSink sink) {
  const std::lock_guard guard(m_lock);
  m_sink = std::move(sink);
  ++m_generation;
  m_micBuffer.clear();
  m_loopbackBuffer.clear();
  resetTimelineLocked();
  // Playing is what a listener assumes; only silence needs saying.
  if (m_loopbackStreamPlaying == false) emitLocked(loopbackStreamEvent(false));
  return std::nullopt;
}

std::optional<PlatformException> DesktopAudioFrameStream::onCancel(const QVariant&) {
  const std::lock_guard guard(m_lock);
  m_sink.reset();
  ++m_generation;
  m_micBuffer.clear();
  m_loopbackBuffer.clear();
  resetTimelineLocked();
  return std::nullopt;
}

// Both lambdas hold a bare `this`, so the object must outlive the handler.
StreamHandler DesktopAudioFrameStream::streamHandler() {
  return StreamHandler{[this](const QVariant& arguments, EventSink sink) {
                         return onListen(arguments, std::move(sink));
                       },
                       [this](const QVariant& arguments) { return onCancel(arguments); }};
}

bool DesktopAudioFrameStream::hasListener() const {
  const std::lock_guard guard(m_lock);
  return m_sink.has_value();
}

qsizetype DesktopAudioFrameStream::bufferedMicSamples() const {
  const std::lock_guard guard(m_lock);
  return static_cast<qsizetype>(m_micBuffer.size());
}

qsizetype DesktopAudioFrameStream::bufferedLoopbackSamples() const {
  const std::lock_guard guard(m_lock);
  return static_cast<qsizetype>(m_loopbackBuffer.size());
}

// Writes the bytes by shifting, so the result does not depend on the machine's byte order: -2 is
// 0xFFFE and becomes FE FF.
QByteArray DesktopAudioFrameStream::littleEndianData(const std::deque<qint16>& samples) {
  QByteArray bytes(static_cast<qsizetype>(samples.size()) * 2, Qt::Uninitialized);
  char* out = bytes.data();
  for (const qint16 sample : samples) {
    const auto value = static_cast<quint16>(sample);
    *out++ = static_cast<char>(value & 0xFF);
    *out++ = static_cast<char>(value >> 8);
  }
  return bytes;
}

}  // namespace kivo::host
