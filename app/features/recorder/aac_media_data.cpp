#include "features/recorder/aac_media_data.h"

#include "core/errors/kivo_error.h"
#include "core/paths/private_files.h"

#include <QFile>
#include <QFileInfo>

#include <sys/mman.h>

#include <cstring>

namespace kivo {

namespace {

[[noreturn]] void cannotRead(const QFile& file) {
  throw FileSystemException(QStringLiteral("Cannot read"), file.fileName(), file.errorString());
}

// Reads up to `size` bytes into `into`; fewer only when the file ends first.
qint64 readUpTo(QFile& file, char* into, qint64 size) {
  qint64 total = 0;
  while (total < size) {
    const qint64 got = file.read(into + total, size - total);
    if (got < 0) cannotRead(file);
    if (got == 0) break;
    total += got;
  }
  return total;
}

// A three-hour recording is some 90 MB touched once, page by page: backing the buffer with
// transparent huge pages turns ~22,000 page faults into a few dozen. Only advice: the kernel
// may decline, and then nothing changes.
void preferHugePages(char* data, qsizetype size) {
  constexpr quintptr kHugePage = quintptr(2) << 20;
  const auto begin = (quintptr(data) + kHugePage - 1) & ~(kHugePage - 1);
  const auto end = (quintptr(data) + quintptr(size)) & ~(kHugePage - 1);
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

}  // namespace

AacMediaData readAacMediaData(const QStringList& paths) {
  AacMediaData media;
  // The sum of the file sizes bounds the media data from above (headers and garbage only
  // shrink it), so one reservation serves the whole recording without a reallocation.
  qint64 upperBound = 0;
  for (const QString& path : paths) upperBound += QFileInfo(path).size();
  media.bytes.reserve(qsizetype(upperBound));
  preferHugePages(media.bytes.data(), qsizetype(upperBound));

  for (const QString& path : paths) {
    QFile file(path);
    // Unbuffered: the bytes go from the kernel straight into the media buffer.
    // Only a regular file, never through a link (chunk files live in the recordings folder).
    paths::openRegularFile(file);
    const qsizetype start = media.bytes.size();
    const qint64 expected = file.size();
    media.bytes.resize(start + qsizetype(expected));
    char* base = media.bytes.data();
    const qint64 got = readUpTo(file, base + start, expected);

    const AdtsScanResult scan =
        AdtsFrameParser::scanValidAdtsBytes(QByteArrayView(base + start, qsizetype(got)));
    // Each payload moves down over the headers before it. The write position never passes
    // the start of the next frame (every frame leaves at least its 7 header bytes behind),
    // so no payload is overwritten before it has been moved.
    qsizetype write = start;
    for (const AdtsFrameInfo& frame : scan.frames) {
      // One track has one format: frames of another rate or layout would play at the wrong
      // speed or as noise under the first one's label.
      if (!media.frameSizes.isEmpty() &&
          (frame.sampleRate != media.sampleRate || frame.channelCount != media.channelCount)) {
        throw FormatException(
            QStringLiteral("%1 holds %2 Hz audio with %3 channel(s), but the audio before it is "
                           "%4 Hz with %5 channel(s); one M4A track cannot hold both.")
                .arg(path)
                .arg(frame.sampleRate)
                .arg(frame.channelCount)
                .arg(media.sampleRate)
                .arg(media.channelCount));
      }
      const qsizetype size = frame.payload.size();
      std::memmove(base + write, frame.payload.data(), std::size_t(size));
      write += size;
      media.frameSizes.append(quint32(size));
      media.sampleRate = frame.sampleRate;
      media.channelCount = frame.channelCount;
    }
    media.bytes.resize(write);
  }
  return media;
}

}  // namespace kivo
