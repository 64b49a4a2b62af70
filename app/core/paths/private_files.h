#pragma once

#include <QString>

class QFile;

namespace kivo {

// An owned POSIX descriptor, closed when it goes away.
class UniqueFd final {
public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : m_fd(fd) {}
  ~UniqueFd();
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  UniqueFd(UniqueFd&& other) noexcept;
  UniqueFd& operator=(UniqueFd&& other) noexcept;

  [[nodiscard]] int get() const { return m_fd; }
  [[nodiscard]] bool isValid() const { return m_fd >= 0; }
  // Gives the descriptor up without closing it.
  [[nodiscard]] int release();

private:
  int m_fd = -1;
};

namespace paths {

// The folders and files of the data directory are the user's alone: folders 0700, files 0600.
inline constexpr unsigned kPrivateDirMode = 0700;
inline constexpr unsigned kPrivateFileMode = 0600;

// Creates `path` (with missing parents) and leaves it 0700; a folder found with wider rights
// is narrowed. Throws FileSystemException when it cannot be created, or when `path` is a
// symbolic link or not a folder.
void ensurePrivateDirectory(const QString& path);

// Narrows an existing regular file (never a link) to 0600 when others may read it. A missing
// file is fine; true when the file is there and private afterwards.
bool tightenPrivateFile(const QString& path);

// Creates `path` empty and 0600 when it does not exist, narrows it when it does. Throws
// FileSystemException for a symbolic link or anything but a regular file.
void ensurePrivateFile(const QString& path);

// Opens `path` (or `name` under the folder `dirFd`) for reading only when it is a regular file:
// a symbolic link is refused without being followed and a FIFO or device without waiting on
// it. Throws FileSystemException naming the path otherwise.
[[nodiscard]] UniqueFd openRegularFileForReading(const QString& path);
[[nodiscard]] UniqueFd openRegularFileAt(int dirFd, const QString& name, const QString& shownPath,
                                         int flags);

// openRegularFileForReading, handed to `file` (which keeps its name for messages).
void openRegularFile(QFile& file);

}  // namespace paths

}  // namespace kivo
