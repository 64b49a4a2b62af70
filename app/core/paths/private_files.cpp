/*
 * Keeps files and folders private to their owner and opens only regular files, using POSIX calls
 * because each step depends on exact flags and errno values. The file openers open first and then
 * check the descriptor with fstat, so the check and the use concern the same file even if the path
 * is replaced meanwhile. UniqueFd holds the descriptor through those checks, so a throw closes it.
 * Failures become a FileSystemException with the path and the system's reason, except in
 * tightenPrivateFile, which answers false.
 */
#include "core/paths/private_files.h"

#include "core/errors/kivo_error.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kivo {

UniqueFd::~UniqueFd() {
  if (m_fd >= 0) ::close(m_fd);
}

// The source is left at -1, so the descriptor has one owner and is closed once.
UniqueFd::UniqueFd(UniqueFd&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  // Without this check, self-assignment would close the descriptor and then keep its stale number.
  if (this != &other) {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = std::exchange(other.m_fd, -1);
  }
  return *this;
}

int UniqueFd::release() {
  return std::exchange(m_fd, -1);
}

namespace paths {

namespace {

QString systemReason(int error) {
  return QString::fromLocal8Bit(std::strerror(error));
}

// The error number comes in as an argument, so later calls that change errno cannot alter the
// reason reported.
[[noreturn]] void fail(const char* action, const QString& path, int error) {
  throw FileSystemException(QString::fromLatin1(action), path, systemReason(error));
}

// Only the file type bits of `mode` matter here; callers that got ELOOP from open have no stat
// result and pass plain S_IFLNK.
[[noreturn]] void notRegular(const QString& path, mode_t mode) {
  const char* what = S_ISLNK(mode)                    ? "a symbolic link"
                     : S_ISDIR(mode)                  ? "a directory"
                     : S_ISFIFO(mode)                 ? "a FIFO"
                     : S_ISCHR(mode) || S_ISBLK(mode) ? "a device"
                     : S_ISSOCK(mode)                 ? "a socket"
                                                      : "not a regular file";
  throw FileSystemException(QStringLiteral("Refusing to open"), path,
                            QStringLiteral("it is %1").arg(QLatin1String(what)));
}

// True when `mode` grants a bit that `wanted` lacks, setuid, setgid and sticky included. For 0755
// against 0700 the rest is 0055, so true; 0500 against 0700 leaves 0, so stricter rights are left
// alone.
bool looserThan(mode_t mode, unsigned wanted) {
  return (mode & 07777 & ~wanted) != 0;
}

// Creates `path` and whichever of its parents are missing, each 0700; folders that exist
// already (the user's own, such as ~/.local/share) are left as they are.
void makeMissingDirectories(const QString& path) {
  const QByteArray native = QFile::encodeName(path);
  struct stat st {};
  if (::stat(native.constData(), &st) == 0) return;
  const QString parent = QDir::cleanPath(path + QStringLiteral("/.."));
  // Recurses up to the first ancestor that exists, then creates folders on the way back down. The
  // root is its own parent, which ends the recursion.
  if (parent != path) makeMissingDirectories(parent);
  // EEXIST is accepted because another process may create the folder between the stat and this
  // call.
  if (::mkdir(native.constData(), kPrivateDirMode) != 0 && errno != EEXIST) {
    fail("Cannot create", path, errno);
  }
}

}  // namespace

void ensurePrivateDirectory(const QString& path) {
  const QByteArray native = QFile::encodeName(path);
  struct stat st {};
  // lstat describes a link itself, so a link whose target is missing does not count as absent: it
  // skips creation and fails at the stat below.
  if (::lstat(native.constData(), &st) != 0) {
    if (errno != ENOENT) fail("Cannot inspect", path, errno);
    makeMissingDirectories(path);
    if (::lstat(native.constData(), &st) != 0) fail("Cannot inspect", path, errno);
  }
  if (S_ISLNK(st.st_mode)) {
    // A data folder reached through a link of the user's own making is theirs to keep; only
    // the rights of what it points at are narrowed.
    if (::stat(native.constData(), &st) != 0) fail("Cannot inspect", path, errno);
  }
  if (!S_ISDIR(st.st_mode)) fail("Cannot create", path, ENOTDIR);
  // Only the owner's folder is narrowed; one that belongs to another user is accepted with the
  // rights it has.
  if (looserThan(st.st_mode, kPrivateDirMode) && st.st_uid == ::geteuid()) {
    if (::chmod(native.constData(), kPrivateDirMode) != 0) fail("Cannot protect", path, errno);
  }
}

bool tightenPrivateFile(const QString& path) {
  const QByteArray native = QFile::encodeName(path);
  struct stat st {};
  // A missing path, a link and a non-regular file all give false, with nothing changed.
  if (::lstat(native.constData(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (looserThan(st.st_mode, kPrivateFileMode) && st.st_uid == ::geteuid()) {
    return ::chmod(native.constData(), kPrivateFileMode) == 0;
  }
  return true;
}

void ensurePrivateFile(const QString& path) {
  const QByteArray native = QFile::encodeName(path);
  // Neither O_EXCL nor O_TRUNC is set, so an existing file opens with its content intact.
  // O_NOFOLLOW makes a link in the last path component fail with ELOOP, and the mode applies only
  // to a newly created file.
  const int fd = ::open(native.constData(),
                        O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, kPrivateFileMode);
  if (fd < 0) {
    if (errno == ELOOP) notRegular(path, S_IFLNK);
    fail("Cannot create", path, errno);
  }
  UniqueFd owned(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) fail("Cannot inspect", path, errno);
  if (!S_ISREG(st.st_mode)) notRegular(path, st.st_mode);
  // fchmod works on the open descriptor, so the rights change on the file just checked, whatever
  // the path names by now.
  if (looserThan(st.st_mode, kPrivateFileMode) && st.st_uid == ::geteuid() &&
      ::fchmod(fd, kPrivateFileMode) != 0) {
    fail("Cannot protect", path, errno);
  }
}

// A relative `name` is resolved under `dirFd`, and `shownPath` serves only the messages. `flags`
// must not include O_CREAT, since no mode is passed to openat.
UniqueFd openRegularFileAt(int dirFd, const QString& name, const QString& shownPath, int flags) {
  const QByteArray native = QFile::encodeName(name);
  // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer forever.
  const int fd = ::openat(dirFd, native.constData(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ELOOP) notRegular(shownPath, S_IFLNK);
    fail((flags & O_ACCMODE) == O_RDONLY ? "Cannot read" : "Cannot open", shownPath, errno);
  }
  UniqueFd owned(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) fail("Cannot inspect", shownPath, errno);
  if (!S_ISREG(st.st_mode)) notRegular(shownPath, st.st_mode);
  // O_NONBLOCK was needed only for the open itself; it is removed here while the other status
  // flags are kept.
  const int status = ::fcntl(fd, F_GETFL);
  if (status < 0 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) {
    fail("Cannot open", shownPath, errno);
  }
  return owned;
}

UniqueFd openRegularFileForReading(const QString& path) {
  return openRegularFileAt(AT_FDCWD, path, path, O_RDONLY);
}

void openRegularFile(QFile& file) {
  UniqueFd fd = openRegularFileForReading(file.fileName());
  // AutoCloseHandle makes `file` close the descriptor once this succeeds. If it fails, `fd` still
  // owns the descriptor and closes it during the throw; releasing after success prevents a double
  // close.
  if (!file.open(fd.get(), QIODevice::ReadOnly | QIODevice::Unbuffered,
                 QFileDevice::AutoCloseHandle)) {
    throw FileSystemException(QStringLiteral("Cannot read"), file.fileName(), file.errorString());
  }
  (void)fd.release();
}

}  // namespace paths

}  // namespace kivo
