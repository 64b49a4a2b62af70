#pragma once

#include <QString>
#include <QtGlobal>

// The small decisions of ingesting a staged watch recording, kept apart from the I/O so
// each can be checked on its own.
namespace kivo::watch_ingest {

// 64 lower-case hexadecimal characters, nothing else.
[[nodiscard]] bool isWellFormedChecksum(const QString& checksum);

// Whether two checksums are equal, taking the same time wherever they differ: both must be
// 64 characters, and all 64 character pairs are combined before deciding.
[[nodiscard]] bool checksumsMatch(const QString& expected, const QString& actual);

// The name prefix of a recording's scratch directory: "zivera_watch_" + the id with every
// character outside A-Z, a-z, 0-9, "_" and "-" replaced by "_" + "_". The result never holds
// a path separator or a dot, so the directory cannot leave the temporary directory. Ids too
// long for one directory name are cut to kMaxIdCharacters.
inline constexpr qsizetype kMaxIdCharacters = 200;
[[nodiscard]] QString scratchDirectoryPrefix(const QString& recordingId);

// The length of the recording before silence was trimmed, in seconds: the watch's own
// duration when it gave one, else the offset map's original length rounded up and kept to
// 1 ... 86400; never shorter than what was uploaded.
[[nodiscard]] qint64 originalDurationSec(qint64 recordingDurationSec, qint64 offsetMapOriginalMs,
                                         qint64 uploadedDurationSec);

// The recording's title, or "Watch Recording " + id when it is blank.
[[nodiscard]] QString noteTitle(const QString& title, const QString& recordingId);

}  // namespace kivo::watch_ingest
