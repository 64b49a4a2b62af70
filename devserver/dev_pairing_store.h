#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

struct sqlite3;

namespace kivo::devserver {

// Wire names of a pairing session's status.
namespace pairing_status {
inline constexpr const char* kPending = "PENDING";
inline constexpr const char* kClaimed = "CLAIMED";
inline constexpr const char* kConsumed = "CONSUMED";
inline constexpr const char* kExpired = "EXPIRED";
}  // namespace pairing_status

struct PairingSessionRow {
  std::string id;
  std::string codeChallenge;
  std::optional<std::string> state;
  std::string desktopDeviceName;
  std::string platform;
  std::string requestedWorkspaceId;  // empty when the desktop named none
  // As seen now: a session whose lifetime ran out reads "EXPIRED" unless it was collected.
  std::string status;
  std::string claimedUserId;
  std::string claimedWorkspaceId;
  std::int64_t createdAtMs = 0;
  std::int64_t expiresAtMs = 0;
};

struct NewPairingSession {
  std::string codeChallenge;
  std::optional<std::string> state;
  std::string desktopDeviceName;
  std::string platform;
  std::string requestedWorkspaceId;
  std::int64_t ttlSec = 120;
};

// Desktop pairing sessions in the server's database (table pairing_sessions), on a
// connection of its own so pairing never waits on the session store's lock. The challenge is
// kept as the desktop sent it: it is public (it is printed in the pairing URI); only the
// verifier, which never reaches this store, is secret.
class PairingStore final {
public:
  enum class ClaimOutcome { claimed, notFound, expired, notPending, challengeMismatch };
  enum class ConsumeOutcome { consumed, notFound, expired, notClaimed };

  explicit PairingStore(const std::string& dataDir);
  ~PairingStore();
  PairingStore(const PairingStore&) = delete;
  PairingStore& operator=(const PairingStore&) = delete;

  // Creates a PENDING session unless `maxPending` live ones already wait (none then). Anyone
  // may create sessions, so each create first deletes the stale ones (see purgeStaleLocked).
  [[nodiscard]] std::optional<PairingSessionRow> create(const NewPairingSession& request,
                                                        std::int64_t maxPending);
  [[nodiscard]] std::optional<PairingSessionRow> find(const std::string& id);

  // PENDING → CLAIMED for that user and workspace, when the challenge is the session's.
  [[nodiscard]] ClaimOutcome claim(const std::string& id, const std::string& codeChallenge,
                                   const std::string& userId, const std::string& workspaceId);

  // CLAIMED → CONSUMED, at most once per session however many polls race for it; `row`
  // receives the session as it was claimed.
  [[nodiscard]] ConsumeOutcome consume(const std::string& id, PairingSessionRow& row);

  // Live PENDING sessions created at or before the given moment.
  [[nodiscard]] std::vector<PairingSessionRow> pendingCreatedBefore(std::int64_t atMs);

  [[nodiscard]] static std::int64_t nowMs();

private:
  std::optional<PairingSessionRow> findLocked(const std::string& id, std::int64_t now);
  // Deletes sessions that expired uncollected longer ago than their own lifetime: until then a
  // late desktop still learns that its code expired rather than that it never existed.
  // Collected sessions stay, so a used code is always told apart from an unknown one.
  void purgeStaleLocked(std::int64_t now);

  std::mutex mutex_;
  sqlite3* db_ = nullptr;
};

}  // namespace kivo::devserver
