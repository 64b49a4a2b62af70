#include "core/crypto/sha256.h"

#include "core/errors/kivo_error.h"

#include <QCoro/QCoroFuture>
#include <QFile>
#include <QFileInfo>
#include <QFuture>
#include <QtConcurrent/QtConcurrentRun>

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <QCoreApplication>
#include <QThread>

#include <array>
#include <exception>
#include <memory>
#include <vector>

namespace kivo {

namespace {

// Large enough that the per-read system call cost vanishes against hashing, small enough to
// stay in the L2/L3 cache while the digest walks it.
constexpr qint64 kBlockSize = qint64(1) << 20;

struct MdCtxDeleter {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxDeleter>;

// OpenSSL failures here mean the library itself is broken (out of memory, no SHA-256
// provider); they are not the caller's fault, so they surface as a state error.
[[noreturn]] void digestFailed() {
  throw StateError(QStringLiteral("SHA-256 digest is unavailable (OpenSSL failure)."));
}

MdCtx newSha256Context() {
  MdCtx ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) digestFailed();
  return ctx;
}

void update(EVP_MD_CTX* ctx, const void* data, std::size_t size) {
  if (size > 0 && EVP_DigestUpdate(ctx, data, size) != 1) digestFailed();
}

QString finishHex(EVP_MD_CTX* ctx) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(ctx, digest.data(), &length) != 1 || length != 32) digestFailed();
  // QByteArray::toHex writes lower-case digits.
  return QString::fromLatin1(
      QByteArray::fromRawData(reinterpret_cast<const char*>(digest.data()), int(length)).toHex());
}

// OpenSSL keeps per-thread state for every thread that digests. A pool thread that ends after
// OpenSSL's exit handler ran can no longer free it, and the process ends with it leaked; so a
// thread other than the main one gives its state back when the digest is done (the next
// digest on it sets it up again, a few allocations).
class ThreadStateRelease final {
public:
  ThreadStateRelease() = default;
  ThreadStateRelease(const ThreadStateRelease&) = delete;
  ThreadStateRelease& operator=(const ThreadStateRelease&) = delete;
  ~ThreadStateRelease() {
    const QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() != app->thread()) OPENSSL_thread_stop();
  }
};

[[noreturn]] void cannotRead(const QFile& file) {
  throw FileSystemException(QStringLiteral("Cannot read"), file.fileName(), file.errorString());
}

}  // namespace

QString computeSha256Hex(QByteArrayView bytes) {
  const ThreadStateRelease release;
  MdCtx ctx = newSha256Context();
  update(ctx.get(), bytes.data(), std::size_t(bytes.size()));
  return finishHex(ctx.get());
}

QString computeFileSha256HexBlocking(const QString& path) {
  QFile file(path);
  // Only a regular file has an end: opening a FIFO waits for a writer that may never come,
  // and a device can be read forever.
  if (const QFileInfo info(path); info.exists() && !info.isFile()) {
    throw FileSystemException(QStringLiteral("Cannot read"), path,
                              QStringLiteral("not a regular file"));
  }
  // Unbuffered: the block goes straight from the kernel into our buffer, no second copy.
  if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) cannotRead(file);
  const ThreadStateRelease release;
  MdCtx ctx = newSha256Context();
  std::vector<char> buffer(static_cast<std::size_t>(kBlockSize));
  for (;;) {
    const qint64 got = file.read(buffer.data(), kBlockSize);
    if (got < 0) cannotRead(file);
    if (got == 0) break;
    update(ctx.get(), buffer.data(), std::size_t(got));
  }
  return finishHex(ctx.get());
}

struct Sha256Digest::State {
  // Declared first, destroyed last: after the context is freed.
  ThreadStateRelease release;
  MdCtx ctx = newSha256Context();
};

Sha256Digest::Sha256Digest() : m_state(std::make_unique<State>()) {}

Sha256Digest::~Sha256Digest() = default;

void Sha256Digest::update(QByteArrayView bytes) {
  kivo::update(m_state->ctx.get(), bytes.data(), std::size_t(bytes.size()));
}

QString Sha256Digest::finishHex() {
  return kivo::finishHex(m_state->ctx.get());
}

QCoro::Task<QString> computeFileSha256Hex(QString path) {
  // The failure travels back as an exception_ptr: QtConcurrent would otherwise wrap anything
  // that is not a QException into QUnhandledException and the caller would lose the reason.
  struct Outcome {
    QString hex;
    std::exception_ptr error;
  };
  auto job = [path]() -> Outcome {
    try {
      return {computeFileSha256HexBlocking(path), nullptr};
    } catch (...) {
      return {QString(), std::current_exception()};
    }
  };
  // The future is named before it is awaited (an awaiter built inside co_await trips g++ 12).
  QFuture<Outcome> hashing = QtConcurrent::run(std::move(job));
  Outcome outcome = co_await hashing;
  if (outcome.error) std::rethrow_exception(outcome.error);
  co_return outcome.hex;
}

}  // namespace kivo
