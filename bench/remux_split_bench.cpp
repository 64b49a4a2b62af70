// Where `kivo-cli remux` spends its time on the 3-hour meeting fixture, through the public API
// only: NativeAudioRemuxer::remuxAacToM4a over the 360 chunks (read, scan, build, write) and
// then computeFileSha256HexBlocking of its output (the digest the command prints), each
// against a bare copy of the same chunk bytes into one file: the least I/O any remux does.
// Rounds are interleaved after one warm-up round; figures are medians.
//
// Reproduce:
//   python3 bench/make_meeting_fixture.py /tmp/kivo-bench-fixture
//   cmake --build build-bench --target remux_split_bench
//   build-bench/bench/remux_split_bench [--fixture DIR] [--runs N]   (or KIVO_BENCH_FIXTURE)

#include "bench_figure.h"
#include "core/async/wait_for.h"
#include "core/channels/binary_messenger.h"
#include "core/channels/method_channel.h"
#include "features/recorder/native_audio_remuxer.h"
#include "core/crypto/sha256.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Reads every chunk whole and appends it to `out`: the reading and writing any remux must do.
bool bareCopy(const QStringList& chunks, const QString& out) {
  const int fd = ::open(QFile::encodeName(out).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return false;
  bool ok = true;
  for (const QString& path : chunks) {
    QFile in(path);
    if (!in.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
      ok = false;
      break;
    }
    const QByteArray bytes = in.readAll();
    if (::write(fd, bytes.constData(), std::size_t(bytes.size())) != bytes.size()) {
      ok = false;
      break;
    }
  }
  return ::close(fd) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QString fixture =
      qEnvironmentVariable("KIVO_BENCH_FIXTURE", QStringLiteral("/tmp/kivo-bench-fixture"));
  int runs = 7;
  const QStringList args = app.arguments();
  for (int i = 1; i + 1 < args.size(); ++i) {
    if (args[i] == QStringLiteral("--fixture")) fixture = args[i + 1];
    if (args[i] == QStringLiteral("--runs")) runs = std::max(1, args[i + 1].toInt());
  }
  if (QFileInfo(fixture).isFile()) fixture = QFileInfo(fixture).path();  // all.aac given
  const QDir dir(fixture);
  QStringList chunks;
  for (const QString& name :
       dir.entryList({QStringLiteral("chunk_*.aac")}, QDir::Files, QDir::Name)) {
    chunks << dir.filePath(name);
  }
  if (chunks.isEmpty()) {
    std::fprintf(stderr, "no chunk_*.aac in %s (run bench/make_meeting_fixture.py first)\n",
                 qPrintable(fixture));
    return 1;
  }
  QTemporaryDir scratch;
  const QString copyPath = scratch.filePath(QStringLiteral("copy.aac"));
  const QString m4aPath = scratch.filePath(QStringLiteral("out.m4a"));

  kivo::BinaryMessenger messenger;  // serves no native remuxer: the container is built in-app
  kivo::NativeAudioRemuxer remuxer(
      kivo::MethodChannel(&messenger, QString::fromLatin1(kivo::NativeAudioRemuxer::kChannelName)));

  std::vector<double> copyTimes;
  std::vector<double> remuxTimes;
  std::vector<double> hashTimes;
  qint64 inputBytes = 0;
  for (int round = 0; round <= runs; ++round) {
    const bool record = round > 0;  // round 0 fills the page cache
    auto t = Clock::now();
    if (!bareCopy(chunks, copyPath)) {
      std::fprintf(stderr, "bare copy failed\n");
      return 1;
    }
    const double copy = secondsSince(t);
    inputBytes = QFile(copyPath).size();

    t = Clock::now();
    (void)kivo::waitFor(remuxer.remuxAacToM4a(chunks, m4aPath));
    const double remux = secondsSince(t);

    t = Clock::now();
    (void)kivo::computeFileSha256HexBlocking(m4aPath);
    const double hash = secondsSince(t);
    if (record) {
      copyTimes.push_back(copy);
      remuxTimes.push_back(remux);
      hashTimes.push_back(hash);
    }
  }

  const double copy = median(copyTimes);
  const double remux = median(remuxTimes);
  const double hash = median(hashTimes);
  std::printf("input: %lld chunks, %.1f MB; medians of %d interleaved rounds after a warm-up\n",
              static_cast<long long>(chunks.size()), double(inputBytes) / 1e6, runs);
  std::printf("bare copy (reference)        %7.3f s\n", copy);
  std::printf("remuxAacToM4a                %7.3f s  %5.2fx the bare copy\n", remux, remux / copy);
  std::printf("SHA-256 of the output        %7.3f s  %5.2fx the bare copy\n", hash, hash / copy);
  std::printf("share of remux + digest spent hashing: %.0f %%\n", 100.0 * hash / (remux + hash));
  const std::string method = "in process, 360 chunks, warm page cache, median of " +
                             std::to_string(runs) + " interleaved rounds after a warm-up";
  kivo::bench::printFigure({"remuxAacToM4a / bare copy of the chunks", remux, copy, "s",
                            remux / copy, "", false, method});
  kivo::bench::printFigure({"SHA-256 of the M4A / bare copy of the chunks", hash, copy, "s",
                            hash / copy, "", false, method});
  return 0;
}
