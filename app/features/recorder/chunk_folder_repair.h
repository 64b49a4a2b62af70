#pragma once

#include <QList>
#include <QString>

#include <exception>
#include <set>

namespace kivo {

// A chunk file made whole and ready for its row.
struct RepairedChunkFile {
  qint64 index = 0;
  QString path;
  qint64 durationMs = 0;
  qint64 byteLength = 0;
  qint64 frameCount = 0;
};

struct ChunkFolderRepair {
  enum class Folder { present, missing, notAFolder };
  Folder folder = Folder::present;
  // In the order they were repaired (sorted by name).
  QList<RepairedChunkFile> chunks;
  // The first file that could not be repaired; the others were still handled.
  std::exception_ptr failure;
};

// The file work of recovery, for a worker thread: it touches files only, never the store.
//
// Every chunk file of the session folder that has no row yet (part files always) is scanned
// with the resynchronising ADTS scanner and left holding whole valid frames only: a cut last
// frame is dropped, and bytes that are not ADTS are moved into "<chunk>.aac.quarantine" next
// to it (0600), never thrown away. A part file becomes chunk_NNNN.aac. A part file that holds
// nothing (or only a cut frame) is deleted; a sealed file without any frame is left alone.
//
// Only regular files are opened, and never through a link; links, FIFOs, devices, folders
// named like chunks and files far larger than any chunk are skipped and logged. One bad entry
// does not stop the others. Files are read in bounded pieces.
class ChunkFolderRepairer final {
public:
  ChunkFolderRepairer() = delete;

  // No chunk the recorder writes comes near this (30 s of AAC is a few hundred kB).
  static constexpr qint64 kMaxChunkFileBytes = 64ll * 1024 * 1024;

  [[nodiscard]] static ChunkFolderRepair repair(const QString& directory,
                                                std::set<qint64> committed, int fallbackSampleRate,
                                                qsizetype readBlockBytes = 1 << 20);
};

}  // namespace kivo
