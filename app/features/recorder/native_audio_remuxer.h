#pragma once

#include "core/channels/method_channel.h"

#include <QByteArrayView>
#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

namespace kivo {

struct AudioRemuxResult {
  // Always the path the caller asked for.
  QString outputPath;
  // Whole seconds, rounded up, 1 to 86400.
  int durationSec = 0;
  // The written file's SHA-256 (lower-case hex), taken as it was written; empty when a native
  // remuxer wrote it.
  QString sha256Hex;
};

// Turns ADTS recordings into the M4A the server accepts, without re-encoding. The host may
// serve a native remuxer on the channel; when it does not deliver, the container is built
// here from the raw AAC frames.
class NativeAudioRemuxer final {
public:
  static constexpr const char* kChannelName = "com.zivera.corvane/audio_remux";
  static constexpr const char* kRemuxMethod = "remuxAdtsToM4a";
  static constexpr int kMaxDurationSec = 86400;

  explicit NativeAudioRemuxer(MethodChannel channel);

  // Joins the valid frames of `inputAacPaths` (playing order) into one M4A at `outputPath`,
  // replacing any file there and creating missing parent folders. Reading, scanning and
  // writing run on the thread pool. Throws ArgumentError for an empty list, StateError when
  // no input holds a valid frame or the result would not fit 32-bit MP4 fields, and
  // FileSystemException "Cannot read <path>: …" / "Cannot write <path>: …" for file failures.
  QCoro::Task<AudioRemuxResult> remuxAacToM4a(QStringList inputAacPaths, QString outputPath);

  // SHA-256 as 64 lower-case hexadecimal characters: of `bytes`, and of a file streamed
  // through the digest on the thread pool.
  [[nodiscard]] static QString computeSha256Hex(QByteArrayView bytes);
  [[nodiscard]] static QCoro::Task<QString> computeFileSha256Hex(QString path);

  // frames × 1024 / rate in seconds, rounded up, then clamped to 1 … 86400.
  [[nodiscard]] static int durationSecondsFor(qint64 frameCount, int sampleRate);

private:
  MethodChannel m_channel;
};

}  // namespace kivo
