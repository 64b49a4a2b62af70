#pragma once

#include <optional>
#include <string>

namespace kivo::devserver {

struct ClaimCommand {
  std::string uri;        // the pairing URI the desktop shows
  std::string workspace;  // the workspace the desktop session will belong to
  std::string server;     // base URL, e.g. http://127.0.0.1:8787
  // Where the phone's session comes from: minted for the dev user from this data folder (the
  // running server's), or an access token the caller already has.
  std::optional<std::string> dataDir;
  std::optional<std::string> accessToken;
};

// Plays the signed-in phone: reads the URI, fetches the session's public details, claims it.
// Prints {"session":…, "claim":…} on success and returns 0; on a refused request prints the
// server's error body and returns 1; 2 for a malformed URI or missing phone session.
[[nodiscard]] int runClaimCommand(const ClaimCommand& command);

}  // namespace kivo::devserver
