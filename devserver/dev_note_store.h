#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

struct sqlite3;

namespace kivo::devserver {

// Note statuses in the order a note moves through them; a later stage never moves a note
// back (summarising a ready note again keeps it ready).
namespace note_status {
inline constexpr const char* kUploading = "uploading";
inline constexpr const char* kUploaded = "uploaded";
inline constexpr const char* kTranscribed = "transcribed";
inline constexpr const char* kSummarized = "summarized";
inline constexpr const char* kReady = "ready";
}  // namespace note_status

struct NoteRow {
  std::string id;
  std::string workspaceId;
  std::string createdBy;
  std::string title;
  std::string sourceType;
  std::string status;
  std::int64_t durationSec = 0;
  std::int64_t originalDurationSec = 0;
  std::string audioKey;
  std::optional<std::string> transcriptKey;
  std::string sourceChecksum;
  std::int64_t audioSizeBytes = 0;
  std::string contentType;
  std::optional<std::string> vadOffsetMapJson;
  std::optional<std::string> audioGapsJson;
  std::optional<std::string> aiKeySourceUsed;
  bool audioUploaded = false;
  std::optional<std::string> summaryText;
  std::optional<std::string> mindmapJson;
  bool isTrashed = false;
  std::int64_t createdAtMs = 0;
  std::int64_t updatedAtMs = 0;
  std::optional<std::string> folderId;  // none: the workspace root
  // The spoken summary's object key; only while it speaks the current summary text.
  std::optional<std::string> ttsKey;
};

struct FolderRow {
  std::string id;
  std::string workspaceId;
  std::string name;
  bool isShared = false;
  std::string createdBy;
  std::int64_t notesCount = 0;
  std::int64_t createdAtMs = 0;
};

struct TemplateRow {
  std::string id;
  std::string workspaceId;
  std::string name;
  std::string systemPrompt;
  std::string createdBy;
  std::int64_t createdAtMs = 0;
};

struct NewNote {
  std::string workspaceId;
  std::string createdBy;
  std::string title;
  std::string sourceType;
  std::string sourceChecksum;
  std::string contentType;
  std::int64_t audioSizeBytes = 0;
  std::int64_t durationSec = 0;
  std::int64_t originalDurationSec = 0;
  std::optional<std::string> vadOffsetMapJson;
  std::optional<std::string> audioGapsJson;
};

struct ActionItemRow {
  std::string id;
  std::string title;
  bool isCompleted = false;
};

struct StoredChunk {
  std::string noteId;
  std::string noteTitle;
  std::string text;
  std::int64_t startMs = 0;
  std::int64_t endMs = 0;
  std::string vectorBlob;
};

// What the workspace's metrics count from the note tables.
struct NoteMetrics {
  std::int64_t notesTotal = 0;
  std::int64_t notesReady = 0;
  std::int64_t customTemplates = 0;
  std::int64_t sharedFolders = 0;
  std::int64_t ttsCached = 0;
  std::int64_t proNotes = 0;
  std::int64_t byokNotes = 0;
  // Recorded minutes of the notes processed in Pro mode since the given moment.
  std::int64_t proMinutesSince = 0;
  // Rows written since the given moment: notes, folders and templates.
  std::int64_t writesSince = 0;
};

// What an Idempotency-Key claim found.
struct IdempotencyClaim {
  enum class Outcome { fresh, inFlight, replay, mismatch };
  Outcome outcome = Outcome::fresh;
  int status = 0;    // replay only
  std::string body;  // replay only
};

// Notes, their summaries, action items and search chunks, and the idempotency records of
// the processing stages, in DIR/devserver.sqlite. One connection guarded by a mutex.
class NoteStore final {
public:
  explicit NoteStore(const std::string& dataDir);
  ~NoteStore();
  NoteStore(const NoteStore&) = delete;
  NoteStore& operator=(const NoteStore&) = delete;

