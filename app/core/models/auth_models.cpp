/*
 * Turns a session answer into credentials to store, using the stored workspace id when the
 * answer's own is empty.
 */
#include "core/models/auth_models.h"

namespace kivo {

AuthCredentials credentialsFromSession(const AuthSessionResponse& session,
                                       const QString& storedWorkspaceId) {
  return AuthCredentials{session.accessToken, session.refreshToken,
                         session.workspaceId.isEmpty() ? storedWorkspaceId : session.workspaceId};
}

}  // namespace kivo
