#pragma once

#include "core/auth/auth_credentials.h"
#include "core/models/auth_session_response.h"

#include <QString>

namespace kivo {

// The credentials to store for a session the server issued. An answer that names no
// workspace keeps `storedWorkspaceId`: a refresh must not detach the session from the
// workspace it was paired for.
[[nodiscard]] AuthCredentials credentialsFromSession(const AuthSessionResponse& session,
                                                     const QString& storedWorkspaceId);

}  // namespace kivo
