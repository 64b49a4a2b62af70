#include "features/recorder/native_audio_remuxer.h"

#include "core/channels/binary_messenger.h"
#include "core/crypto/sha256.h"
#include "core/errors/kivo_error.h"
#include "core/providers/core_providers.h"
#include "features/recorder/aac_media_data.h"
#include "features/recorder/lossless_m4a_container.h"
#include "features/recorder/recorder_providers.h"

#include <QCoro/QCoroFuture>
#include <QFile>
#include <QFileInfo>
#include <QFuture>
#include <QLoggingCategory>
#include <QtConcurrent/QtConcurrentRun>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>
#include <system_error>

namespace kivo {

namespace {

// Debug is off by default: the desktop host never serves the channel, so falling back is the
// ordinary path, not news.
Q_LOGGING_CATEGORY(lcRemux, "kivo.recorder.remux", QtInfoMsg)

// Work done on the thread pool hands its failure back as an exception_ptr: QtConcurrent would
// otherwise wrap anything that is not a QException and the caller would lose the reason.
template <class T>
struct Outcome {
  T value{};
  std::exception_ptr error;
};

[[noreturn]] void cannotWrite(const QString& path, const QString& reason) {
  throw FileSystemException(QStringLiteral("Cannot write"), path, reason);
}

QString systemReason(int error) {
  return QString::fromLocal8Bit(std::strerror(error));
}

void createParentDirectory(const QString& outputPath) {
  const std::filesystem::path parent =
      std::filesystem::path(QFile::encodeName(outputPath).toStdString()).parent_path();
  if (parent.empty()) return;
  std::error_code error;
  std::filesystem::create_directories(parent, error);
  if (error) cannotWrite(outputPath, QString::fromLocal8Bit(error.message()));
}

// Returns 0, or the errno of the write that failed.
int writeAll(int fd, QByteArrayView bytes) {
  const char* data = bytes.data();
  qsizetype left = bytes.size();
  while (left > 0) {
    // Linux moves at most about 2 GiB per call; smaller slices keep every call whole.
    const auto slice = std::size_t(std::min<qsizetype>(left, qsizetype(1) << 30));
    const ssize_t written = ::write(fd, data, slice);
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (written == 0) return EIO;
    data += written;
    left -= written;
  }
  return 0;
}

// The file is written beside the target and renamed over it only once complete, so a failed
// or interrupted write never leaves a half container at the path the caller will upload. The
// head is built from the frame table; the payloads are copied from the inputs a block at a
// time, so the recording is never held in memory whole.
// Returns the SHA-256 of what it wrote.
QString writeReplacing(const QString& outputPath, const AacFrameTable& table) {
  static std::atomic<quint64> sequence{0};
  const QByteArray target = QFile::encodeName(outputPath);
  const QByteArray temporary = target + ".tmp-" + QByteArray::number(qint64(::getpid())) + '-' +
                               QByteArray::number(++sequence);

  const int fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) cannotWrite(outputPath, systemReason(errno));
  int error = 0;
  QString sha256;
  try {
    Sha256Digest digest;
    const QByteArray head = LosslessM4aContainer::buildHead(
        table.frameSizes, table.payloadBytes, table.sampleRate, table.channelCount);
    digest.update(head);
    error = writeAll(fd, head);
    if (error == 0) {
      forEachAacPayloadBlock(table, [fd, &error, &digest](QByteArrayView block) {
        if (error != 0) return;
        digest.update(block);
        error = writeAll(fd, block);
      });
    }
    sha256 = digest.finishHex();
  } catch (...) {
    ::close(fd);
    ::unlink(temporary.constData());
    throw;
  }
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && ::rename(temporary.constData(), target.constData()) != 0) error = errno;
  if (error != 0) {
    ::unlink(temporary.constData());
    cannotWrite(outputPath, systemReason(error));
  }
  return sha256;
}

