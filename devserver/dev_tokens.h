#pragma once

#include <string>
#include <string_view>

namespace kivo::devserver {

// A fresh opaque bearer token: 32 bytes from the system CSPRNG, base64url without padding.
[[nodiscard]] std::string newOpaqueToken();

// Lower-case hex SHA-256 of the text; tokens are stored and looked up only in this form, so
// a copy of the database does not hand out live sessions.
[[nodiscard]] std::string sha256Hex(std::string_view text);

// Equality that takes the same time wherever the first difference is.
[[nodiscard]] bool constantTimeEquals(std::string_view a, std::string_view b);

// The PKCE S256 challenge of a verifier: base64url(SHA-256(verifier)) without padding.
[[nodiscard]] std::string pkceS256Challenge(std::string_view verifier);

// base64url without padding (RFC 4648 section 5).
[[nodiscard]] std::string base64UrlEncode(std::string_view bytes);

}  // namespace kivo::devserver
