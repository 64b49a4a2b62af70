// Streamed file SHA-256 (computeFileSha256HexBlocking) against `openssl dgst -sha256` on the
// same 1 GiB scratch file, measured in the same run. Both are timed warm (page cache filled
// by a first untimed pass), so the figure compares hashing and reading, not the disk.
//
// Reproduce:
//   cmake -S . -B build-sha-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DKIVO_BUILD_BENCH=ON
//         -DKIVO_BUILD_TESTS=OFF
//   cmake --build build-sha-bench --target sha256_bench
//   build-sha-bench/bench/sha256_bench [--mib N] [--runs R]

#include "bench_figure.h"
#include "core/crypto/sha256.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

bool writeScratch(const QString& path, qint64 mib) {
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly)) return false;
  QByteArray block(1 << 20, Qt::Uninitialized);
  quint64 x = 0x9E3779B97F4A7C15ull;
  for (qint64 i = 0; i < mib; ++i) {
    auto* words = reinterpret_cast<quint64*>(block.data());
    for (int w = 0; w < (1 << 20) / 8; ++w) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      words[w] = x;
    }
    if (f.write(block) != block.size()) return false;
  }
  return true;
}

// Returns the hex digest printed by openssl, or an empty string on failure.
QString opensslDigest(const QString& path) {
  QProcess p;
  p.start(QStringLiteral("openssl"),
          {QStringLiteral("dgst"), QStringLiteral("-sha256"), QStringLiteral("-r"), path});
  if (!p.waitForFinished(-1) || p.exitCode() != 0) return {};
  return QString::fromLatin1(p.readAllStandardOutput()).section(QLatin1Char(' '), 0, 0).trimmed();
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  qint64 mib = 1024;
  int runs = 5;
  const QStringList args = app.arguments();
  for (int i = 1; i + 1 < args.size(); ++i) {
    if (args[i] == QStringLiteral("--mib")) mib = args[i + 1].toLongLong();
    if (args[i] == QStringLiteral("--runs")) runs = args[i + 1].toInt();
  }
  const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/bench-data");
  QDir().mkpath(dir);
  const QString path = dir + QStringLiteral("/sha256_scratch.bin");
  if (!writeScratch(path, mib)) {
    std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
    return 1;
  }
  struct Cleanup {
    QString path;
    ~Cleanup() { QFile::remove(path); }
  } cleanup{path};

  // Warm the page cache and check both agree before timing anything.
  const QString ours = kivo::computeFileSha256HexBlocking(path);
  const QString theirs = opensslDigest(path);
  if (theirs.isEmpty() || ours != theirs) {
    std::fprintf(stderr, "digest mismatch: ours %s, openssl %s\n", qPrintable(ours),
                 qPrintable(theirs));
    return 1;
  }

  std::vector<double> oursTimes;
  std::vector<double> opensslTimes;
  for (int r = 0; r < runs; ++r) {
    // Alternate the order so neither side always runs on a hotter cache or CPU clock.
    for (int side = 0; side < 2; ++side) {
      const bool oursNow = (r + side) % 2 == 0;
      const auto t0 = Clock::now();
      if (oursNow) {
        (void)kivo::computeFileSha256HexBlocking(path);
      } else {
        (void)opensslDigest(path);
      }
      (oursNow ? oursTimes : opensslTimes).push_back(seconds(t0, Clock::now()));
    }
  }
  std::sort(oursTimes.begin(), oursTimes.end());
  std::sort(opensslTimes.begin(), opensslTimes.end());
  const double oursMedian = oursTimes[oursTimes.size() / 2];
  const double opensslMedian = opensslTimes[opensslTimes.size() / 2];
  const double bytes = double(mib) * (1 << 20);
  std::printf("file: %lld MiB, %d runs each, medians (openssl timed as a whole process)\n",
              static_cast<long long>(mib), runs);
  std::printf("computeFileSha256Hex : %.3f s  %.0f MB/s\n", oursMedian, bytes / oursMedian / 1e6);
  std::printf("openssl dgst -sha256 : %.3f s  %.0f MB/s\n", opensslMedian,
              bytes / opensslMedian / 1e6);
  std::printf("throughput ratio (ours / openssl): %.2f (goal >= 0.90)\n",
              opensslMedian / oursMedian);
  kivo::bench::printFigure(
      {"SHA-256 throughput of a " + std::to_string(mib) + " MiB file / openssl", bytes / oursMedian / 1e6,
       bytes / opensslMedian / 1e6, "MB/s", opensslMedian / oursMedian, ">= 0.90",
       opensslMedian / oursMedian >= 0.9,
       "ours in process, openssl as a whole process, warm page cache, median of " +
           std::to_string(runs) + " interleaved runs"});
  std::printf("reproduce: %s --mib %lld --runs %d\n",
              qPrintable(QCoreApplication::applicationFilePath()), static_cast<long long>(mib),
              runs);
  return 0;
}
