/*
 * Finds speech in one channel by loudness. Samples become one energy per frame, a threshold is
 * derived from the quieter frames, and louder frames are joined into runs, which are then
 * filtered, padded, merged and finally cut to the length limit. Frame index times frameMs gives
 * the time throughout, so the energies must start at the channel's first sample.
 */
#include "dev_voice_activity.h"

#include <algorithm>
#include <cmath>

namespace kivo::devserver {
namespace {

// Stands in for the minus infinity that log10 gives for an all-zero frame, and bounds the quietest
// results.
constexpr double kSilenceDbfs = -120.0;

// Half-open range of frame indices, so last - first is the run's length, bridged pauses included.
struct FrameRun {
  std::size_t first = 0;  // first speech frame
  std::size_t last = 0;   // one past the last speech frame
};

// Takes a copy because nth_element reorders it. The values must not be empty, or size() - 1 wraps
// around. The index rounds down: a share of 0.10 over 34 values gives 3.3, hence the fourth
// smallest.
double percentile(std::vector<double> values, double share) {
  const double clamped = std::clamp(share, 0.0, 1.0);
  const auto index = static_cast<std::size_t>(clamped * static_cast<double>(values.size() - 1));
  std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(index),
                   values.end());
  return values[index];
}

// Speech frames joined into runs, bridging pauses of up to the hangover.
std::vector<FrameRun> speechRuns(const std::vector<double>& energies, double threshold,
                                 std::size_t hangoverFrames) {
  std::vector<FrameRun> runs;
  bool open = false;
  FrameRun current;
  for (std::size_t i = 0; i < energies.size(); ++i) {
    if (energies[i] <= threshold) continue;
    // The difference counts the quiet frames in between. With a hangover of 10 and last = 5,
    // speech at frame 15 extends the run and at frame 16 starts a new one.
    if (open && i - current.last <= hangoverFrames) {
      current.last = i + 1;
      continue;
    }
    if (open) runs.push_back(current);
    current = {i, i + 1};
    open = true;
  }
  if (open) runs.push_back(current);
  return runs;
}

// Cuts a region longer than the limit into pieces, each at the quietest frame of the search
// window that ends at the limit, so a cut falls between words rather than through one.
void splitLongRegion(const SpeechRegion& region, const std::vector<double>& energies,
                     const VoiceActivityOptions& options, std::vector<SpeechRegion>& out) {
  const std::int64_t frameMs = options.frameMs;
  // At least one frame, so that every cut moves the cursor forward.
  const std::int64_t maxMs = std::max<std::int64_t>(options.maxRegionMs, frameMs);
  std::int64_t cursor = region.startMs;
  while (region.endMs - cursor > maxMs) {
    const std::int64_t hi = cursor + maxMs;
    // Starts one frame past the cursor even when the search window is wider than the piece, which
    // rules out empty pieces.
    const std::int64_t lo = std::max(cursor + frameMs, hi - options.splitSearchMs);
    std::int64_t cut = hi;
    double quietest = 0.0;
    bool found = false;
    // Rounds up to the first frame boundary inside the window. For a cursor at 0 and the default
    // options the window is 15000 to 20000 ms, so f runs from 500 to 666 and the latest possible
    // cut is 19980. If no frame qualifies, the cut stays at the limit.
    for (std::int64_t f = (lo + frameMs - 1) / frameMs; f * frameMs <= hi; ++f) {
      const auto index = static_cast<std::size_t>(f);
      if (index >= energies.size()) break;
      // Ties go to the later frame: fewer, longer pieces.
      if (!found || energies[index] <= quietest) {
        quietest = energies[index];
        cut = f * frameMs;
        found = true;
      }
    }
    out.push_back({cursor, cut});
    cursor = cut;
  }
  out.push_back({cursor, region.endMs});
}

}  // namespace

std::vector<double> frameEnergiesDbfs(std::span<const std::int16_t> samples, int sampleRate,
                                      int frameMs) {
  std::vector<double> energies;
  // 16 kHz and 30 ms give 480 samples. The minimum of 1 keeps the loop below advancing, and the
  // 64-bit product avoids int overflow.
  const auto frameSize = static_cast<std::size_t>(
      std::max<std::int64_t>(1, std::int64_t{sampleRate} * frameMs / 1000));
  energies.reserve(samples.size() / frameSize + 1);
  for (std::size_t start = 0; start < samples.size(); start += frameSize) {
    const std::size_t end = std::min(samples.size(), start + frameSize);
    double sum = 0.0;
    for (std::size_t i = start; i < end; ++i) {
      const double v = samples[i];
      sum += v * v;
    }
    // Divides by the frame's real sample count, so a short last frame is not made to look quieter.
    // Full scale is 32768, which maps to 0 dBFS.
    const double rms = std::sqrt(sum / static_cast<double>(end - start)) / 32768.0;
    energies.push_back(rms > 0.0 ? std::max(kSilenceDbfs, 20.0 * std::log10(rms)) : kSilenceDbfs);
  }
  return energies;
}

std::vector<SpeechRegion> detectSpeechRegions(std::span<const std::int16_t> samples, int sampleRate,
                                              const VoiceActivityOptions& options) {
  if (samples.empty() || sampleRate <= 0 || options.frameMs <= 0) return {};
  const std::vector<double> energies = frameEnergiesDbfs(samples, sampleRate, options.frameMs);
  const double floor = percentile(energies, options.noisePercentile);
  // With the defaults, a floor of -45 gives -35, a floor of -25 is capped at -30, and a floor of
  // -90 is raised to -50. The absolute floor is applied last, so it wins if set above the ceiling.
  const double threshold = std::max(
      options.absoluteFloorDbfs, std::min(floor + options.marginDb, options.thresholdCeilingDbfs));

  const std::int64_t frameMs = options.frameMs;
  // Rounds down to whole frames: 300 ms at 30 ms is 10.
  const auto hangoverFrames = static_cast<std::size_t>(std::max(0, options.hangoverMs) / frameMs);
  const std::int64_t totalMs = static_cast<std::int64_t>(samples.size()) * 1000 / sampleRate;

  std::vector<SpeechRegion> padded;
  for (const FrameRun& run : speechRuns(energies, threshold, hangoverFrames)) {
    const auto runMs = static_cast<std::int64_t>(run.last - run.first) * frameMs;
    // Tested before padding, which would otherwise lift clicks over the minimum: 6 frames (180 ms)
    // are dropped, 7 (210 ms) are kept.
    if (runMs < options.minRegionMs) continue;
    SpeechRegion region{static_cast<std::int64_t>(run.first) * frameMs - options.paddingMs,
                        static_cast<std::int64_t>(run.last) * frameMs + options.paddingMs};
    region.startMs = std::max<std::int64_t>(0, region.startMs);
    // A partial last frame counts as a full one in the run, so even without padding the end can
    // pass the audio's end.
    region.endMs = std::min(totalMs, region.endMs);
    // Padding can make neighbours touch or overlap. Runs come in time order, so comparing with the
    // last region is enough.
    if (!padded.empty() && region.startMs <= padded.back().endMs) {
      padded.back().endMs = std::max(padded.back().endMs, region.endMs);
    } else {
      padded.push_back(region);
    }
  }

  std::vector<SpeechRegion> regions;
  regions.reserve(padded.size());
  // Splitting comes after merging, so that merged regions are held to the limit too.
  for (const SpeechRegion& region : padded) splitLongRegion(region, energies, options, regions);
  return regions;
}

}  // namespace kivo::devserver
