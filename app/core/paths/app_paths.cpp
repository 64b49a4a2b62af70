#include "core/paths/app_paths.h"

#include "core/errors/kivo_error.h"

#include <QDir>
#include <QStandardPaths>

namespace kivo::paths {

QString appDataDir() {
  QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
  if (base.isEmpty()) base = QDir::homePath() + QStringLiteral("/.local/share");
  return base + QStringLiteral("/kivo-ai");
}

QString ensureAppDataDir() {
  const QString dir = appDataDir();
  if (!QDir().mkpath(dir)) {
    throw StateError(QStringLiteral("Cannot create the application data directory %1").arg(dir));
  }
  return dir;
}

}  // namespace kivo::paths
