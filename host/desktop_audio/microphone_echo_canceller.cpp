#include "desktop_audio/microphone_echo_canceller.h"

#include "desktop_audio/desktop_audio_frame_stream.h"

#include <webrtc/modules/audio_processing/include/audio_processing.h>

#include <QLoggingCategory>

#include <algorithm>
#include <cmath>

Q_LOGGING_CATEGORY(lcEchoCanceller, "kivo.host.echo_canceller", QtInfoMsg)

namespace kivo::host {

namespace {

using Clock = MicrophoneEchoCanceller::Clock;

constexpr auto kFrame = std::chrono::milliseconds(MicrophoneEchoCanceller::kFrameMs);
constexpr auto kMaxHold = std::chrono::milliseconds(MicrophoneEchoCanceller::kMaxHoldMs);
constexpr auto kHangover = std::chrono::milliseconds(MicrophoneEchoCanceller::kFarEndHangoverMs);
constexpr auto kStall = std::chrono::milliseconds(MicrophoneEchoCanceller::kFarEndStallMs);
// Far-end audio waiting for a microphone that does not run is dropped past this.
constexpr std::size_t kMaxQueuedFarEndFrames = 200;
// A stream that suddenly runs this far behind lost samples; its clock starts afresh.
constexpr auto kClockGap = std::chrono::milliseconds(500);

Clock::duration durationOf(qint64 samples, int rateHz) {
  return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
      double(samples) / double(rateHz > 0 ? rateHz : MicrophoneEchoCanceller::kMicrophoneRateHz)));
}

float toFloat(qint16 sample) {
  return float(sample) / 32768.0f;
}

qint16 toPcm16(float sample) {
  if (!std::isfinite(sample)) return 0;
  const float scaled = std::round(sample * 32768.0f);
  return qint16(std::clamp(scaled, -32768.0f, 32767.0f));
}

bool audible(const std::vector<float>& samples) {
  double energy = 0;
  for (const float s : samples) energy += double(s) * double(s);
  const double meanSquare = samples.empty() ? 0.0 : energy / double(samples.size());
  const double threshold = std::pow(10.0, MicrophoneEchoCanceller::kFarEndSilenceDbfs / 10.0);
  return meanSquare > threshold;
}

}  // namespace

Clock::time_point MicrophoneEchoCanceller::StreamClock::place(qint64 count, int rate,
                                                              Clock::time_point arrival) {
  if (!anchored || rate != rateHz) {
    anchored = true;
    rateHz = rate;
    samples = 0;
    start = arrival - durationOf(count, rate);
  } else {
    const Clock::time_point candidate = arrival - durationOf(samples + count, rate);
    if (candidate < start) {
      start = candidate;
    } else if (candidate - start > kClockGap) {
      start = candidate;
    } else {
      // Lets the estimate follow a sound card that runs slower than the monotonic clock (at
      // up to 500 ppm), while late wake-ups of the loop barely move it.
      start += std::min<Clock::duration>(candidate - start, durationOf(count, rate) / 2000);
    }
  }
  const Clock::time_point first = at(samples);
  samples += count;
  return first;
}

Clock::time_point MicrophoneEchoCanceller::StreamClock::at(qint64 sample) const {
  return start + durationOf(sample, rateHz);
}

MicrophoneEchoCanceller::MicrophoneEchoCanceller(DesktopAudioFrameStream& frames)
    : m_frames(frames) {}

MicrophoneEchoCanceller::~MicrophoneEchoCanceller() = default;

void MicrophoneEchoCanceller::setEnabled(bool enabled) {
  if (m_enabled.exchange(enabled) != enabled) {
    qCInfo(lcEchoCanceller) << "echo cancellation" << (enabled ? "on" : "off");
  }
}

void MicrophoneEchoCanceller::startMicrophone() {
  const std::lock_guard guard(m_lock);
  m_microphoneRunning = true;
  m_micClock = {};
  m_nearEnd.clear();
  m_nearEndPartial.clear();
  // Every capture adapts afresh: the room, the device and the delay may all have changed.
  m_processor.reset();
  m_processorFailed = false;
  m_statistics = {};
}

void MicrophoneEchoCanceller::stopMicrophone() {
  const std::lock_guard guard(m_lock);
  if (!m_microphoneRunning) return;
  m_microphoneRunning = false;
  releaseLocked(Clock::now(), true);
  if (!m_nearEndPartial.empty()) {
    m_frames.appendMicrophone(m_nearEndPartial, kMicrophoneRateHz);
    m_nearEndPartial.clear();
  }
  if (m_processor && m_statistics.cancelledFrames > 0) {
    const Statistics figures = m_statistics;
    qCInfo(lcEchoCanceller) << "microphone stopped:" << figures.cancelledFrames
                            << "frames cancelled," << figures.passedFrames << "passed, ERLE"
                            << figures.echoReturnLossEnhancementDb << "dB, delay"
                            << figures.delayMedianMs << "ms";
  }
}

