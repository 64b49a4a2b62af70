#include "features/recorder/aac_media_data.h"

#include "core/errors/kivo_error.h"
#include "core/paths/private_files.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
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

constexpr qint64 kBlockBytes = qint64(1) << 20;

// Reads up to `length` bytes at `offset` into `block` (reusing its allocation).
void readBlock(QFile& file, qint64 offset, qint64 length, QByteArray& block) {
  block.resize(qsizetype(length));
  if (!file.seek(offset)) cannotRead(file);
  block.resize(qsizetype(readUpTo(file, block.data(), length)));
}

// Calls `visit` with each valid frame of `file` in order, a block at a time, until the first
// byte that does not start a whole valid frame: the frames a scan of the whole file finds.
// `block` is the read buffer, kept by the caller across files: a fresh one per file would be
// fresh pages (a block is served by mmap) for every chunk of a long recording.
template <class Visit>
void scanFileFrames(QFile& file, QByteArray& block, Visit&& visit) {
  qint64 offset = 0;
  for (;;) {
    readBlock(file, offset, std::clamp(file.size() - offset, qint64(0), kBlockBytes), block);
    const AdtsScanResult scan = AdtsFrameParser::scanValidAdtsBytes(block);
    for (const AdtsFrameInfo& frame : scan.frames) visit(frame);
    // A block without a whole frame ends the frames: the file's end, or a byte that is not one.
    if (scan.frames.isEmpty()) return;
    offset += scan.validByteLength;
  }
}

[[noreturn]] void changedWhileRead(const QString& path) {
  throw FileSystemException(QStringLiteral("Cannot read"), path,
                            QStringLiteral("the file changed while it was being packed"));
}

}  // namespace

AacFrameTable scanAacFrameTable(const QStringList& paths) {
  AacFrameTable table;
  QByteArray block;
  for (const QString& path : paths) {
    QFile file(path);
    // Only a regular file, never through a link (chunk files live in the recordings folder).
    paths::openRegularFile(file);
    const qsizetype before = table.frameSizes.size();
    scanFileFrames(file, block, [&](const AdtsFrameInfo& frame) {
      // One track has one format: frames of another rate or layout would play at the wrong
      // speed or as noise under the first one's label.
      if (!table.frameSizes.isEmpty() &&
          (frame.sampleRate != table.sampleRate || frame.channelCount != table.channelCount)) {
        throw FormatException(
            QStringLiteral("%1 holds %2 Hz audio with %3 channel(s), but the audio before it is "
                           "%4 Hz with %5 channel(s); one M4A track cannot hold both.")
                .arg(path)
                .arg(frame.sampleRate)
                .arg(frame.channelCount)
                .arg(table.sampleRate)
                .arg(table.channelCount));
      }
      table.frameSizes.append(quint32(frame.payload.size()));
      table.payloadBytes += quint64(frame.payload.size());
      table.sampleRate = frame.sampleRate;
      table.channelCount = frame.channelCount;
    });
    const qsizetype count = table.frameSizes.size() - before;
    if (count > 0) table.files.append(AacFrameTable::File{path, count});
  }
  return table;
}

void forEachAacPayloadBlock(const AacFrameTable& table,
                            const std::function<void(QByteArrayView)>& write) {
  QByteArray out(qsizetype(kBlockBytes), Qt::Uninitialized);
  QByteArray block;
  qsizetype filled = 0;
  qsizetype index = 0;
  for (const AacFrameTable::File& scanned : table.files) {
    QFile file(scanned.path);
    paths::openRegularFile(file);
    const qsizetype end = index + scanned.frameCount;
    scanFileFrames(file, block, [&](const AdtsFrameInfo& frame) {
      const qsizetype size = frame.payload.size();
      if (index == end || quint32(size) != table.frameSizes[index]) changedWhileRead(scanned.path);
      if (filled + size > out.size()) {
        write(QByteArrayView(out.constData(), filled));
        filled = 0;
      }
      std::memcpy(out.data() + filled, frame.payload.data(), std::size_t(size));
      filled += size;
      ++index;
    });
    if (index != end) changedWhileRead(scanned.path);
  }
  if (filled > 0) write(QByteArrayView(out.constData(), filled));
}

}  // namespace kivo
