// Resample + mix of one second of typical capture: the microphone at 48000 Hz mono and one
// application's audio at 44100 Hz mono, arriving as 20 frame events of 50 ms (2400 and 2205
// samples), the way the host's frame stream drains them. One iteration is one second of audio,
// so the time per iteration is the cost per second of audio; the counters give the real-time
// factor (x_realtime) and the share of one core while recording live (core_pct, in percent;
// the library prints it with an "s" suffix). The whole pipeline may use 2 %.
//
// Reproduce:
//   cmake -S . -B build-mixbench -G Ninja -DCMAKE_BUILD_TYPE=Release -DKIVO_BUILD_BENCH=ON
//         -DKIVO_BUILD_TESTS=OFF
//   cmake --build build-mixbench --target pcm_mixer_bench
//   build-mixbench/bench/pcm_mixer_bench

#include "features/recorder/pcm_audio_resampler_and_mixer.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace {

constexpr int kEventsPerSecond = 20;
constexpr int kMicRateHz = 48000;
constexpr int kLoopbackRateHz = 44100;

std::vector<qint16> tone(int sampleCount, int rateHz, double frequencyHz, int offset) {
  std::vector<qint16> out(static_cast<size_t>(sampleCount));
  for (int i = 0; i < sampleCount; ++i) {
    const double t = double(offset + i) / rateHz;
    out[size_t(i)] =
        qint16(std::lround(12000.0 * std::sin(2.0 * std::numbers::pi * frequencyHz * t)));
  }
  return out;
}

void setRealTimeCounters(benchmark::State& state) {
  // One iteration is one second of audio.
  state.counters["x_realtime"] =
      benchmark::Counter(1.0, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["core_pct"] = benchmark::Counter(
      0.01, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_ResampleAndMixOneSecond(benchmark::State& state) {
  const int micPerEvent = kMicRateHz / kEventsPerSecond;
  const int loopbackPerEvent = kLoopbackRateHz / kEventsPerSecond;
  std::vector<std::vector<qint16>> mic;
  std::vector<std::vector<qint16>> loopback;
  for (int e = 0; e < kEventsPerSecond; ++e) {
    mic.push_back(tone(micPerEvent, kMicRateHz, 220.0, e * micPerEvent));
    loopback.push_back(tone(loopbackPerEvent, kLoopbackRateHz, 1000.0, e * loopbackPerEvent));
  }
  for (auto _ : state) {
    for (int e = 0; e < kEventsPerSecond; ++e) {
      auto stereo = kivo::PcmAudioResamplerAndMixer::muxMicAndLoopbackStereo(
          loopback[size_t(e)], kLoopbackRateHz, mic[size_t(e)], kMicRateHz);
      benchmark::DoNotOptimize(stereo.data());
      benchmark::ClobberMemory();
    }
  }
  setRealTimeCounters(state);
}
BENCHMARK(BM_ResampleAndMixOneSecond)->Unit(benchmark::kMicrosecond);

// The system-audio half alone: the only part that interpolates in the typical case.
void BM_Resample44100OneSecond(benchmark::State& state) {
  const int perEvent = kLoopbackRateHz / kEventsPerSecond;
  const auto block = tone(perEvent, kLoopbackRateHz, 1000.0, 0);
  for (auto _ : state) {
    for (int e = 0; e < kEventsPerSecond; ++e) {
      auto out = kivo::PcmAudioResamplerAndMixer::resamplePcm16(block, kLoopbackRateHz);
      benchmark::DoNotOptimize(out.data());
      benchmark::ClobberMemory();
    }
  }
  setRealTimeCounters(state);
}
BENCHMARK(BM_Resample44100OneSecond)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