void MicrophoneEchoCanceller::appendMicrophone(std::span<const qint16> samples, int rateHz,
                                               Clock::time_point arrival) {
  if (samples.empty()) return;
  const std::lock_guard guard(m_lock);
  if (rateHz != kMicrophoneRateHz) {
    // The engine always records at 48 kHz; anything else goes out as it came.
    releaseLocked(arrival, true);
    m_frames.appendMicrophone(samples, rateHz);
    return;
  }
  const Clock::time_point first = m_micClock.place(qint64(samples.size()), rateHz, arrival);
  const std::size_t frameSamples = std::size_t(kMicrophoneRateHz / 100);
  std::size_t offset = 0;
  while (offset < samples.size()) {
    if (m_nearEndPartial.empty()) {
      m_nearEndPartialStart = first + durationOf(qint64(offset), rateHz);
    }
    const std::size_t take =
        std::min(frameSamples - m_nearEndPartial.size(), samples.size() - offset);
    m_nearEndPartial.insert(m_nearEndPartial.end(), samples.begin() + std::ptrdiff_t(offset),
                            samples.begin() + std::ptrdiff_t(offset + take));
    offset += take;
    if (m_nearEndPartial.size() == frameSamples) {
      m_nearEnd.push_back({m_nearEndPartialStart, std::move(m_nearEndPartial)});
      m_nearEndPartial = {};
    }
  }
  releaseLocked(arrival, false);
}

void MicrophoneEchoCanceller::attachFarEnd() {
  const std::lock_guard guard(m_lock);
  m_farEndAttached = true;
  m_farClock = {};
  m_farEnd.clear();
  m_farEndPartial.clear();
  m_farEndReachedUntil = {};
  m_farEndLastArrival = {};
  m_farEndActiveUntil = {};
}

void MicrophoneEchoCanceller::detachFarEnd() {
  const std::lock_guard guard(m_lock);
  if (!m_farEndAttached) return;
  // What the microphone still holds goes out under the far end it waited for.
  releaseLocked(Clock::now(), true);
  m_farEndAttached = false;
  m_farEnd.clear();
  m_farEndPartial.clear();
}

void MicrophoneEchoCanceller::appendFarEnd(std::span<const qint16> samples, int rateHz,
                                           Clock::time_point arrival) {
  if (samples.empty() || rateHz < 100) return;
  const std::lock_guard guard(m_lock);
  if (!m_farEndAttached) return;
  if (rateHz != m_farEndPartialRateHz) {
    m_farEndPartial.clear();
    m_farEndPartialRateHz = rateHz;
  }
  const Clock::time_point first = m_farClock.place(qint64(samples.size()), rateHz, arrival);
  const std::size_t frameSamples = std::size_t(rateHz / 100);
  Clock::time_point partialStart = first - durationOf(qint64(m_farEndPartial.size()), rateHz);
  for (const qint16 sample : samples) {
    m_farEndPartial.push_back(toFloat(sample));
    if (m_farEndPartial.size() == frameSamples) {
      FarEndFrame frame{partialStart, rateHz, audible(m_farEndPartial), std::move(m_farEndPartial)};
      m_farEnd.push_back(std::move(frame));
      m_farEndPartial = {};
      m_farEndPartial.reserve(frameSamples);
      partialStart += kFrame;
    }
  }
  while (m_farEnd.size() > kMaxQueuedFarEndFrames) m_farEnd.pop_front();
  m_farEndReachedUntil = m_farClock.at(m_farClock.samples);
  m_farEndLastArrival = arrival;
  releaseLocked(arrival, false);
}

void MicrophoneEchoCanceller::releaseLocked(Clock::time_point now, bool force) {
  const bool waitForFarEnd = m_enabled && m_farEndAttached && !m_processorFailed;
  while (!m_nearEnd.empty()) {
    NearEndFrame& frame = m_nearEnd.front();
    if (waitForFarEnd && !force) {
      const Clock::time_point frameEnd = frame.start + kFrame;
      const bool farEndBehind = m_farEndReachedUntil < frameEnd;
      const bool farEndStalled =
          m_farEndLastArrival == Clock::time_point{} || now - m_farEndLastArrival > kStall;
      if (farEndBehind && !farEndStalled && now - frameEnd < kMaxHold) break;
    }
    processFrameLocked(frame);
    m_nearEnd.pop_front();
  }
  if (!m_output.empty()) {
    m_frames.appendMicrophone(m_output, kMicrophoneRateHz);
    m_output.clear();
  }
}

