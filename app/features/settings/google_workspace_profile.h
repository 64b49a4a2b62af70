#pragma once

#include <QString>

namespace kivo {

// What a workspace is meant to connect to before the server says otherwise: the Google
// account the card names as the target and the Drive folder exports go to by default.
struct GoogleWorkspaceProfile {
  QString accountEmail;
  QString driveFolderId;

  // The built-in workspaces have fixed accounts; any other workspace W gets "user+W" at the
  // product's mail domain and the folder "gdrive_W_zivera".
  [[nodiscard]] static GoogleWorkspaceProfile forWorkspace(const QString& workspaceId);
};

}  // namespace kivo
