#include "voice_activity/speech_activity_detector.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kivo::host {

namespace {

constexpr double kDefaultFrameMs = 1024.0 * 1000.0 / 48000.0;
constexpr float kNoFloor = std::numeric_limits<float>::quiet_NaN();
// How far a frame lies above its threshold maps to its probability through a logistic curve
// of this width: 3 dB above scores ~0.73 of the way up its half.
constexpr double kGradeWidthDb = 3.0;
constexpr double kHalfRange = 0.49;

double logistic(double x) {
  return 1.0 / (1.0 + std::exp(-x));
}

double powerOf(float db) {
  return std::pow(10.0, double(db) / 10.0);
}

}  // namespace

SpeechActivityDetector::SpeechActivityDetector(double frameMs)
    : SpeechActivityDetector(frameMs, Settings{}) {}

SpeechActivityDetector::SpeechActivityDetector(double frameMs, Settings settings)
    : m_frameMs(std::isfinite(frameMs) && frameMs > 0 ? frameMs : kDefaultFrameMs),
      m_settings(settings) {}

int SpeechActivityDetector::frames(double ms) const {
  return std::max(1, static_cast<int>(std::lround(ms / m_frameMs)));
}

double SpeechActivityDetector::loudThresholdDb(double floorDb) const {
  if (std::isnan(floorDb)) return std::numeric_limits<double>::infinity();
  return std::clamp(floorDb + m_settings.loudMarginDb, m_settings.neverSpeechDb,
                    m_settings.alwaysSpeechDb);
}

double SpeechActivityDetector::audibleThresholdDb(double floorDb) const {
  if (std::isnan(floorDb)) return std::numeric_limits<double>::infinity();
  return std::clamp(floorDb + m_settings.audibleMarginDb, m_settings.neverSpeechDb,
                    m_settings.alwaysSpeechDb);
}

void SpeechActivityDetector::noiseFloor(const FrameLevels& levels, int channel,
                                        std::vector<float>& floorDb) const {
  const std::size_t n = levels.frameCount();
  const auto channels = std::size_t(levels.channels);
  const auto isSound = [&](std::size_t j) {
    const float db = levels.at(j, channel);
    return !std::isnan(db) && db >= m_settings.digitalSilenceDb;
  };

  // The smoothed level (mean power of the sound frames within half the smoothing span) of every
  // stride-th frame; neighbouring smoothed values hardly differ, so that sample is enough.
  // NaN where the frame itself is no sound.
  const auto half = std::size_t(frames(m_settings.smoothingMs) / 2);
  const std::size_t stride = std::max<std::size_t>(1, half);
  std::vector<float> smoothed((n + stride - 1) / stride, kNoFloor);
  double power = 0;
  std::size_t count = 0;
  const auto add = [&](std::size_t j, int sign) {
    if (!isSound(j)) return;
    power += sign * powerOf(levels.at(j, channel));
    count = sign > 0 ? count + 1 : count - 1;
  };
  for (std::size_t j = 0; j < std::min(n, half); ++j) add(j, +1);
  for (std::size_t j = 0; j < n; ++j) {
    if (j + half < n) add(j + half, +1);
    if (j > half) add(j - half - 1, -1);
    if (j % stride == 0 && isSound(j)) {
      // Running sums can drift a hair below zero once a loud frame has left the window.
      const double mean = std::max(0.0, power) / double(count);
      smoothed[j / stride] =
          mean > 0 ? float(10.0 * std::log10(mean)) : -std::numeric_limits<float>::infinity();
    }
  }

  std::vector<float> candidates;
  const auto percentileOf = [&](std::size_t from, std::size_t to) {
    candidates.clear();
    for (std::size_t k = from; k < to; ++k) {
      if (!std::isnan(smoothed[k])) candidates.push_back(smoothed[k]);
    }
    if (candidates.empty()) return kNoFloor;
    const auto rank = std::size_t(double(candidates.size() - 1) * m_settings.floorPercentile);
    std::nth_element(candidates.begin(), candidates.begin() + std::ptrdiff_t(rank),
                     candidates.end());
    return candidates[rank];
  };
  // The channel never made a sound: it has no floor, and nothing on it can count.
  const float wholeRecording = percentileOf(0, smoothed.size());

  // A floor per hop from the window around it; a window with less than a second of sound
  // (a long muted stretch) takes the whole recording's.
  const auto hop = std::size_t(frames(m_settings.floorHopMs));
  const auto reach = std::size_t(frames(m_settings.floorWindowMs) / 2);
  const std::size_t enough = std::max<std::size_t>(1, std::size_t(frames(1000)) / stride);
  for (std::size_t start = 0; start < n; start += hop) {
    const std::size_t centre = std::min(n - 1, start + hop / 2);
    const std::size_t from = (centre > reach ? centre - reach : 0) / stride;
    const std::size_t to = std::min(smoothed.size(), (centre + reach) / stride + 1);
    float value = percentileOf(from, to);
    if (candidates.size() < enough) value = wholeRecording;
    for (std::size_t j = start; j < std::min(n, start + hop); ++j) {
      floorDb[j * channels + std::size_t(channel)] = value;
    }
  }
}

