/*
 * Writes a recording's output through raw POSIX calls, and flushes directories, renames and
 * truncates by path. m_fd alone says whether a file is open: with -1, write throws while sync and
 * close do nothing. Callers open, write, sync when the bytes must reach the disk, then close. The
 * destructor also closes but drops the result, so only an explicit close reports a late error.
 */
#include "features/recorder/part_file.h"

#include "core/errors/kivo_error.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kivo {

namespace {

QString systemReason(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

[[noreturn]] void fail(const char* action, const QString& path, int error) {
  throw FileSystemException(QString::fromLatin1(action), path, systemReason(error));
}

}  // namespace

PartFile::~PartFile() {
  if (m_fd >= 0) ::close(m_fd);
}

PartFile::PartFile(PartFile&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1)), m_path(std::move(other.m_path)) {
  other.m_path.clear();
}

PartFile& PartFile::operator=(PartFile&& other) noexcept {
  if (this != &other) {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = std::exchange(other.m_fd, -1);
    m_path = std::move(other.m_path);
    other.m_path.clear();
  }
  return *this;
}

void PartFile::open(const QString& path) {
  if (m_fd >= 0) close();
  const QByteArray native = QFile::encodeName(path);
  // Never through a link, never anything but a regular file, and the user's alone.
  const int fd = ::open(native.constData(),
                        O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  if (fd < 0) fail("Cannot open", path, errno);
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    const int error = S_ISREG(st.st_mode) ? errno : EINVAL;
    ::close(fd);
    fail("Cannot open", path, error);
  }
  // The mode given to open applies only to a file it creates. An existing one keeps its own, such
  // as 0644, and is narrowed here; a failure to do so is ignored.
  if ((st.st_mode & 077) != 0) (void)::fchmod(fd, 0600);
  // Set only after the checks, so a throw above leaves the object closed.
  m_fd = fd;
  m_path = path;
}

void PartFile::write(const char* data, qint64 size) {
  if (m_fd < 0) throw StateError(QStringLiteral("Part file is not open."));
  while (size > 0) {
    const ssize_t written = ::write(m_fd, data, static_cast<size_t>(size));
    if (written < 0) {
      if (errno == EINTR) continue;
      fail("Cannot write", m_path, errno);
    }
    data += written;
    size -= written;
  }
}

void PartFile::sync() {
  if (m_fd < 0) return;
  if (::fdatasync(m_fd) != 0) fail("Cannot flush", m_path, errno);
}

void PartFile::close() {
  if (m_fd < 0) return;
  const int fd = m_fd;
  // Cleared before the result is checked: Linux releases the descriptor even when close reports an
  // error, and a second close could hit another file that has since been given the same number.
  m_fd = -1;
  if (::close(fd) != 0) fail("Cannot close", m_path, errno);
}

namespace fs_durable {

void syncDirectory(const QString& directory) {
  const QByteArray native = QFile::encodeName(directory);
  const int fd = ::open(native.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) fail("Cannot open", directory, errno);
  const int rc = ::fsync(fd);
  // Saved first, since the close below may overwrite errno.
  const int error = errno;
  ::close(fd);
  if (rc != 0) fail("Cannot flush", directory, error);
}

void renameReplacing(const QString& from, const QString& to) {
  if (::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0) {
    fail("Cannot rename", from, errno);
  }
}

// Without O_CREAT a missing file is an error, not a new empty one. A length beyond the current end
// extends the file with zeros.
void truncateFile(const QString& path, qint64 length) {
  const QByteArray native = QFile::encodeName(path);
  const int fd = ::open(native.constData(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) fail("Cannot open", path, errno);
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    fail("Cannot truncate", path, EINVAL);
  }
  if (::ftruncate(fd, static_cast<off_t>(length)) != 0 || ::fdatasync(fd) != 0) {
    const int error = errno;
    ::close(fd);
    fail("Cannot truncate", path, error);
  }
  if (::close(fd) != 0) fail("Cannot close", path, errno);
}

}  // namespace fs_durable

}  // namespace kivo
