#pragma once

#include <cstddef>
#include <vector>

namespace kivo::host {

// The level of every frame of a recording, per channel.
struct FrameLevels {
  int channels = 0;
  // levelsDb[frame * channels + channel]: 10·log10 of the mean square of the frame's samples
  // (full scale ±1); minus infinity for digital zeros, NaN for a frame that did not decode.
  std::vector<float> levelsDb;

  [[nodiscard]] std::size_t frameCount() const {
    return channels > 0 ? levelsDb.size() / std::size_t(channels) : 0;
  }
  [[nodiscard]] float at(std::size_t frame, int channel) const {
    return levelsDb[frame * std::size_t(channels) + std::size_t(channel)];
  }
};

// Decides, frame by frame, whether someone speaks, from the frames' levels alone: an energy
// detector measured against the recording's own noise floor, with hysteresis, an onset test
// and a hangover. No model, no training data; every constant below is a time or a level that
// can be reasoned about.
//
// Per channel (the microphone is the left one, the meeting application the right one; speech
// on either side counts):
// - The noise floor is a low percentile of the 100 ms-smoothed level over the surrounding
//   20 s, digital zeros and undecodable frames left out (a muted stretch would otherwise pull
//   it to minus infinity). It follows room noise that drifts, and in a stretch of continuous
//   speech it rises, which the ceiling below makes harmless.
// - A frame is loud above floor + 15 dB and audible above floor + 9 dB. Both thresholds are
//   capped at -38 dBFS (louder is always speech: voiced speech is never cut, whatever the
//   floor says) and floored at -66 dBFS (quieter is never speech: hiss and digital near-zero).
//
// Over all channels, in time order:
// - Speech starts where at least 60 ms of the surrounding ~100 ms are loud: a key click or a
//   door is shorter, a breath or a rustle is not loud. The start moves back over the audible
//   frames just before it (a soft consonant ahead of the vowel), then ~100 ms more.
// - Speech goes on while frames are audible and ends 220 ms after the last audible one (word
//   endings fade below any threshold).
//
// A frame's probability is graded by how far it lies above its threshold but always on the
// decided side of 0.5: speech frames score in [0.5, 0.99], the others in [0, 0.49], digital
// zeros and undecodable frames (when not inside speech) exactly 0.
class SpeechActivityDetector final {
public:
  struct Settings {
    double floorWindowMs = 20000;
    double floorHopMs = 1000;
    double floorPercentile = 0.10;
    double smoothingMs = 100;
    double loudMarginDb = 15;
    double audibleMarginDb = 9;
    double alwaysSpeechDb = -38;
    double neverSpeechDb = -66;
    // Below this a frame is digital silence, not room noise: a 16-bit source that is muted
    // gives zeros, any microphone gives far more.
    double digitalSilenceDb = -90;
    double onsetMs = 60;
    double onsetWindowMs = 110;
    double backtrackMs = 300;
    double prerollMs = 100;
    double hangoverMs = 220;
  };

  // `frameMs`: the duration of one frame (1024 samples at the stream's rate).
  explicit SpeechActivityDetector(double frameMs);
  SpeechActivityDetector(double frameMs, Settings settings);

  // One probability per frame of `levels`.
  [[nodiscard]] std::vector<double> probabilities(const FrameLevels& levels) const;

  // The per-frame decision and the noise floor behind it, for diagnostics and tests.
  struct Analysis {
    std::vector<bool> speech;
    // Per frame and channel, as FrameLevels::levelsDb; NaN for a channel without a single
    // frame of sound.
    std::vector<float> floorDb;
  };
  [[nodiscard]] Analysis analyse(const FrameLevels& levels) const;

  // The loud and the audible threshold over a noise floor, in dBFS.
  [[nodiscard]] double loudThresholdDb(double floorDb) const;
  [[nodiscard]] double audibleThresholdDb(double floorDb) const;

  [[nodiscard]] const Settings& settings() const noexcept { return m_settings; }

private:
  [[nodiscard]] int frames(double ms) const;
  // Writes `channel`'s noise floor into `floorDb` (laid out as FrameLevels::levelsDb).
  void noiseFloor(const FrameLevels& levels, int channel, std::vector<float>& floorDb) const;

  double m_frameMs;
  Settings m_settings;
};

}  // namespace kivo::host
