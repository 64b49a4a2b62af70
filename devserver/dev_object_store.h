#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kivo::devserver {

// The object store: files under DIR/objects addressed by keys of the fixed shapes
// "<kind>/<workspace id>/<note id>.<ext>" and, for spoken summaries,
// "tts/<workspace id>/<note id>/<digest>.m4a". Keys are checked against that shape before any
// path is built, so no key (.., /, NUL, absolute paths) can reach outside the folder.
class ObjectStore final {
public:
  explicit ObjectStore(const std::string& dataDir);

  [[nodiscard]] static std::string audioKey(const std::string& workspaceId,
                                            const std::string& noteId);
  [[nodiscard]] static std::string transcriptKey(const std::string& workspaceId,
                                                 const std::string& noteId);
  // The spoken summary of one summary text: `digest` names the text (letters and digits).
  [[nodiscard]] static std::string ttsKey(const std::string& workspaceId, const std::string& noteId,
                                          const std::string& digest);
  // The HTML document a note was exported to ("gdocs/<workspace id>/<note id>.html").
  [[nodiscard]] static std::string exportedDocumentKey(const std::string& workspaceId,
                                                       const std::string& noteId);
  [[nodiscard]] static bool isValidKey(std::string_view key);

  // The file of a valid key (none for an invalid one); it may not exist yet.
  [[nodiscard]] std::optional<std::filesystem::path> pathOf(std::string_view key) const;

  // A fresh temporary file inside the store, for streaming an upload before it is accepted.
  [[nodiscard]] std::filesystem::path newTempPath() const;
  // Moves a finished temporary file into place atomically (replacing an older object).
  void commit(const std::filesystem::path& tempPath, std::string_view key) const;
  // Writes small objects (transcripts) atomically.
  void put(std::string_view key, const std::string& bytes) const;
  [[nodiscard]] std::optional<std::string> read(std::string_view key) const;
  [[nodiscard]] bool exists(std::string_view key) const;

  struct Usage {
    std::int64_t bytes = 0;              // every object of the workspace
    std::int64_t exportedDocuments = 0;  // of which documents exported to "Docs"
  };
  // Walks the workspace's folders of every kind; regular files only, no link is followed.
  [[nodiscard]] Usage usage(const std::string& workspaceId) const;

private:
  std::filesystem::path root_;
  std::filesystem::path temp_;
};

}  // namespace kivo::devserver
