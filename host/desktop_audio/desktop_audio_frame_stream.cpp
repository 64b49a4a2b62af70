/*
 * Collects samples from capture threads under one mutex and turns them into events that reach the
 * listener on the object's own thread. An append that fills either buffer drains both into one
 * map, which is posted as a queued call stamped with the current generation; `deliver` compares
 * that stamp before calling the sink. Listening and cancelling change the sink and the generation
 * together, which makes events still in the queue stale. The playing state travels the same path
 * and is remembered while nobody listens.
 */
#include "desktop_audio/desktop_audio_frame_stream.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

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

void DesktopAudioFrameStream::appendMicrophone(std::span<const qint16> samples, int rateHz) {
  append(Source::microphone, samples, rateHz);
}

void DesktopAudioFrameStream::appendSystemLoopback(std::span<const qint16> samples, int rateHz) {
  append(Source::systemLoopback, samples, rateHz);
}

void DesktopAudioFrameStream::append(Source source, std::span<const qint16> samples, int rateHz) {
  const std::lock_guard guard(m_lock);
  auto& buffer = source == Source::microphone ? m_micBuffer : m_loopbackBuffer;
  int& rate = source == Source::microphone ? m_micRateHz : m_loopbackRateHz;
  rate = rateHz;
  buffer.insert(buffer.end(), samples.begin(), samples.end());
  // With nobody listening nothing can be drained, so the buffer is only kept within its cap.
  if (!m_sink) {
    dropOldest(buffer, rate);
    return;
  }
  // One full buffer sends both, keeping the sources aligned: 50 ms is 2400 samples at 48000 Hz but
  // 2205 at 44100 Hz, and both leave in the same event.
  if (m_micBuffer.size() >= kFlushThresholdSamples ||
      m_loopbackBuffer.size() >= kFlushThresholdSamples) {
    emitLocked(drainLocked());
  }
}

void DesktopAudioFrameStream::flush() {
  const std::lock_guard guard(m_lock);
  emitLocked(drainLocked());
}

void DesktopAudioFrameStream::reportLoopbackStreamPlaying(bool playing) {
  const std::lock_guard guard(m_lock);
  // An unset state equals neither value, so the first report always passes; repeats of the same
  // state send nothing.
  if (m_loopbackStreamPlaying == playing) return;
  m_loopbackStreamPlaying = playing;
  // The state is already stored at this point, so `onListen` can pass it on later.
  if (!m_sink) return;
  // Audio captured before the change has to be queued ahead of the event that announces it.
  emitLocked(drainLocked());
  emitLocked(loopbackStreamEvent(playing));
}

void DesktopAudioFrameStream::forgetLoopbackStream() {
  const std::lock_guard guard(m_lock);
  // Makes the next report count as a change, whatever its value.
  m_loopbackStreamPlaying.reset();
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
  // Has to precede the event below, which would otherwise carry the old generation and be dropped.
  // An unset playing state does not compare equal to false, so it sends nothing.
  ++m_generation;
  m_micBuffer.clear();
  m_loopbackBuffer.clear();
  // Playing is what a listener assumes; only silence needs saying.
  if (m_loopbackStreamPlaying == false) emitLocked(loopbackStreamEvent(false));
  return std::nullopt;
}

// The playing state is kept, since the capture may go on and a later listener needs it.
std::optional<PlatformException> DesktopAudioFrameStream::onCancel(const QVariant&) {
  const std::lock_guard guard(m_lock);
  m_sink.reset();
  ++m_generation;
  m_micBuffer.clear();
  m_loopbackBuffer.clear();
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
