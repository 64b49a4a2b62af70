#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace kivo::devserver {

// One stretch of one channel that likely holds speech, in milliseconds from the channel's start.
struct SpeechRegion {
  std::int64_t startMs = 0;
  std::int64_t endMs = 0;
};

// Tuning of the energy detector. The defaults suit 16 kHz speech recorded by the desktop client.
struct VoiceActivityOptions {
  int frameMs = 30;
  // Share of frames taken as the channel's noise floor (the quietest ones).
  double noisePercentile = 0.10;
  // How far above the noise floor a frame must be to count as speech.
  double marginDb = 10.0;
  // Never speech below this, however quiet the floor: digital silence and faint hiss.
  double absoluteFloorDbfs = -50.0;
  // Never demand more than this, so a channel that talks almost all the time (and therefore
  // has a loud "floor") is still heard.
  double thresholdCeilingDbfs = -30.0;
  // Pauses shorter than this stay inside one region.
  int hangoverMs = 300;
  // Added before and after each region, so word onsets and tails are not clipped.
  int paddingMs = 150;
  // Regions with less speech than this (before padding) are clicks, not words.
  int minRegionMs = 200;
  // Longer regions are cut, at the quietest frame of the last splitSearchMs before the limit.
  int maxRegionMs = 20000;
  int splitSearchMs = 5000;
};

// Energy in dBFS of each frame (the last, partial frame included); silence is -120 dBFS.
[[nodiscard]] std::vector<double> frameEnergiesDbfs(std::span<const std::int16_t> samples,
                                                    int sampleRate, int frameMs);

// The speech regions of one channel, in time order, none overlapping, each at most
// maxRegionMs long.
[[nodiscard]] std::vector<SpeechRegion> detectSpeechRegions(
    std::span<const std::int16_t> samples, int sampleRate,
    const VoiceActivityOptions& options = {});

}  // namespace kivo::devserver