void MicrophoneEchoCanceller::feedFarEndUpToLocked(Clock::time_point until, bool feed) {
  while (!m_farEnd.empty() && m_farEnd.front().start <= until) {
    FarEndFrame& frame = m_farEnd.front();
    if (frame.audible) {
      m_farEndActiveUntil = std::max(m_farEndActiveUntil, frame.start + kFrame + kHangover);
    }
    if (feed && frame.start < m_farEndActiveUntil && ensureProcessorLocked()) {
      float* channel = frame.samples.data();
      const webrtc::StreamConfig config(frame.rateHz, 1);
      const int error = m_processor->ProcessReverseStream(&channel, config, config, &channel);
      if (error != webrtc::AudioProcessing::kNoError) {
        qCWarning(lcEchoCanceller) << "far-end frame refused:" << error;
      } else {
        ++m_statistics.farEndFrames;
      }
    }
    m_farEnd.pop_front();
  }
}

void MicrophoneEchoCanceller::processFrameLocked(NearEndFrame& frame) {
  const bool wanted = m_enabled && m_farEndAttached && !m_processorFailed;
  if (m_farEndAttached)
    feedFarEndUpToLocked(wanted ? frame.start : Clock::time_point::max(), wanted);
  if (!wanted || frame.start >= m_farEndActiveUntil || !ensureProcessorLocked()) {
    m_output.insert(m_output.end(), frame.samples.begin(), frame.samples.end());
    ++m_statistics.passedFrames;
    return;
  }
  m_floatScratch.resize(frame.samples.size());
  std::transform(frame.samples.begin(), frame.samples.end(), m_floatScratch.begin(), toFloat);
  float* channel = m_floatScratch.data();
  const webrtc::StreamConfig config(kMicrophoneRateHz, 1);
  // The two streams are already lined up on one clock; what remains is the room's own delay,
  // which the delay-agnostic mode finds by itself.
  m_processor->set_stream_delay_ms(0);
  const int error = m_processor->ProcessStream(&channel, config, config, &channel);
  if (error != webrtc::AudioProcessing::kNoError) {
    qCWarning(lcEchoCanceller) << "microphone frame refused:" << error
                               << "; the microphone is recorded without echo cancellation";
    m_processorFailed = true;
    m_output.insert(m_output.end(), frame.samples.begin(), frame.samples.end());
    ++m_statistics.passedFrames;
    return;
  }
  if (!m_processor->echo_cancellation()->stream_has_echo()) {
    // No echo in this frame (no echo path at all, as with headphones): the user's speech goes
    // out exactly as it was spoken, never thinned by the suppressor.
    m_output.insert(m_output.end(), frame.samples.begin(), frame.samples.end());
    ++m_statistics.passedFrames;
    return;
  }
  std::transform(m_floatScratch.begin(), m_floatScratch.end(), std::back_inserter(m_output),
                 toPcm16);
  ++m_statistics.cancelledFrames;
  if (m_statistics.cancelledFrames % 100 == 0) {
    webrtc::EchoCancellation::Metrics metrics{};
    if (m_processor->echo_cancellation()->GetMetrics(&metrics) ==
        webrtc::AudioProcessing::kNoError) {
      m_statistics.echoReturnLossEnhancementDb = metrics.echo_return_loss_enhancement.average;
    }
    int median = 0;
    int deviation = 0;
    float poor = 0;
    if (m_processor->echo_cancellation()->GetDelayMetrics(&median, &deviation, &poor) ==
        webrtc::AudioProcessing::kNoError) {
      m_statistics.delayMedianMs = median;
    }
  }
}

bool MicrophoneEchoCanceller::ensureProcessorLocked() {
  if (m_processor) return true;
  if (m_processorFailed) return false;
  webrtc::Config config;
  // A long filter for rooms that ring and loudspeakers far from the microphone; the delay
  // between the two captures is estimated, not trusted from the sound server.
  config.Set<webrtc::ExtendedFilter>(new webrtc::ExtendedFilter(true));
  config.Set<webrtc::DelayAgnostic>(new webrtc::DelayAgnostic(true));
  std::unique_ptr<webrtc::AudioProcessing> processor(webrtc::AudioProcessing::Create(config));
  if (!processor) {
    qCWarning(lcEchoCanceller) << "the echo canceller could not be made";
    m_processorFailed = true;
    return false;
  }
  processor->high_pass_filter()->Enable(false);
  processor->noise_suppression()->Enable(false);
  processor->gain_control()->Enable(false);
  webrtc::EchoCancellation* aec = processor->echo_cancellation();
  if (aec->enable_drift_compensation(false) != 0 ||
      aec->set_suppression_level(webrtc::EchoCancellation::kLowSuppression) != 0 ||
      aec->enable_metrics(true) != 0 || aec->enable_delay_logging(true) != 0 ||
      aec->Enable(true) != 0) {
    qCWarning(lcEchoCanceller) << "the echo canceller refused its settings";
    m_processorFailed = true;
    return false;
  }
  m_processor = std::move(processor);
  return true;
}

MicrophoneEchoCanceller::Statistics MicrophoneEchoCanceller::statistics() const {
  const std::lock_guard guard(m_lock);
  return m_statistics;
}

}  // namespace kivo::host
