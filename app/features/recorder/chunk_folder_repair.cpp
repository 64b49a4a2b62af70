/*
 * Scans the chunk files of one session folder, keeps their whole ADTS frames and reports what is
 * ready to be committed. ChunkFolderRepairer::repair opens the folder once, and FolderRepair does
 * its file work relative to that descriptor, so the entries stay those of the same folder even if
 * its path is renamed. For each name the path runs from inspection through scanStream to one of
 * three ends: nothing kept, an intact file trimmed and renamed, or a damaged one rewritten.
 * SkippedEntry leaves a file as it is, while other exceptions are recorded and the loop goes on.
 */
#include "features/recorder/chunk_folder_repair.h"

#include "core/errors/error_text.h"
#include "core/errors/kivo_error.h"
#include "core/paths/private_files.h"
#include "features/recorder/adts_resync_scanner.h"
#include "features/recorder/recording_recovery_service.h"

#include <QByteArray>
#include <QFile>
#include <QLoggingCategory>
#include <QRegularExpression>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kivo {

namespace {

Q_LOGGING_CATEGORY(lcRepair, "kivo.recorder.recovery", QtInfoMsg)

// An entry recovery must not open; logged and left as it is.
struct SkippedEntry {
  QString reason;
};

QString systemReason(int error) {
  return QString::fromLocal8Bit(std::strerror(error));
}

[[noreturn]] void fail(const char* action, const QString& path, int error) {
  throw FileSystemException(QString::fromLatin1(action), path, systemReason(error));
}

QByteArray nativeName(const QString& name) {
  return QFile::encodeName(name);
}

// A write may take fewer bytes than asked for, so the loop moves on by what was really taken and
// repeats a call that a signal interrupted.
void writeAll(int fd, const char* data, qint64 size, const QString& path) {
  while (size > 0) {
    const ssize_t written = ::write(fd, data, static_cast<size_t>(size));
    if (written < 0) {
      if (errno == EINTR) continue;
      fail("Cannot write", path, errno);
    }
    data += written;
    size -= written;
  }
}

// Reads at explicit offsets, so spans of one descriptor can be copied without seeking. With the
// 65536-byte copy buffer a span of 150000 bytes goes over in pieces of 65536, 65536 and 18928. The
// buffer must not be empty, or the first read would return 0 and count as a failure.
void copySpan(int from, const ByteSpan& span, int to, QByteArray& buffer, const QString& fromPath,
              const QString& toPath) {
  qint64 offset = span.offset;
  qint64 left = span.length;
  while (left > 0) {
    const qint64 want = std::min<qint64>(left, buffer.size());
    const ssize_t got = ::pread(from, buffer.data(), static_cast<size_t>(want), offset);
    if (got < 0) {
      if (errno == EINTR) continue;
      fail("Cannot read", fromPath, errno);
    }
    if (got == 0) fail("Cannot read", fromPath, EIO);  // shrank while we worked on it
    writeAll(to, buffer.constData(), got, toPath);
    offset += got;
    left -= got;
  }
}

void syncFd(int fd, const QString& path) {
  if (::fdatasync(fd) != 0) fail("Cannot flush", path, errno);
}

// One buffer for the whole file: what the scanner has not taken yet moves to its front and
// the next block is read behind it, so memory stays at one block however large the file.
AdtsStreamLayout scanStream(int fd, qint64 size, int fallbackSampleRate, qsizetype blockBytes,
                            const QString& path) {
  AdtsResyncScanner scanner(fallbackSampleRate);
  // With the default block of 1048576 bytes this is 1048576 + 65536 = 1114112, so a full block
  // still fits behind up to two lookaheads of bytes the scanner has not taken.
  const qsizetype capacity = blockBytes + 2 * AdtsResyncScanner::kLookahead;
  std::vector<char> buffer(static_cast<size_t>(capacity));
  qsizetype held = 0;
  // Stream offset of the buffer's first byte. At the top of each round windowOffset + held equals
  // readUpTo, so the next read continues exactly where the held bytes end.
  qint64 windowOffset = 0;
  qint64 readUpTo = 0;
  for (;;) {
    // The size was taken once after opening, so bytes appended to the file during the scan are not
    // read.
    const qint64 want = std::min<qint64>({blockBytes, size - readUpTo, capacity - held});
    qint64 filled = 0;
    while (filled < want) {
      const ssize_t got = ::pread(fd, buffer.data() + held + filled,
                                  static_cast<size_t>(want - filled), readUpTo + filled);
      if (got < 0) {
        if (errno == EINTR) continue;
        fail("Cannot read", path, errno);
      }
      if (got == 0) break;
      filled += got;
    }
    held += filled;
    readUpTo += filled;
    // A short read counts as the end too, so a file that shrank is judged by the bytes still
    // there. An empty file is at its end in the first round and gives the scanner an empty window.
    const bool atEnd = readUpTo >= size || filled < want;
    const qsizetype done = scanner.feed(QByteArrayView(buffer.data(), held), windowOffset, atEnd);
    if (atEnd) break;
    if (done == 0 && held == capacity)
      fail("Cannot scan", path, EOVERFLOW);  // never: held < lookahead
    // The kept bytes may overlap their new place, which memcpy does not allow.
    std::memmove(buffer.data(), buffer.data() + done, static_cast<size_t>(held - done));
    held -= done;
    windowOffset += done;
  }
  return scanner.layout();
}

class FolderRepair {
public:
  // The folder descriptor is borrowed and must stay open as long as this object is used. Block
  // sizes below 4096 are raised to 4096.
  FolderRepair(QString directory, int dirFd, int fallbackSampleRate, qsizetype blockBytes)
      : m_directory(std::move(directory)),
        m_dirFd(dirFd),
        m_fallbackSampleRate(fallbackSampleRate),
        m_blockBytes(std::max<qsizetype>(blockBytes, 4096)),
        m_copyBuffer(static_cast<qsizetype>(1) << 16, Qt::Uninitialized) {}

