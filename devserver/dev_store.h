#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

struct sqlite3;

namespace kivo::devserver {

inline constexpr const char* kDevUserId = "usr_dev";

// A freshly issued pair. The plain tokens exist only here and in the answer to the client.
struct SessionTokens {
  std::string accessToken;
  std::string refreshToken;
  std::int64_t expiresInSec = 0;
  std::string userId;
  std::string workspaceId;
};

struct RotateResult {
  enum class Outcome { rotated, refused, wrongWorkspace };
  Outcome outcome = Outcome::refused;
  SessionTokens tokens;  // only for `rotated`
};

// The session behind a valid access token.
struct SessionInfo {
  std::int64_t id = 0;
  std::string userId;
  std::string workspaceId;
};

struct WorkspaceRow {
  std::string id;
  std::string slug;
  std::string name;
  std::string type;  // "personal" or "office"
  std::optional<std::string> domain;
  std::string role;
  bool canUsePro = false;
  bool canUseByok = true;
  bool allowDesktopSystemAudio = true;
};

struct AiSettingsRow {
  bool canUsePro = false;
  bool canUseByok = true;
  std::string activeAiMode;
  bool hasByokKey = false;
  std::optional<std::string> byokMaskedPreview;
  std::string keyTier;
  std::string workspaceType;
  std::int64_t dailyProQuotaMins = 0;
  std::int64_t usedProMinsToday = 0;
  std::string quotaResetDate;  // UTC date (YYYY-MM-DD) of the next reset
  std::int64_t r2BytesUsed = 0;
  std::int64_t r2SoftLimitBytes = 0;
  std::int64_t r2HardLimitBytes = 0;
};

// The server's state in DIR/devserver.sqlite (WAL, so a second process such as
// `mint-session` can write while the server runs). One connection, guarded by a mutex:
// the HTTP layer calls in from its worker threads.
class DevStore final {
public:
  // Opens (creating when needed) the database in dataDir and seeds the dev user, the three
  // workspaces and their AI settings. Throws std::runtime_error on any SQLite failure.
  explicit DevStore(const std::string& dataDir);
  ~DevStore();
  DevStore(const DevStore&) = delete;
  DevStore& operator=(const DevStore&) = delete;

  // Issues a new session for a member of the workspace. Throws std::invalid_argument when
  // the user is no member of it.
  [[nodiscard]] SessionTokens mintSession(const std::string& userId, const std::string& workspaceId,
                                          std::int64_t accessTtlSec);

  // The live session of an access token; none for unknown, expired or revoked tokens.
  [[nodiscard]] std::optional<SessionInfo> authenticate(const std::string& accessToken);

  // Trades a live refresh token for a new pair in the same workspace and revokes the old
  // pair, both in one transaction. Replaying a token that was already traded in revokes
  // every session issued from it since. `refused` for an unknown, used, expired or revoked token;
  // `wrongWorkspace` (nothing changed) when expectedWorkspace is not empty and names another
  // workspace than the session's.
  [[nodiscard]] RotateResult rotate(const std::string& refreshToken,
                                    const std::string& expectedWorkspace,
                                    std::int64_t accessTtlSec);

  [[nodiscard]] bool isMember(const std::string& userId, const std::string& workspaceId);
  [[nodiscard]] std::vector<WorkspaceRow> workspacesOf(const std::string& userId);
  [[nodiscard]] std::optional<AiSettingsRow> aiSettings(const std::string& userId,
                                                        const std::string& workspaceId);

  static constexpr std::int64_t kRefreshTtlSec = 30LL * 24 * 3600;

private:
  void exec(const char* sql);
  void migrate();
  void seed();
  SessionTokens insertSessionLocked(const std::string& userId, const std::string& workspaceId,
                                    std::int64_t accessTtlSec);
  void revokeDescendantsLocked(const std::string& refreshHash, std::int64_t nowMs);
  bool isMemberLocked(const std::string& userId, const std::string& workspaceId);

  std::mutex mutex_;
  sqlite3* db_ = nullptr;
};

}  // namespace kivo::devserver
