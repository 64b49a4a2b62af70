#pragma once

#include <QString>

namespace kivo {

// The open part file of a recording: a plain POSIX descriptor, so a flush really is
// fdatasync and nothing sits in a user-space buffer when the process dies. Every failure
// throws FileSystemException naming the path and the system's reason.
class PartFile final {
public:
  PartFile() = default;
  ~PartFile();
  PartFile(const PartFile&) = delete;
  PartFile& operator=(const PartFile&) = delete;
  PartFile(PartFile&& other) noexcept;
  PartFile& operator=(PartFile&& other) noexcept;

  // Creates or truncates `path` for writing.
  void open(const QString& path);
  [[nodiscard]] bool isOpen() const { return m_fd >= 0; }
  [[nodiscard]] const QString& path() const { return m_path; }

  // Writes every byte (retrying short writes and interrupted calls).
  void write(const char* data, qint64 size);
  // Forces the written bytes to the disk.
  void sync();
  // Closes the descriptor; a failing close is reported (it can carry a deferred write error).
  void close();

private:
  int m_fd = -1;
  QString m_path;
};

namespace fs_durable {

// Makes a directory entry change (a created or renamed file) survive a power loss.
void syncDirectory(const QString& directory);
// rename(2): atomic within one directory, replacing an existing target.
void renameReplacing(const QString& from, const QString& to);
// Cuts the file to `length` bytes and forces the change to the disk.
void truncateFile(const QString& path, qint64 length);

}  // namespace fs_durable

}  // namespace kivo
