#pragma once

#include <QString>

#include <array>
#include <cstddef>
#include <optional>

// The wire enumerations shared by the whole client. Every member has one wire name;
// `fromWireName` matches the text exactly (case-sensitive, no trimming) and gives the
// enumeration's fallback member for none, empty or unknown text, so an answer from a newer
// server never fails to read.
namespace kivo {

enum class NoteStatus { uploading, uploaded, transcribed, summarized, ready, failed };

enum class NoteSourceType { mic, watch, desktopSys, youtube, importAudio };

enum class RoleType { owner, admin, member, viewer };

enum class WorkspaceType { personal, office };

enum class AiMode { pro, byok };

enum class PolicyMode { inherit, allow, deny };

// Only ever sent: the server accepts uploads of this one container.
enum class AllowedAudioContentType { mp4 };

namespace note_status {
inline constexpr std::size_t kCount = 6;
[[nodiscard]] const std::array<NoteStatus, kCount>& values();
[[nodiscard]] QString wireName(NoteStatus status);
// Fallback `uploading`.
[[nodiscard]] NoteStatus fromWireName(const std::optional<QString>& wire);
}  // namespace note_status

namespace note_source_type {
inline constexpr std::size_t kCount = 5;
[[nodiscard]] const std::array<NoteSourceType, kCount>& values();
// "mic", "watch", "desktop_sys", "youtube", "import".
[[nodiscard]] QString wireName(NoteSourceType type);
// Fallback `mic`.
[[nodiscard]] NoteSourceType fromWireName(const std::optional<QString>& wire);
}  // namespace note_source_type

namespace role_type {
inline constexpr std::size_t kCount = 4;
[[nodiscard]] const std::array<RoleType, kCount>& values();
[[nodiscard]] QString wireName(RoleType role);
// Fallback `member`.
[[nodiscard]] RoleType fromWireName(const std::optional<QString>& wire);
}  // namespace role_type

namespace workspace_type {
inline constexpr std::size_t kCount = 2;
[[nodiscard]] const std::array<WorkspaceType, kCount>& values();
[[nodiscard]] QString wireName(WorkspaceType type);
// Fallback `personal`.
[[nodiscard]] WorkspaceType fromWireName(const std::optional<QString>& wire);
}  // namespace workspace_type

namespace ai_mode {
inline constexpr std::size_t kCount = 2;
[[nodiscard]] const std::array<AiMode, kCount>& values();
[[nodiscard]] QString wireName(AiMode mode);
// Fallback `byok`: an unknown plan never unlocks the server's paid models.
[[nodiscard]] AiMode fromWireName(const std::optional<QString>& wire);
}  // namespace ai_mode

namespace policy_mode {
inline constexpr std::size_t kCount = 3;
[[nodiscard]] const std::array<PolicyMode, kCount>& values();
[[nodiscard]] QString wireName(PolicyMode mode);
// Fallback `inherit`.
[[nodiscard]] PolicyMode fromWireName(const std::optional<QString>& wire);
}  // namespace policy_mode

namespace allowed_audio_content_type {
// "audio/mp4".
[[nodiscard]] QString wireName(AllowedAudioContentType type);
}  // namespace allowed_audio_content_type

}  // namespace kivo
