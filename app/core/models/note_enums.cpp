/*
 * Maps six enumerations to their wire names and back through one constant table each, and names
 * the upload content type with a switch. The functions in the public namespaces only forward to
 * their table. A table is indexed by the enum's numeric value, so members must count up from 0
 * without gaps, and the enum, its kCount and its names have to change together and in the same
 * order.
 */
#include "core/models/note_enums.h"

#include <QLatin1String>

namespace kivo {

namespace {

// Wire names listed in declaration order, so a member's index is its position here.
template <typename Enum, std::size_t N>
struct WireNames {
  std::array<const char*, N> names;
  Enum fallback;

  // A value outside the enumeration (a cast from stored data) names the fallback.
  [[nodiscard]] QString nameOf(Enum member) const {
    // The cast to an unsigned type lets one comparison catch both ends, since a negative value
    // becomes a huge index. A NoteStatus cast from 9 fails 9 < 6, takes the fallback's index 0 and
    // is named "uploading".
    std::size_t index = static_cast<std::size_t>(member);
    if (index >= N) index = static_cast<std::size_t>(fallback);
    return QString::fromLatin1(names[index]);
  }

  // Scans the names in order and turns the matching position back into a member: "ready" is found
  // at 4, which is NoteStatus::ready. "Ready" or empty text matches nothing and gives the
  // fallback.
  [[nodiscard]] Enum parse(const std::optional<QString>& wire) const {
    if (!wire) return fallback;
    for (std::size_t i = 0; i < N; ++i) {
      if (*wire == QLatin1String(names[i])) return static_cast<Enum>(i);
    }
    return fallback;
  }

  [[nodiscard]] const std::array<Enum, N>& all() const {
    // Filled once, on the first call, which C++ makes thread-safe for a local static. The returned
    // reference therefore stays valid until the program ends.
    static const std::array<Enum, N> members = [] {
      std::array<Enum, N> out{};
      for (std::size_t i = 0; i < N; ++i) out[i] = static_cast<Enum>(i);
      return out;
    }();
    return members;
  }
};

constexpr WireNames<NoteStatus, note_status::kCount> kNoteStatus{
    {"uploading", "uploaded", "transcribed", "summarized", "ready", "failed"},
    NoteStatus::uploading};
// Ties kCount to the last member: inserting or removing one before it without adjusting kCount
// stops the build. A member added after it needs this line moved on to the new one. The order of
// the names is not checked here.
static_assert(static_cast<std::size_t>(NoteStatus::failed) + 1 == note_status::kCount);

// desktopSys and importAudio travel as "desktop_sys" and "import", so wire names cannot be derived
// from the identifiers.
constexpr WireNames<NoteSourceType, note_source_type::kCount> kNoteSourceType{
    {"mic", "watch", "desktop_sys", "youtube", "import"}, NoteSourceType::mic};
static_assert(static_cast<std::size_t>(NoteSourceType::importAudio) + 1 ==
              note_source_type::kCount);

constexpr WireNames<RoleType, role_type::kCount> kRoleType{{"owner", "admin", "member", "viewer"},
                                                           RoleType::member};
static_assert(static_cast<std::size_t>(RoleType::viewer) + 1 == role_type::kCount);

constexpr WireNames<WorkspaceType, workspace_type::kCount> kWorkspaceType{{"personal", "office"},
                                                                          WorkspaceType::personal};
static_assert(static_cast<std::size_t>(WorkspaceType::office) + 1 == workspace_type::kCount);

// The fallback is the last member here, not the first, so it must stay spelled out.
constexpr WireNames<AiMode, ai_mode::kCount> kAiMode{{"pro", "byok"}, AiMode::byok};
static_assert(static_cast<std::size_t>(AiMode::byok) + 1 == ai_mode::kCount);

constexpr WireNames<PolicyMode, policy_mode::kCount> kPolicyMode{{"inherit", "allow", "deny"},
                                                                 PolicyMode::inherit};
static_assert(static_cast<std::size_t>(PolicyMode::deny) + 1 == policy_mode::kCount);

}  // namespace

namespace note_status {
const std::array<NoteStatus, kCount>& values() {
  return kNoteStatus.all();
}
QString wireName(NoteStatus status) {
  return kNoteStatus.nameOf(status);
}
NoteStatus fromWireName(const std::optional<QString>& wire) {
  return kNoteStatus.parse(wire);
}
}  // namespace note_status

namespace note_source_type {
const std::array<NoteSourceType, kCount>& values() {
  return kNoteSourceType.all();
}
QString wireName(NoteSourceType type) {
  return kNoteSourceType.nameOf(type);
}
NoteSourceType fromWireName(const std::optional<QString>& wire) {
  return kNoteSourceType.parse(wire);
}
}  // namespace note_source_type

namespace role_type {
const std::array<RoleType, kCount>& values() {
  return kRoleType.all();
}
QString wireName(RoleType role) {
  return kRoleType.nameOf(role);
}
RoleType fromWireName(const std::optional<QString>& wire) {
  return kRoleType.parse(wire);
}
}  // namespace role_type

namespace workspace_type {
const std::array<WorkspaceType, kCount>& values() {
  return kWorkspaceType.all();
}
QString wireName(WorkspaceType type) {
  return kWorkspaceType.nameOf(type);
}
WorkspaceType fromWireName(const std::optional<QString>& wire) {
  return kWorkspaceType.parse(wire);
}
}  // namespace workspace_type

namespace ai_mode {
const std::array<AiMode, kCount>& values() {
  return kAiMode.all();
}
QString wireName(AiMode mode) {
  return kAiMode.nameOf(mode);
}
AiMode fromWireName(const std::optional<QString>& wire) {
  return kAiMode.parse(wire);
}
}  // namespace ai_mode

namespace policy_mode {
const std::array<PolicyMode, kCount>& values() {
  return kPolicyMode.all();
}
QString wireName(PolicyMode mode) {
  return kPolicyMode.nameOf(mode);
}
PolicyMode fromWireName(const std::optional<QString>& wire) {
  return kPolicyMode.parse(wire);
}
}  // namespace policy_mode

namespace allowed_audio_content_type {
// With no default case, compilers that warn about unhandled enum values can point out a new
// member. A value outside the enum gives a null string.
QString wireName(AllowedAudioContentType type) {
  switch (type) {
    case AllowedAudioContentType::mp4:
      return QStringLiteral("audio/mp4");
  }
  return {};
}
}  // namespace allowed_audio_content_type

}  // namespace kivo