// Whether a native remuxer wrote the file: only a boolean true backed by a non-empty file
// counts. Not served and platform errors mean "build it here"; anything else propagates.
QCoro::Task<bool> offerToNativeRemuxer(MethodChannel channel, QStringList inputPaths,
                                       QString outputPath) {
  QVariantList paths;
  paths.reserve(inputPaths.size());
  for (const QString& path : inputPaths) paths.append(path);
  QVariantMap arguments;
  arguments.insert(QStringLiteral("inputPaths"), paths);
  arguments.insert(QStringLiteral("outputPath"), outputPath);

  QVariant answer;
  try {
    QCoro::Task<QVariant> call =
        channel.invokeMethod(QString::fromLatin1(NativeAudioRemuxer::kRemuxMethod), arguments);
    answer = co_await call;
  } catch (const MissingPluginException&) {
    qCDebug(lcRemux) << "No native remuxer; building the M4A container in-app";
    co_return false;
  } catch (const PlatformException& e) {
    qCWarning(lcRemux) << "Native remuxer failed:" << e.toString()
                       << "- building the M4A container in-app";
    co_return false;
  }

  if (answer.typeId() != QMetaType::Bool || !answer.toBool()) {
    qCDebug(lcRemux) << "Native remuxer declined; building the M4A container in-app";
    co_return false;
  }
  const QFileInfo written(outputPath);
  if (!written.isFile() || written.size() < 1) {
    qCWarning(lcRemux) << "Native remuxer reported success but left no usable file at" << outputPath
                       << "- building the M4A container in-app";
    co_return false;
  }
  co_return true;
}

}  // namespace

NativeAudioRemuxer::NativeAudioRemuxer(MethodChannel channel) : m_channel(std::move(channel)) {}

int NativeAudioRemuxer::durationSecondsFor(qint64 frameCount, int sampleRate) {
  if (frameCount <= 0 || sampleRate <= 0) return 1;
  // Far past the clamp already; keeps the multiplication from overflowing.
  const qint64 frames = std::min(frameCount, qint64(1) << 40);
  const qint64 samples = frames * LosslessM4aContainer::kSamplesPerFrame;
  const qint64 seconds = (samples + sampleRate - 1) / sampleRate;
  return int(std::clamp<qint64>(seconds, 1, kMaxDurationSec));
}

QString NativeAudioRemuxer::computeSha256Hex(QByteArrayView bytes) {
  return kivo::computeSha256Hex(bytes);
}

QCoro::Task<QString> NativeAudioRemuxer::computeFileSha256Hex(QString path) {
  return kivo::computeFileSha256Hex(std::move(path));
}

QCoro::Task<AudioRemuxResult> NativeAudioRemuxer::remuxAacToM4a(QStringList inputAacPaths,
                                                                QString outputPath) {
  // Copied before the first suspension: the remuxer may be gone when the work comes back.
  const MethodChannel channel = m_channel;
  if (inputAacPaths.isEmpty()) {
    throw ArgumentError(QStringLiteral("inputAacPaths"),
                        QStringLiteral("inputAacPaths cannot be empty."));
  }

  // A first pass finds the frames; the container is written in a second one.
  auto gather = [inputAacPaths, outputPath]() -> Outcome<std::shared_ptr<const AacFrameTable>> {
    try {
      auto table = std::make_shared<const AacFrameTable>(scanAacFrameTable(inputAacPaths));
      if (table->frameCount() == 0) {
        throw StateError(QStringLiteral("No valid ADTS frames found in input AAC chunks."));
      }
      createParentDirectory(outputPath);
      return {std::move(table), nullptr};
    } catch (...) {
      return {nullptr, std::current_exception()};
    }
  };
  QFuture<Outcome<std::shared_ptr<const AacFrameTable>>> reading =
      QtConcurrent::run(std::move(gather));
  Outcome<std::shared_ptr<const AacFrameTable>> read = co_await reading;
  if (read.error) std::rethrow_exception(read.error);
  const std::shared_ptr<const AacFrameTable> table = std::move(read.value);
  const int durationSec = durationSecondsFor(table->frameCount(), table->sampleRate);

  QCoro::Task<bool> offer = offerToNativeRemuxer(channel, inputAacPaths, outputPath);
  const bool delivered = co_await offer;
  QString sha256;
  if (!delivered) {
    auto build = [table, outputPath]() -> Outcome<QString> {
      try {
        return {writeReplacing(outputPath, *table), nullptr};
      } catch (...) {
        return {QString(), std::current_exception()};
      }
    };
    QFuture<Outcome<QString>> writing = QtConcurrent::run(std::move(build));
    const Outcome<QString> written = co_await writing;
    if (written.error) std::rethrow_exception(written.error);
    sha256 = written.value;
  }
  co_return AudioRemuxResult{outputPath, durationSec, sha256};
}

const Provider<NativeAudioRemuxer> nativeAudioRemuxerProvider{
    "nativeAudioRemuxerProvider",
    [](ServiceRegistry& registry) {
      const std::shared_ptr<BinaryMessenger> messenger = registry.read(binaryMessengerProvider);
      return std::make_shared<NativeAudioRemuxer>(
          MethodChannel(messenger.get(), QString::fromLatin1(NativeAudioRemuxer::kChannelName)));
    },
};

}  // namespace kivo