SpeechActivityDetector::Analysis SpeechActivityDetector::analyse(const FrameLevels& levels) const {
  const std::size_t n = levels.frameCount();
  const int channels = levels.channels;
  Analysis analysis;
  analysis.speech.assign(n, false);
  analysis.floorDb.assign(n * std::size_t(std::max(channels, 0)), kNoFloor);
  if (n == 0) return analysis;

  std::vector<bool> loud(n, false);
  std::vector<bool> audible(n, false);
  for (int c = 0; c < channels; ++c) {
    noiseFloor(levels, c, analysis.floorDb);
    for (std::size_t j = 0; j < n; ++j) {
      const double floor = analysis.floorDb[j * std::size_t(channels) + std::size_t(c)];
      const double db = levels.at(j, c);
      // NaN levels fail both comparisons; no floor means infinite thresholds.
      if (db > loudThresholdDb(floor)) loud[j] = true;
      if (db > audibleThresholdDb(floor)) audible[j] = true;
    }
  }

  // Onset: enough loud frames in the window around a loud frame.
  const int onset = frames(m_settings.onsetMs);
  const int window = std::max(onset, frames(m_settings.onsetWindowMs));
  const auto before = std::size_t((window - 1) / 2);
  const auto after = std::size_t(window / 2);
  std::vector<std::size_t> loudSum(n + 1, 0);
  for (std::size_t j = 0; j < n; ++j) loudSum[j + 1] = loudSum[j] + (loud[j] ? 1 : 0);
  const auto startsSpeech = [&](std::size_t j) {
    if (!loud[j]) return false;
    const std::size_t from = j > before ? j - before : 0;
    const std::size_t to = std::min(n, j + after + 1);
    return loudSum[to] - loudSum[from] >= std::size_t(onset);
  };

  const auto backtrack = std::size_t(frames(m_settings.backtrackMs));
  const auto preroll = std::size_t(frames(m_settings.prerollMs));
  const int hangover = frames(m_settings.hangoverMs);
  bool inSpeech = false;
  int hangLeft = 0;
  for (std::size_t j = 0; j < n; ++j) {
    if (inSpeech) {
      if (audible[j]) {
        hangLeft = hangover;
      } else if (hangLeft > 0) {
        --hangLeft;
      } else {
        inSpeech = false;
      }
    }
    if (!inSpeech && startsSpeech(j)) {
      inSpeech = true;
      hangLeft = hangover;
      // Back over the audible lead-in (not into earlier speech), then the pre-roll.
      std::size_t first = j;
      while (first > 0 && j - first < backtrack && audible[first - 1] &&
             !analysis.speech[first - 1]) {
        --first;
      }
      first = first > preroll ? first - preroll : 0;
      std::fill(analysis.speech.begin() + std::ptrdiff_t(first),
                analysis.speech.begin() + std::ptrdiff_t(j), true);
    }
    if (inSpeech) analysis.speech[j] = true;
  }
  return analysis;
}

std::vector<double> SpeechActivityDetector::probabilities(const FrameLevels& levels) const {
  const Analysis analysis = analyse(levels);
  const std::size_t n = levels.frameCount();
  std::vector<double> out(n, 0.0);
  for (std::size_t j = 0; j < n; ++j) {
    const bool speech = analysis.speech[j];
    // How far the frame lies above the threshold that matters on its side of the decision.
    double margin = -std::numeric_limits<double>::infinity();
    bool sound = false;
    for (int c = 0; c < levels.channels; ++c) {
      const double db = levels.at(j, c);
      if (std::isnan(db) || db < m_settings.digitalSilenceDb) continue;
      sound = true;
      const double floor = analysis.floorDb[j * std::size_t(levels.channels) + std::size_t(c)];
      const double threshold = speech ? audibleThresholdDb(floor) : loudThresholdDb(floor);
      if (std::isfinite(threshold)) margin = std::max(margin, db - threshold);
    }
    const double grade = std::isfinite(margin) ? logistic(margin / kGradeWidthDb) : 0.0;
    if (speech) {
      out[j] = 0.5 + kHalfRange * grade;
    } else {
      out[j] = sound ? kHalfRange * grade : 0.0;
    }
  }
  return out;
}

}  // namespace kivo::host
