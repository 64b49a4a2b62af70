#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

struct sqlite3;

namespace kivo::devserver {

// One consent the desktop asked for: where its answer goes and what the code must prove.
struct GoogleConsentFlow {
  std::string id;
  std::string userId;
  std::string workspaceId;
  std::string redirectUri;
  std::string codeChallenge;
  std::string state;
  std::vector<std::string> scopes;
  // "pending" until the dev user answered the consent page, then "allowed" or "denied".
  std::string decision;
  std::int64_t expiresAtMs = 0;
};

struct NewGoogleConsentFlow {
  std::string userId;
  std::string workspaceId;
  std::string redirectUri;
  std::string codeChallenge;
  std::string state;
  std::vector<std::string> scopes;
  std::int64_t ttlSec = 600;
};

struct GoogleConnectionRow {
  std::string workspaceId;
  std::string userId;
  std::string googleEmail;
  std::vector<std::string> scopes;
  std::string folderId;
  std::int64_t updatedAtMs = 0;
};

// What a presented authorization code turned out to be.
struct GoogleCodeRedemption {
  enum class Outcome {
    redeemed,
    unknown,
    expired,
    used,
    wrongClient,
    redirectMismatch,
    verifierMismatch
  };
  Outcome outcome = Outcome::unknown;
  GoogleConsentFlow flow;  // for `redeemed`
};

// The stand-in for Google's side of a workspace connection, in DIR/devserver.sqlite: consent
// flows with their one-use authorization codes, and the connection of each workspace. Codes
// are stored only as SHA-256 digests. One connection guarded by a mutex.
class GoogleStore final {
public:
  // How long an issued code may be redeemed.
  static constexpr std::int64_t kCodeTtlMs = 60'000;

  explicit GoogleStore(const std::string& dataDir);
  ~GoogleStore();
  GoogleStore(const GoogleStore&) = delete;
  GoogleStore& operator=(const GoogleStore&) = delete;

  // Deletes flows that ended long ago, then starts a pending one.
  [[nodiscard]] GoogleConsentFlow createFlow(const NewGoogleConsentFlow& request);
  // A flow as it is now; none when unknown or its consent page lifetime ran out.
  [[nodiscard]] std::optional<GoogleConsentFlow> findLiveFlow(const std::string& id);
  // pending -> allowed (returns the fresh code) or denied (returns ""); none when the flow is
  // unknown, expired or already answered.
  [[nodiscard]] std::optional<std::string> decide(const std::string& id, bool allow);
  // Checks the code for that user and workspace, the redirect URI and the PKCE verifier, and
  // marks it used whatever the verdict once it named a live code: a code is tried once.
  [[nodiscard]] GoogleCodeRedemption redeem(const std::string& code, const std::string& userId,
                                            const std::string& workspaceId,
                                            const std::string& redirectUri,
                                            const std::string& codeVerifier);

  void saveConnection(const GoogleConnectionRow& row);
  [[nodiscard]] std::optional<GoogleConnectionRow> connection(const std::string& workspaceId);
  void removeConnection(const std::string& workspaceId);

private:
  std::mutex mutex_;
  sqlite3* db_ = nullptr;
};

}  // namespace kivo::devserver
