/*
 * Derives the data and audio folder paths and creates the folders on request. The ensure functions
 * start from appDataDir() and turn a FileSystemException into a StateError that names the folder;
 * the other two functions create nothing.
 */
#include "core/paths/app_paths.h"

#include "core/errors/kivo_error.h"
#include "core/paths/private_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace kivo::paths {

QString appDataDir() {
  QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
  if (base.isEmpty()) base = QDir::homePath() + QStringLiteral("/.local/share");
  return base + QStringLiteral("/kivo-ai");
}

QString ensureAppDataDir() {
  const QString dir = appDataDir();
  try {
    ensurePrivateDirectory(dir);
  } catch (const FileSystemException& error) {
    throw StateError(QStringLiteral("Cannot create the application data directory %1 (%2)")
                         .arg(dir, error.toString()));
  }
  return dir;
}

QString ensureAudioDir() {
  const QString dir = ensureAppDataDir() + QStringLiteral("/audio");
  try {
    ensurePrivateDirectory(dir);
  } catch (const FileSystemException& error) {
    throw StateError(
        QStringLiteral("Cannot create the audio directory %1 (%2)").arg(dir, error.toString()));
  }
  return dir;
}

// Compares the direct parent as text, without resolving links. With the audio folder at /d/audio,
// /d/audio/a.wav passes, while /d/audio/sub/a.wav and /d/audio/../a.wav do not. An empty path
// gives false.
bool isInAudioDir(const QString& path) {
  const QString dir = QFileInfo(appDataDir() + QStringLiteral("/audio")).absoluteFilePath();
  const QString parent = QFileInfo(path).absolutePath();
  return !path.isEmpty() && QDir::cleanPath(parent) == QDir::cleanPath(dir);
}

}  // namespace kivo::paths
