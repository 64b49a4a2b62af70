#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

struct sqlite3;

namespace kivo::devserver {

inline constexpr const char* kDevUserId = "usr_dev";
inline constexpr const char* kDevUserEmail = "dev.user@kivo-dev.localhost";
// The actor the audit log names for changes made with `kivo-devserver add-user`.
inline constexpr const char* kCliActorId = "devserver-cli";
inline constexpr std::int64_t kDailyProQuotaMins = 120;
inline constexpr std::int64_t kR2SoftLimitBytes = 9126805504LL;
inline constexpr std::int64_t kR2HardLimitBytes = 10737418240LL;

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

// One member of a workspace as the members list shows it. The AI mode, key and tier are the
// workspace's (an admin sets them for everyone); the policies and quota are the member's.
struct MemberRow {
  std::string workspaceId;
  std::string userId;
  std::string email;
  std::string displayName;
  std::string role;
  std::string proPolicy = "inherit";
  std::string byokPolicy = "inherit";
  bool effectiveCanUsePro = false;
  bool effectiveCanUseByok = false;
  bool hasByokKey = false;
  std::int64_t effectiveDailyQuotaMins = 0;
  std::int64_t usedProMinsToday = 0;
  std::string quotaResetDate;
  std::int64_t updatedAtMs = 0;
  std::string activeAiMode;
  std::string keyTier;
  std::int64_t tokenVersion = 1;
};

struct AuditEntry {
  std::string id;
  std::string workspaceId;
  std::string actorUserId;
  std::optional<std::string> actorEmail;
  std::string action;
  std::optional<std::string> targetUserId;
  std::optional<std::string> targetResourceId;
  std::optional<std::string> beforeJson;
  std::optional<std::string> afterJson;
  std::int64_t createdAtMs = 0;
};

struct InviteResult {
  MemberRow member;
  bool created = false;
  std::string auditId;  // empty when nothing changed
};

struct RevokeResult {
  std::int64_t newTokenVersion = 0;
  std::int64_t devicesRevoked = 0;
  std::string auditId;
};

enum class RemoveOutcome { removed, notMember, owner };

struct PolicyResult {
  bool allowed = true;
  std::string auditId;
};

// A new BYOK key as it may be stored: its SHA-256 and the masked preview, never the key.
struct ByokKeyDigest {
  std::string hash;
  std::string maskedPreview;
};

struct ByokUpdate {
  enum class Outcome { saved, noKey };
  Outcome outcome = Outcome::saved;
  bool hasKey = false;
  std::string maskedPreview;  // empty without a key
  std::int64_t keyVersion = 0;
  std::string activeAiMode;
  std::string keyTier;
  std::string auditId;
};

// The members side of the metrics: counts over the workspace's memberships and its key.
struct MemberMetrics {
  std::string workspaceName;
  std::optional<std::string> domain;
  std::string workspaceType;
  std::int64_t totalMembers = 0;
  std::int64_t proEnabledMembers = 0;
  std::int64_t byokEnabledMembers = 0;
  std::int64_t byokPaidTierCount = 0;
  std::int64_t byokFreeOrUnknownCount = 0;
  std::int64_t dailyProQuotaMinsTotal = 0;
  std::int64_t usedProMinsTodayTotal = 0;
  // Rows this store wrote since UTC midnight: sessions, memberships and audit entries.
  std::int64_t writesToday = 0;
};

struct LiveToken {
  std::string token;  // plain only here and in the answer to the client
  std::int64_t expiresAtMs = 0;
};

struct KeyTestSlot {
  bool granted = false;
  std::int64_t retryAfterSec = 0;  // when refused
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
  std::int64_t r2SoftLimitBytes = 0;
  std::int64_t r2HardLimitBytes = 0;
};

// The e-mail as this server keeps it (trimmed, ASCII lower-case), or none unless it is one
// address "local@domain" of at most 254 bytes without spaces or control characters.
[[nodiscard]] std::optional<std::string> normalizedEmail(const std::string& text);
[[nodiscard]] bool isRoleName(const std::string& role);
// What a member may use: what the workspace's plan allows, unless the member's policy is
// "deny" ("inherit" and "allow" keep the plan's answer; no policy goes beyond the plan).
[[nodiscard]] bool effectivePermission(bool workspaceAllows, const std::string& policy);
[[nodiscard]] bool isAdminRole(const std::string& role);
// "••••" and the key's last four characters.
[[nodiscard]] std::string maskedKeyPreview(const std::string& key);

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
  // The caller's role in the workspace ("owner", "admin", "member", "viewer"); none for an
  // outsider.
  [[nodiscard]] std::optional<std::string> roleOf(const std::string& userId,
                                                  const std::string& workspaceId);
  [[nodiscard]] bool workspaceExists(const std::string& workspaceId);
  [[nodiscard]] std::optional<std::string> userIdByEmail(const std::string& email);
  [[nodiscard]] std::vector<WorkspaceRow> workspacesOf(const std::string& userId);
  [[nodiscard]] std::optional<AiSettingsRow> aiSettings(const std::string& userId,
                                                        const std::string& workspaceId);

