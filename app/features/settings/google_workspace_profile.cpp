#include "features/settings/google_workspace_profile.h"

namespace kivo {

GoogleWorkspaceProfile GoogleWorkspaceProfile::forWorkspace(const QString& workspaceId) {
  if (workspaceId == QLatin1String("ws_personal")) {
    return {QStringLiteral("personal@zivera.id"), QStringLiteral("gdrive_personal_zivera")};
  }
  if (workspaceId == QLatin1String("ws_office") || workspaceId == QLatin1String("ws_palomir")) {
    return {QStringLiteral("workspace@palomir.id"), QStringLiteral("gdrive_palomir_zivera")};
  }
  if (workspaceId == QLatin1String("ws_orv") || workspaceId == QLatin1String("ws_orvelle")) {
    return {QStringLiteral("workspace@orvelle.id"), QStringLiteral("gdrive_orvelle_zivera")};
  }
  return {QStringLiteral("user+") + workspaceId + QStringLiteral("@zivera.id"),
          QStringLiteral("gdrive_") + workspaceId + QStringLiteral("_zivera")};
}

}  // namespace kivo