  // Creates the note, or finds the one the workspace already has with that checksum
  // (`created` false). Both in one transaction, so two creates of one file make one note.
  [[nodiscard]] NoteRow createOrFind(const NewNote& note, bool& created);
  // Points a note whose audio never arrived at the upload the client is about to make.
  void updatePendingUpload(const std::string& noteId, const NewNote& note);

  [[nodiscard]] std::optional<NoteRow> find(const std::string& workspaceId,
                                            const std::string& noteId);
  [[nodiscard]] std::optional<NoteRow> findByAudioKey(const std::string& audioKey);
  [[nodiscard]] std::vector<NoteRow> list(const std::string& workspaceId, int limit);
  [[nodiscard]] std::vector<ActionItemRow> actionItems(const std::string& noteId);

  void markUploaded(const std::string& noteId);
  void setTranscript(const std::string& noteId, const std::string& transcriptKey,
                     const std::string& aiKeySource);
  void setSummary(const std::string& noteId, const std::string& summaryText,
                  const std::string& mindmapJson, const std::vector<std::string>& actionItems,
                  const std::string& aiKeySource);
  // Remembers the spoken summary unless the summary changed since it was read as
  // `summaryText`; false when it did (the key is then not stored).
  [[nodiscard]] bool setTtsKey(const std::string& noteId, const std::string& summaryText,
                               const std::string& ttsKey);
  // The AI mode ("pro" or "byok") the note's summary was made in.
  void setAiModeUsed(const std::string& noteId, const std::string& mode);
  [[nodiscard]] NoteMetrics metrics(const std::string& workspaceId, std::int64_t sinceMs);
  void setChunks(const std::string& noteId, const std::vector<StoredChunk>& chunks,
                 const std::string& aiKeySource);
  // Every chunk of the workspace's notes that are not in the trash.
  [[nodiscard]] std::vector<StoredChunk> searchableChunks(const std::string& workspaceId);

  // Claims (workspace, key) for a request with the given fingerprint: fresh (now in flight),
  // in flight elsewhere, a stored answer to replay, or a key already used for another request.
  [[nodiscard]] IdempotencyClaim claimIdempotencyKey(const std::string& workspaceId,
                                                     const std::string& key,
                                                     const std::string& fingerprint);
  void storeIdempotentAnswer(const std::string& workspaceId, const std::string& key, int status,
                             const std::string& body);
  // Forgets a claim whose run failed, so the same key may try again.
  void releaseIdempotencyKey(const std::string& workspaceId, const std::string& key);

  // Folders and summary templates of a workspace, newest first, as the client shows a new one
  // at the head of its list (dev_folder_store.cpp).
  [[nodiscard]] std::vector<FolderRow> folders(const std::string& workspaceId);
  [[nodiscard]] FolderRow createFolder(const std::string& workspaceId, const std::string& name,
                                       bool isShared, const std::string& createdBy);
  enum class MoveOutcome { moved, noNote, noFolder };
  // Puts the note into a folder of its own workspace, or at the root when folderId is none.
  [[nodiscard]] MoveOutcome moveToFolder(const std::string& workspaceId, const std::string& noteId,
                                         const std::optional<std::string>& folderId);
  [[nodiscard]] std::vector<TemplateRow> templates(const std::string& workspaceId);
  [[nodiscard]] std::optional<TemplateRow> findTemplate(const std::string& workspaceId,
                                                        const std::string& templateId);
  [[nodiscard]] TemplateRow createTemplate(const std::string& workspaceId, const std::string& name,
                                           const std::string& systemPrompt,
                                           const std::string& createdBy);

private:
  void addColumnsIfMissing();
  void advanceStatusLocked(const std::string& noteId, const char* status);
  std::optional<NoteRow> findWhereLocked(const char* where, const std::string& a,
                                         const std::string& b);

  std::mutex mutex_;
  sqlite3* db_ = nullptr;
};

}  // namespace kivo::devserver
