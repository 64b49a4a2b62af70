// AdtsFrameParser::scanValidAdtsBytes over a 3-hour meeting recording held in memory, against
// the least work any ADTS walk can do: a bare loop that only follows the 13-bit frame lengths
// of the same buffer. Both run in the same process, interleaved repetitions, and the ratio of
// their median throughputs is the figure (goal: the parser keeps at least 0.9 of the bare walk).
//
// The fixture comes from bench/make_meeting_fixture.py.
//
// Reproduce:
//   python3 bench/make_meeting_fixture.py /tmp/kivo-bench-fixture
//   cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DKIVO_BUILD_BENCH=ON
//         -DKIVO_BUILD_TESTS=OFF
//   cmake --build build-bench --target adts_scan_bench
//   build-bench/bench/adts_scan_bench --fixture=/tmp/kivo-bench-fixture/all.aac
// (or KIVO_BENCH_FIXTURE=<fixture dir or all.aac>). Google Benchmark flags pass through; by
// default 15 repetitions in random interleaving, reported as medians.

#include "bench_figure.h"
#include "features/recorder/adts_frame_parser.h"

#include <benchmark/benchmark.h>

#include <QByteArray>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace {

const char* const kParserName = "scanValidAdtsBytes";
const char* const kBareName = "bare_length_walk";

QByteArray g_input;

struct BareWalk {
  qsizetype frames = 0;
  qsizetype validBytes = 0;
};

// The reference: no header checks, no frame records, nothing kept but a count.
BareWalk bareLengthWalk(const unsigned char* data, qsizetype n) {
  qsizetype pos = 0;
  qsizetype count = 0;
  while (pos + 7 <= n) {
    const unsigned char* h = data + pos;
    const qsizetype len = ((h[3] & 0x03) << 11) | (h[4] << 3) | (h[5] >> 5);
    if (len < 7 || pos + len > n) break;
    ++count;
    pos += len;
  }
  return {count, pos};
}

void setRates(benchmark::State& state, qsizetype frames) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * g_input.size());
  state.counters["frames/s"] =
      benchmark::Counter(static_cast<double>(frames) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate);
}

void benchParser(benchmark::State& state) {
  qsizetype frames = 0;
  for (auto _ : state) {
    kivo::AdtsScanResult scan = kivo::AdtsFrameParser::scanValidAdtsBytes(g_input);
    frames = scan.frameCount;
    benchmark::DoNotOptimize(scan.frames.constData());
    benchmark::ClobberMemory();
  }
  setRates(state, frames);
}

void benchBareWalk(benchmark::State& state) {
  const auto* data = reinterpret_cast<const unsigned char*>(g_input.constData());
  qsizetype frames = 0;
  for (auto _ : state) {
    // The buffer pointer goes through DoNotOptimize so the walk is redone every iteration.
    const unsigned char* p = data;
    benchmark::DoNotOptimize(p);
    const BareWalk walk = bareLengthWalk(p, g_input.size());
    frames = walk.frames;
    benchmark::DoNotOptimize(frames);
  }
  setRates(state, frames);
}

// Console output as usual, plus each benchmark's median real and CPU time per iteration.
class MedianCapture final : public benchmark::ConsoleReporter {
public:
  struct Times {
    double real = 0;
    double cpu = 0;
  };

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      const std::string name = run.run_name.function_name;
      const Times t{run.GetAdjustedRealTime(), run.GetAdjustedCPUTime()};
      if (run.run_type == Run::RT_Aggregate) {
        if (run.aggregate_name == "median") m_medians[name] = t;
      } else if (!run.error_occurred) {
        m_singles[name].push_back(t);
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }

  // Google Benchmark's own median when it ran repetitions, else the median of single runs.
  [[nodiscard]] Times median(const std::string& name) const {
    if (auto it = m_medians.find(name); it != m_medians.end()) return it->second;
    auto it = m_singles.find(name);
    if (it == m_singles.end() || it->second.empty()) return {};
    std::vector<double> real;
    std::vector<double> cpu;
    for (const Times& t : it->second) {
      real.push_back(t.real);
      cpu.push_back(t.cpu);
    }
    std::sort(real.begin(), real.end());
    std::sort(cpu.begin(), cpu.end());
    return {real[real.size() / 2], cpu[cpu.size() / 2]};
  }

private:
  std::map<std::string, Times> m_medians;
  std::map<std::string, std::vector<Times>> m_singles;
};