  // Administration (dev_store_admin.cpp). Every change writes its audit entry in the same
  // transaction, so there is never a change without its entry or an entry without its change.
  [[nodiscard]] std::vector<MemberRow> members(const std::string& workspaceId);
  // Adds the user with that e-mail (creating the user when new) as a member. A user who is
  // already a member is answered as is: an invite never changes a member's role.
  [[nodiscard]] InviteResult inviteMember(const std::string& actorId,
                                          const std::string& workspaceId,
                                          const std::string& email, const std::string& displayName,
                                          const std::string& role, const std::string& proPolicy,
                                          const std::string& byokPolicy);
  // The operator's `add-user`: like an invite, but it sets the role of an existing member too.
  // Throws std::invalid_argument for an unknown workspace.
  [[nodiscard]] MemberRow addUser(const std::string& workspaceId, const std::string& email,
                                  const std::string& displayName, const std::string& role);
  // Ends the membership and every session and live token the member holds in the workspace.
  [[nodiscard]] RemoveOutcome removeMember(const std::string& actorId,
                                           const std::string& workspaceId,
                                           const std::string& userId, std::string& auditId);
  // Bumps the member's token version, so every session issued before answers TOKEN_REVOKED
  // (access and refresh alike); none when the user is no member.
  [[nodiscard]] std::optional<RevokeResult> revokeMemberSessions(const std::string& actorId,
                                                                 const std::string& workspaceId,
                                                                 const std::string& userId);
  // Newest first.
  [[nodiscard]] std::vector<AuditEntry> auditLog(const std::string& workspaceId, int limit);
  [[nodiscard]] PolicyResult setSystemAudioPolicy(const std::string& actorId,
                                                  const std::string& workspaceId, bool allowed);
  // Sets the workspace's AI mode and key tier, and its key when `key` is given (the version
  // then goes up). `noKey` (nothing changed) when BYOK mode is asked without any key.
  [[nodiscard]] ByokUpdate updateByok(const std::string& actorId, const std::string& workspaceId,
                                      const std::string& activeAiMode, const std::string& keyTier,
                                      const std::optional<ByokKeyDigest>& key);
  [[nodiscard]] bool hasByokKey(const std::string& workspaceId);
  [[nodiscard]] std::string activeAiMode(const std::string& workspaceId);
  // One key test of the workspace, unless `maxTests` were made within the last `windowSec`.
  [[nodiscard]] KeyTestSlot claimKeyTest(const std::string& workspaceId, int maxTests,
                                         std::int64_t windowSec);
  [[nodiscard]] MemberMetrics memberMetrics(const std::string& workspaceId,
                                            std::int64_t sinceMs);
  [[nodiscard]] LiveToken issueLiveToken(const std::string& userId, const std::string& workspaceId,
                                         const std::string& noteId, std::int64_t ttlSec);
  // Whether the token is one this server issued, not expired, to a member still holding the
  // session generation it was issued under.
  [[nodiscard]] bool isLiveTokenValid(const std::string& token);

  static constexpr std::int64_t kRefreshTtlSec = 30LL * 24 * 3600;

private:
  void exec(const char* sql);
  void migrate();
  void addColumnsIfMissing();
  void seed();
  SessionTokens insertSessionLocked(const std::string& userId, const std::string& workspaceId,
                                    std::int64_t accessTtlSec);
  void revokeDescendantsLocked(const std::string& refreshHash, std::int64_t nowMs);
  bool isMemberLocked(const std::string& userId, const std::string& workspaceId);
  std::optional<std::string> roleOfLocked(const std::string& userId,
                                          const std::string& workspaceId);
  std::optional<MemberRow> memberLocked(const std::string& workspaceId, const std::string& userId);
  std::string insertAuditLocked(const std::string& workspaceId, const std::string& actorId,
                                const std::string& action, const std::string& targetUserId,
                                const std::string& targetResourceId, const std::string& beforeJson,
                                const std::string& afterJson);
  // Revokes the member's sessions in the workspace; returns how many were still usable.
  std::int64_t revokeSessionsLocked(const std::string& workspaceId, const std::string& userId);
  std::string ensureUserLocked(const std::string& email, const std::string& displayName);

  std::mutex mutex_;
  sqlite3* db_ = nullptr;
};

}  // namespace kivo::devserver
