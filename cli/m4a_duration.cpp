/*
 * Finds the playing time by walking nested boxes, each starting with a big-endian size and a
 * four-byte type. readMoov steps over the top-level boxes on disk and loads moov alone; child then
 * searches that buffer and returns views into it, which secondsOf decodes. Box sizes are checked
 * against the bytes left before they move a position or cut a slice.
 */
#include "m4a_duration.h"

#include "core/errors/kivo_error.h"

#include <QByteArrayView>
#include <QFile>
#include <QtEndian>

#include <optional>

namespace kivo::cli {

namespace {

// A moov box describes every sample of the file; even a day of AAC stays far below this.
constexpr quint64 kMaxMoovBytes = quint64(64) << 20;

// Both views point into the moov buffer, so a Box is valid only while that buffer lives.
struct Box {
  QByteArrayView type;
  QByteArrayView payload;
};

[[noreturn]] void unreadable(const QFile& file) {
  throw FileSystemException(QStringLiteral("Cannot read"), file.fileName(), file.errorString());
}

[[noreturn]] void noDuration(const QString& path, const QString& why) {
  throw FormatException(QStringLiteral("Cannot read the duration of %1: %2").arg(path, why));
}

// The caller must have made sure that four bytes exist at `at`.
quint32 u32(QByteArrayView bytes, qsizetype at) {
  return qFromBigEndian<quint32>(bytes.data() + at);
}

quint64 u64(QByteArrayView bytes, qsizetype at) {
  return qFromBigEndian<quint64>(bytes.data() + at);
}

// The child box of `type` directly inside `parent`, or none. Malformed sizes end the walk.
std::optional<Box> child(QByteArrayView parent, QByteArrayView type) {
  qsizetype at = 0;
  while (parent.size() - at >= 8) {
    quint64 size = u32(parent, at);
    qsizetype header = 8;
    // Size 1 means that the real size follows as 64 bits, which makes the header 16 bytes long;
    // size 0 means that the box runs to the end of its parent. The size includes the header.
    if (size == 1) {
      if (parent.size() - at < 16) return std::nullopt;
      size = u64(parent, at + 8);
      header = 16;
    } else if (size == 0) {
      size = quint64(parent.size() - at);
    }
    // Requiring at least the header length keeps the payload length from going negative and moves
    // the walk forward by 8 bytes or more each round.
    if (size < quint64(header) || size > quint64(parent.size() - at)) return std::nullopt;
    const QByteArrayView boxType = parent.sliced(at + 4, 4);
    if (boxType == type) return Box{boxType, parent.sliced(at + header, qsizetype(size) - header)};
    at += qsizetype(size);
  }
  return std::nullopt;
}

// Seconds from an mvhd or mdhd payload (version 0 or 1), or none when it states no duration.
std::optional<qint64> secondsOf(QByteArrayView header) {
  if (header.isEmpty()) return std::nullopt;
  const int version = quint8(header[0]);
  quint64 timescale = 0;
  quint64 duration = 0;
  // Version 1 stores two 64-bit times after the 4 bytes of version and flags, so the time scale
  // sits at 4 + 8 + 8 = 20. With the 32-bit times of version 0 it sits at 4 + 4 + 4 = 12.
  if (version == 1 && header.size() >= 32) {
    timescale = u32(header, 20);
    duration = u64(header, 24);
    // All bits set is the format's mark for an unknown duration.
    if (duration == ~quint64(0)) return std::nullopt;
  } else if (version == 0 && header.size() >= 20) {
    timescale = u32(header, 12);
    duration = u32(header, 16);
    if (duration == 0xffffffffu) return std::nullopt;
  } else {
    return std::nullopt;
  }
  if (timescale == 0) return std::nullopt;
  // Rounds up: 100000 units at 44100 per second are about 2.27 s, and 144099 / 44100 gives 3.
  return qint64((duration + timescale - 1) / timescale);
}

QByteArray readMoov(QFile& file) {
  const quint64 fileSize = quint64(file.size());
  quint64 at = 0;
  while (fileSize - at >= 8) {
    if (!file.seek(qint64(at))) unreadable(file);
    const QByteArray header = file.read(16);
    // 16 bytes are requested but 8 are enough, since a small box at the end of the file may leave
    // no more.
    if (header.size() < 8) unreadable(file);
    quint64 size = u32(header, 0);
    quint64 headerSize = 8;
    if (size == 1) {
      if (header.size() < 16) break;
      size = u64(header, 8);
      headerSize = 16;
    } else if (size == 0) {
      size = fileSize - at;
    }
    // This also keeps `at` from passing fileSize, so the unsigned subtraction in the loop
    // condition cannot wrap.
    if (size < headerSize || size > fileSize - at) break;
    if (QByteArrayView(header).sliced(4, 4) == QByteArrayView("moov")) {
      if (size - headerSize > kMaxMoovBytes) break;
      if (!file.seek(qint64(at + headerSize))) unreadable(file);
      QByteArray moov = file.read(qint64(size - headerSize));
      if (quint64(moov.size()) != size - headerSize) unreadable(file);
      return moov;
    }
    at += size;
  }
  noDuration(file.fileName(), QStringLiteral("no moov box"));
}

}  // namespace

qint64 readM4aDurationSeconds(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) unreadable(file);
  const QByteArray moov = readMoov(file);
  // A movie header that is missing or states no duration is not an error yet; the first track gets
  // its turn below.
  if (const auto mvhd = child(moov, "mvhd")) {
    if (const auto seconds = secondsOf(mvhd->payload)) return *seconds;
  }
  if (const auto trak = child(moov, "trak")) {
    if (const auto mdia = child(trak->payload, "mdia")) {
      if (const auto mdhd = child(mdia->payload, "mdhd")) {
        if (const auto seconds = secondsOf(mdhd->payload)) return *seconds;
      }
    }
  }
  noDuration(path, QStringLiteral("neither mvhd nor mdhd states one"));
}

}  // namespace kivo::cli