QString fixturePath(std::vector<char*>& args) {
  QString path;
  for (auto it = args.begin() + 1; it != args.end();) {
    const std::string arg = *it;
    if (arg.rfind("--fixture=", 0) == 0) {
      path = QString::fromLocal8Bit(arg.substr(10));
      it = args.erase(it);
    } else {
      ++it;
    }
  }
  if (path.isEmpty()) path = qEnvironmentVariable("KIVO_BENCH_FIXTURE");
  if (path.isEmpty()) path = QStringLiteral("/tmp/kivo-bench-fixture");
  if (QFileInfo(path).isDir()) path += QStringLiteral("/all.aac");
  return path;
}

bool hasFlag(const std::vector<char*>& args, const char* prefix) {
  return std::any_of(args.begin(), args.end(),
                     [prefix](const char* a) { return std::string(a).rfind(prefix, 0) == 0; });
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> args(argv, argv + argc);
  const QString path = fixturePath(args);
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    std::fprintf(stderr, "cannot read %s (run bench/make_meeting_fixture.py first): %s\n",
                 qPrintable(path), qPrintable(file.errorString()));
    return 1;
  }
  g_input = file.readAll();

  // Both sides must walk the same frames, or the ratio compares different work. The check's
  // frame list is dropped before timing so it does not sit in the allocator during the runs.
  const BareWalk walked =
      bareLengthWalk(reinterpret_cast<const unsigned char*>(g_input.constData()), g_input.size());
  qsizetype frameCount = 0;
  {
    const kivo::AdtsScanResult scan = kivo::AdtsFrameParser::scanValidAdtsBytes(g_input);
    if (scan.frameCount != walked.frames || scan.validByteLength != walked.validBytes ||
        scan.discardedTail != 0) {
      std::fprintf(
          stderr, "walks disagree: parser %lld frames / %lld bytes, bare %lld / %lld\n",
          static_cast<long long>(scan.frameCount), static_cast<long long>(scan.validByteLength),
          static_cast<long long>(walked.frames), static_cast<long long>(walked.validBytes));
      return 1;
    }
    frameCount = scan.frameCount;
  }

  // Shared machines are noisy: many short repetitions, interleaved, compared by median.
  std::string reps = "--benchmark_repetitions=15";
  std::string interleave = "--benchmark_enable_random_interleaving=true";
  std::string minTime = "--benchmark_min_time=0.2";
  if (!hasFlag(args, "--benchmark_repetitions")) args.push_back(reps.data());
  if (!hasFlag(args, "--benchmark_enable_random_interleaving")) args.push_back(interleave.data());
  if (!hasFlag(args, "--benchmark_min_time")) args.push_back(minTime.data());
  int count = static_cast<int>(args.size());
  args.push_back(nullptr);
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 2;

  benchmark::RegisterBenchmark(kParserName, benchParser)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark(kBareName, benchBareWalk)->Unit(benchmark::kMillisecond);
  MedianCapture reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  const MedianCapture::Times parser = reporter.median(kParserName);
  const MedianCapture::Times bare = reporter.median(kBareName);
  if (parser.real <= 0 || bare.real <= 0) return 0;  // filtered out by --benchmark_filter
  const double mb = static_cast<double>(g_input.size()) / 1e6;
  const double frames = static_cast<double>(frameCount);
  std::printf("\ninput: %s, %.1f MB, %lld frames; medians of the repetitions\n", qPrintable(path),
              mb, static_cast<long long>(frameCount));
  for (const auto& [name, t] : {std::pair{kParserName, parser}, std::pair{kBareName, bare}}) {
    std::printf("%-20s %8.3f ms wall (%8.3f ms CPU)  %6.0f MB/s  %5.2f Mframes/s\n", name, t.real,
                t.cpu, mb / t.real * 1e3, frames / t.real / 1e3);
  }
  // Wall time is the figure; CPU time is shown because it shrugs off a busy machine better.
  const double ratio = bare.real / parser.real;
  constexpr double kGoal = 0.9;
  std::printf("throughput ratio (parser / bare walk): %.2f wall, %.2f CPU (goal >= %.2f): %s\n",
              ratio, bare.cpu / parser.cpu, kGoal, ratio >= kGoal ? "PASS" : "FAIL");
  kivo::bench::printFigure({"ADTS scan throughput / bare length walk", mb / parser.real * 1e3,
                            mb / bare.real * 1e3, "MB/s", ratio, ">= 0.9", ratio >= kGoal,
                            "in process, 3-hour fixture in memory, medians of interleaved "
                            "Google Benchmark repetitions (wall)"});
  return 0;
}
