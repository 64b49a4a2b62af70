#pragma once

#include <QByteArrayView>
#include <QCoro/QCoroTask>
#include <QString>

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

}  // namespace kivo