  // The repaired chunk, or nothing when the file holds no frame.
  std::optional<RepairedChunkFile> repairFile(const QString& name, qint64 index, bool isPart) {
    const QString path = pathOf(name);
    struct stat st {};
    // Looks at the entry itself, not at what a link leads to, and before any open, because opening
    // a FIFO can block.
    if (::fstatat(m_dirFd, nativeName(name).constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) return std::nullopt;  // gone since the listing
      fail("Cannot inspect", path, errno);
    }
    if (!S_ISREG(st.st_mode)) throw SkippedEntry{describe(st.st_mode)};
    if (st.st_size > ChunkFolderRepairer::kMaxChunkFileBytes) {
      throw SkippedEntry{QStringLiteral("%1 bytes, far more than any chunk").arg(st.st_size)};
    }
    UniqueFd file;
    try {
      file = paths::openRegularFileAt(m_dirFd, name, path, O_RDONLY);
    } catch (const FileSystemException& error) {
      // Swapped for a link or a FIFO between the look and the open.
      throw SkippedEntry{error.toString()};
    }
    // Taken again from the open descriptor, since the name may have come to stand for another file
    // after the first look; the scan length must belong to the file being read.
    if (::fstat(file.get(), &st) != 0) fail("Cannot inspect", path, errno);
    const AdtsStreamLayout layout =
        scanStream(file.get(), st.st_size, m_fallbackSampleRate, m_blockBytes, path);

    // Index 7 of a part file gives chunk_0007.aac; a sealed file keeps the name it has.
    const QString target =
        isPart ? QStringLiteral("chunk_%1.aac").arg(index, 4, 10, QLatin1Char('0')) : name;
    const QString quarantine = target + QStringLiteral(".quarantine");

    if (layout.frameCount == 0) {
      if (!isPart) return std::nullopt;  // a sealed file without audio stays as it is
      if (layout.unparsed.isEmpty()) {
        // Empty, or a single frame the crash cut off: nothing to keep.
        if (::unlinkat(m_dirFd, nativeName(name).constData(), 0) != 0)
          fail("Cannot delete", path, errno);
      } else {
        moveAside(name, quarantine, file.get(), st.st_size);
      }
      // Makes the deletion or the move itself survive a power loss.
      syncFolder();
      return std::nullopt;
    }

    if (layout.isIntact()) {
      // An intact file is one run from offset 0, so cutting it at frameBytes drops just the
      // unfinished frame. The cut comes before the rename, so the part file gets its sealed name
      // only once it ends on a whole frame.
      if (layout.partialTail.length > 0) truncateTo(name, layout.frameBytes);
      (void)::fchmod(file.get(), paths::kPrivateFileMode);
      if (isPart) renameIn(name, target);
    } else {
      qCWarning(lcRepair).noquote()
          << "Chunk" << path << "is damaged:" << layout.frameCount << "frames kept,"
          << unparsedBytes(layout) << "bytes moved to" << pathOf(quarantine);
      rewrite(name, file.get(), layout, target, quarantine);
      // The part file goes only after the rewritten target is in place. A sealed file needs no
      // delete, because the rename in rewrite has already replaced it.
      if (isPart && ::unlinkat(m_dirFd, nativeName(name).constData(), 0) != 0) {
        fail("Cannot delete", path, errno);
      }
    }
    syncFolder();
    return RepairedChunkFile{index, pathOf(target), layout.durationMs, layout.frameBytes,
                             layout.frameCount};
  }

private:
  [[nodiscard]] QString pathOf(const QString& name) const {
    return m_directory + QLatin1Char('/') + name;
  }

