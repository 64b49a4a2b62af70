#pragma once

#include <QByteArrayView>
#include <QCoro/QCoroTask>
#include <QString>

#include <memory>

namespace kivo {

// SHA-256 fingerprints of audio, always as 64 lower-case hexadecimal characters: the form the
// server stores as `source_checksum` and the watch ingest compares against.

// The digest of `bytes`.
[[nodiscard]] QString computeSha256Hex(QByteArrayView bytes);

// The digest of the file at `path`, read as a stream in 1 MiB blocks through one reused buffer,
// so a three-hour recording never sits in memory. Blocks the calling thread: for tools and
// worker threads. Throws FileSystemException "Cannot read <path>: <reason>" when the file is
// missing, unreadable or fails part way through.
[[nodiscard]] QString computeFileSha256HexBlocking(const QString& path);

// The same digest, hashed on the thread pool (QtConcurrent) and awaited, so the window stays
// responsive while a long recording is read. Resumes on the awaiting thread; failures as above.
[[nodiscard]] QCoro::Task<QString> computeFileSha256Hex(QString path);

// A digest fed in pieces, for bytes that pass through once (a file as it is written): the
// same digest as computeSha256Hex of the pieces joined. Lives on one thread, which gets
// OpenSSL's per-thread state back when it goes, as with the functions above.
class Sha256Digest final {
public:
  Sha256Digest();
  ~Sha256Digest();
  Sha256Digest(const Sha256Digest&) = delete;
  Sha256Digest& operator=(const Sha256Digest&) = delete;

  void update(QByteArrayView bytes);
  // Once: the digest of everything fed so far.
  [[nodiscard]] QString finishHex();

private:
  struct State;
  std::unique_ptr<State> m_state;
};

}  // namespace kivo
