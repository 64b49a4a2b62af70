#pragma once

#include <QString>

namespace kivo {

// The stored session. Holds bearer secrets: never log or print a value of this type.
struct AuthCredentials {
  QString accessToken;
  QString refreshToken;
  // The workspace the session was issued for; may be empty.
  QString workspaceId;

  friend bool operator==(const AuthCredentials&, const AuthCredentials&) = default;
};

}  // namespace kivo
