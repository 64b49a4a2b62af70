#include "dev_object_store.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "dev_tokens.h"

namespace kivo::devserver {
namespace {

// Accepts 1 to 64 ASCII letters, digits, "_" or "-". Since dots and slashes fail, neither ".." nor
// a nested path can pass as a part.
bool isIdPart(std::string_view part) {
  if (part.empty() || part.size() > 64) return false;
  for (const char c : part) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

// temp_ is built from root_, so root_ must stay declared first. Creating the inner folder creates
// the outer one too. Keeping it inside the store lets commit rename within one directory tree, and
// no valid key can name it.
ObjectStore::ObjectStore(const std::string& dataDir)
    : root_(std::filesystem::path(dataDir) / "objects"), temp_(root_ / ".incoming") {
  std::filesystem::create_directories(temp_);
}

std::string ObjectStore::audioKey(const std::string& workspaceId, const std::string& noteId) {
  return "audio/" + workspaceId + "/" + noteId + ".m4a";
}

std::string ObjectStore::transcriptKey(const std::string& workspaceId, const std::string& noteId) {
  return "transcripts/" + workspaceId + "/" + noteId + ".jsonl";
}

std::string ObjectStore::ttsKey(const std::string& workspaceId, const std::string& noteId,
                                const std::string& digest) {
  return "tts/" + workspaceId + "/" + noteId + "/" + digest + ".m4a";
}

std::string ObjectStore::exportedDocumentKey(const std::string& workspaceId,
                                             const std::string& noteId) {
  return "gdocs/" + workspaceId + "/" + noteId + ".html";
}

// "<kind>/<workspace>/<note>.<ext>" (or "tts/<workspace>/<note>/<digest>.m4a") with ids of letters, digits, "_" and "-" only: no dots,
// slashes or NULs inside a part, so the key is always three names below the store.
bool ObjectStore::isValidKey(std::string_view key) {
  if (key.size() > 200) return false;
  std::string_view expectedExtension;
  bool spoken = false;
  if (key.rfind("tts/", 0) == 0) {
    key.remove_prefix(4);
    expectedExtension = ".m4a";
    spoken = true;
  } else if (key.rfind("audio/", 0) == 0) {
    key.remove_prefix(6);
    expectedExtension = ".m4a";
  } else if (key.rfind("gdocs/", 0) == 0) {
    key.remove_prefix(6);
    expectedExtension = ".html";
  } else if (key.rfind("transcripts/", 0) == 0) {
    key.remove_prefix(12);
    expectedExtension = ".jsonl";
  } else {
    return false;
  }
  const size_t slash = key.find('/');
  if (slash == std::string_view::npos || !isIdPart(key.substr(0, slash))) return false;
  std::string_view file = key.substr(slash + 1);
  if (spoken) {
    const size_t noteEnd = file.find('/');
    if (noteEnd == std::string_view::npos || !isIdPart(file.substr(0, noteEnd))) return false;
    file.remove_prefix(noteEnd + 1);
  }
  if (file.size() <= expectedExtension.size() ||
      file.substr(file.size() - expectedExtension.size()) != expectedExtension) {
    return false;
  }
  return isIdPart(file.substr(0, file.size() - expectedExtension.size()));
}

std::optional<std::filesystem::path> ObjectStore::pathOf(std::string_view key) const {
  if (!isValidKey(key)) return std::nullopt;
  return root_ / std::filesystem::path(std::string(key));
}

std::filesystem::path ObjectStore::newTempPath() const {
  return temp_ / (newOpaqueToken() + ".part");
}

void ObjectStore::commit(const std::filesystem::path& tempPath, std::string_view key) const {
  const auto target = pathOf(key);
  if (!target) throw std::invalid_argument("invalid object key");
  // The workspace folder may not exist yet, and rename does not create it.
  std::filesystem::create_directories(target->parent_path());
  std::filesystem::rename(tempPath, *target);
}

void ObjectStore::put(std::string_view key, const std::string& bytes) const {
  const auto temp = newTempPath();
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Flushed before the test, because a full disk may show only when buffered bytes are written
    // out. The inner scope then closes the file before commit renames it.
    out.flush();
    if (!out) {
      std::error_code ignored;
      std::filesystem::remove(temp, ignored);
      throw std::runtime_error("cannot write object");
    }
  }
  commit(temp, key);
}

std::optional<std::string> ObjectStore::read(std::string_view key) const {
  const auto path = pathOf(key);
  if (!path) return std::nullopt;
  std::ifstream in(*path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream bytes;
  // An empty file gives an empty string, not nullopt, because the result does not depend on this
  // stream's state.
  bytes << in.rdbuf();
  return bytes.str();
}

bool ObjectStore::exists(std::string_view key) const {
  const auto path = pathOf(key);
  std::error_code ec;
  return path && std::filesystem::is_regular_file(*path, ec);
}

ObjectStore::Usage ObjectStore::usage(const std::string& workspaceId) const {
  Usage usage;
  if (!isIdPart(workspaceId)) return usage;
  for (const char* kind : {"audio", "transcripts", "tts", "gdocs"}) {
    const std::filesystem::path folder = root_ / kind / workspaceId;
    std::error_code ec;
    if (!std::filesystem::is_directory(std::filesystem::symlink_status(folder, ec))) continue;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      std::error_code statusError;
      const auto status = it->symlink_status(statusError);
      if (statusError || !std::filesystem::is_regular_file(status)) continue;
      const auto size = it->file_size(statusError);
      if (statusError) continue;
      usage.bytes += static_cast<std::int64_t>(size);
      if (std::string_view(kind) == "gdocs") ++usage.exportedDocuments;
    }
  }
  return usage;
}

}  // namespace kivo::devserver