  static QString describe(mode_t mode) {
    if (S_ISLNK(mode)) return QStringLiteral("a symbolic link");
    if (S_ISDIR(mode)) return QStringLiteral("a directory");
    if (S_ISFIFO(mode)) return QStringLiteral("a FIFO");
    if (S_ISCHR(mode) || S_ISBLK(mode)) return QStringLiteral("a device");
    return QStringLiteral("not a regular file");
  }

  static qint64 unparsedBytes(const AdtsStreamLayout& layout) {
    qint64 total = 0;
    for (const ByteSpan& span : layout.unparsed) total += span.length;
    return total;
  }

  // Creates the file if needed and refuses a link in its place. O_NONBLOCK keeps the open from
  // waiting on a FIFO without a reader, and the type check after it turns away whatever else is
  // not a regular file. The caller adds O_APPEND or O_TRUNC.
  UniqueFd openForWriting(const QString& name, int flags) {
    const QString path = pathOf(name);
    const int fd = ::openat(m_dirFd, nativeName(name).constData(),
                            O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | flags,
                            paths::kPrivateFileMode);
    if (fd < 0) {
      if (errno == ELOOP) throw SkippedEntry{path + QStringLiteral(" is a symbolic link")};
      fail("Cannot open", path, errno);
    }
    // Ownership is taken before the checks, so a throw below still closes the descriptor.
    UniqueFd owned(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0) fail("Cannot inspect", path, errno);
    if (!S_ISREG(st.st_mode))
      throw SkippedEntry{path + QStringLiteral(" is ") + describe(st.st_mode)};
    return owned;
  }

  // Appends, so bytes set aside by an earlier run stay. The flush comes before the caller removes
  // or replaces the source; a crash in between makes the next run append the same bytes again,
  // which duplicates them but loses none.
  void appendToQuarantine(int from, const QString& fromName, const QList<ByteSpan>& spans,
                          const QString& quarantine) {
    UniqueFd out = openForWriting(quarantine, O_APPEND);
    for (const ByteSpan& span : spans) {
      copySpan(from, span, out.get(), m_copyBuffer, pathOf(fromName), pathOf(quarantine));
    }
    syncFd(out.get(), pathOf(quarantine));
  }

  // The whole file is unreadable as ADTS: it goes aside as it is.
  void moveAside(const QString& name, const QString& quarantine, int fd, qint64 size) {
    qCWarning(lcRepair).noquote() << "Chunk" << pathOf(name) << "holds no ADTS frame; moved to"
                                  << pathOf(quarantine);
    // RENAME_NOREPLACE fails with EEXIST instead of overwriting an earlier quarantine file; in
    // that case the content is appended to it and the source deleted afterwards.
    if (::renameat2(m_dirFd, nativeName(name).constData(), m_dirFd,
                    nativeName(quarantine).constData(), RENAME_NOREPLACE) == 0) {
      (void)::fchmod(fd, paths::kPrivateFileMode);
      return;
    }
    if (errno != EEXIST) fail("Cannot rename", pathOf(name), errno);
    appendToQuarantine(fd, name, {ByteSpan{0, size}}, quarantine);
    if (::unlinkat(m_dirFd, nativeName(name).constData(), 0) != 0) {
      fail("Cannot delete", pathOf(name), errno);
    }
  }

  // The frames into a fresh file that replaces the target; the rest into the quarantine
  // first, so no byte is gone before it is somewhere else.
  void rewrite(const QString& name, int from, const AdtsStreamLayout& layout, const QString& target,
               const QString& quarantine) {
    appendToQuarantine(from, name, layout.unparsed, quarantine);
    const QString scratch = target + QStringLiteral(".recovering");
    {
      // O_TRUNC empties a scratch file that an interrupted earlier run may have left.
      UniqueFd out = openForWriting(scratch, O_TRUNC);
      for (const ByteSpan& run : layout.frameRuns) {
        copySpan(from, run, out.get(), m_copyBuffer, pathOf(name), pathOf(scratch));
      }
      syncFd(out.get(), pathOf(scratch));
      // Closed by hand because a late write error can surface here, and it must stop the rename
      // below.
      if (::close(out.release()) != 0) fail("Cannot close", pathOf(scratch), errno);
    }
    // The rename replaces the target in one step, so its name leads to the old content or the
    // complete new one, not to a half-written file. The open source descriptor still reads the old
    // content.
    renameIn(scratch, target);
  }

  void truncateTo(const QString& name, qint64 length) {
    // A second descriptor is needed because the one used for scanning is read-only, and ftruncate
    // needs write access.
    UniqueFd out = paths::openRegularFileAt(m_dirFd, name, pathOf(name), O_WRONLY);
    if (::ftruncate(out.get(), static_cast<off_t>(length)) != 0) {
      fail("Cannot truncate", pathOf(name), errno);
    }
    syncFd(out.get(), pathOf(name));
  }

  void renameIn(const QString& from, const QString& to) {
    if (from == to) return;
    if (::renameat(m_dirFd, nativeName(from).constData(), m_dirFd, nativeName(to).constData()) !=
        0) {
      fail("Cannot rename", pathOf(from), errno);
    }
  }

  void syncFolder() {
    if (::fsync(m_dirFd) != 0) fail("Cannot flush", m_directory, errno);
  }

  QString m_directory;
  int m_dirFd;
  int m_fallbackSampleRate;
  qsizetype m_blockBytes;
  QByteArray m_copyBuffer;
};

QStringList listNames(int dirFd, const QString& directory) {
  // closedir also closes the descriptor given to fdopendir, so it gets a duplicate and the
  // caller's stays open. The two share one read position, hence the rewind before reading.
  const int listing = ::dup(dirFd);
  if (listing < 0) fail("Cannot list", directory, errno);
  DIR* dir = ::fdopendir(listing);
  if (dir == nullptr) {
    // Saved first, because close may change errno.
    const int error = errno;
    ::close(listing);
    fail("Cannot list", directory, error);
  }
  ::rewinddir(dir);
  QStringList names;
  // readdir returns null both at the end and on an error, and only errno tells them apart, so it
  // must be zero before each call.
  errno = 0;
  while (const dirent* entry = ::readdir(dir)) {
    const char* name = entry->d_name;
    if (std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0) {
      names.append(QFile::decodeName(name));
    }
    errno = 0;
  }
  const int error = errno;
  ::closedir(dir);
  if (error != 0) fail("Cannot list", directory, error);
  // Text order, independent of the file system: chunk_0003.aac comes before chunk_0003.aac.part,
  // and chunk_10000.aac before chunk_9999.aac.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

ChunkFolderRepair ChunkFolderRepairer::repair(const QString& directory, std::set<qint64> committed,
                                              int fallbackSampleRate, qsizetype readBlockBytes) {
  ChunkFolderRepair result;
  const int fd = ::open(QFile::encodeName(directory).constData(),
                        O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) {
      result.folder = ChunkFolderRepair::Folder::missing;
      return result;
    }
    // O_NOFOLLOW and O_DIRECTORY make a link or a plain file at this path fail with one of these
    // codes; that is reported as a folder state, not thrown.
    if (errno == ELOOP || errno == ENOTDIR) {
      qCWarning(lcRepair).noquote()
          << "Session folder" << directory << "is not a folder of its own; not scanned";
      result.folder = ChunkFolderRepair::Folder::notAFolder;
      return result;
    }
    fail("Cannot list", directory, errno);
  }
  const UniqueFd dirFd(fd);
  struct stat st {};
  // A folder of mode 0755 gives 0755 & 077 = 055 and is tightened. The result is ignored, so a
  // refused change does not stop the repair.
  if (::fstat(fd, &st) == 0 && (st.st_mode & 077) != 0 && st.st_uid == ::geteuid()) {
    (void)::fchmod(fd, paths::kPrivateDirMode);
  }

  // A copy per call: the pattern is then never shared between threads.
  const QRegularExpression pattern(RecordingRecoveryService::_chunkIndexPattern.pattern());
  FolderRepair repair(directory, fd, fallbackSampleRate, readBlockBytes);
  for (const QString& name : listNames(fd, directory)) {
    const QRegularExpressionMatch match = pattern.match(name);
    if (!match.hasMatch()) continue;
    bool ok = false;
    const qint64 index = match.captured(1).toLongLong(&ok);
    // The digits matched but do not fit in 64 bits.
    if (!ok) continue;
    const bool isPart = name.endsWith(QStringLiteral(".aac.part"));
    if (!isPart && committed.count(index) > 0) continue;
    try {
      std::optional<RepairedChunkFile> chunk = repair.repairFile(name, index, isPart);
      if (!chunk) continue;
      // The set is this call's own copy. Adding the index makes a later sealed name with the same
      // index be skipped instead of reported twice.
      committed.insert(index);
      result.chunks.append(std::move(*chunk));
    } catch (const SkippedEntry& skipped) {
      qCWarning(lcRepair).noquote()
          << "Skipping" << directory + QLatin1Char('/') + name << "-" << skipped.reason;
    } catch (...) {
      qCWarning(lcRepair).noquote() << "Could not repair" << directory + QLatin1Char('/') + name
                                    << "-" << errorText(std::current_exception());
      // Entries that were merely skipped do not get here, so a failure means that a repair was
      // tried and broke off.
      if (!result.failure) result.failure = std::current_exception();
    }
  }
  return result;
}

}  // namespace kivo
