// Note folders (listing, creating, moving a note) and the workspace's custom summary templates.
#include <httplib.h>

#include <cctype>

#include "dev_errors.h"
#include "dev_http.h"
#include "dev_server.h"

namespace kivo::devserver {
namespace {

// The parentheses make the id capture group 1, which the move handler reads as req.matches[1]. An
// id with other characters or more than 64 of them does not match the route at all.
constexpr const char* kNoteIdPattern = "([A-Za-z0-9_-]{1,64})";
// Limits count bytes, not characters: 200 bytes hold 200 ASCII letters but only 100 letters that
// take two bytes in UTF-8.
constexpr size_t kMaxNameBytes = 200;
constexpr size_t kMaxPromptBytes = 8000;

// A required text that is not blank once trimmed, at most maxBytes long; returned trimmed.
std::string requiredText(const Json& body, const std::string& key, size_t maxBytes) {
  const std::string raw = requiredString(body, key, maxBytes);
  const auto isSpace = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  size_t begin = 0;
  size_t end = raw.size();
  while (begin < end && isSpace(raw[begin])) ++begin;
  while (end > begin && isSpace(raw[end - 1])) --end;
  if (begin == end) badField(key, key + " tidak boleh kosong.");
  return raw.substr(begin, end - begin);
}

// An absent key and null both mean false. Any other type is a 400, so neither 1 nor the string
// "true" passes as a boolean.
bool optionalBool(const Json& body, const std::string& key) {
  const auto it = body.find(key);
  if (it == body.end() || it->is_null()) return false;
  if (!it->is_boolean()) wrongType(key, "boolean");
  return it->get<bool>();
}

Json folderJson(const FolderRow& row) {
  Json f;
  f["id"] = row.id;
  f["workspace_id"] = row.workspaceId;
  f["name"] = row.name;
  f["is_shared"] = row.isShared;
  f["created_by"] = row.createdBy;
  f["notes_count"] = row.notesCount;
  f["created_at"] = isoUtc(row.createdAtMs);
  return f;
}

Json templateJson(const TemplateRow& row) {
  Json t;
  t["id"] = row.id;
  t["workspace_id"] = row.workspaceId;
  t["name"] = row.name;
  t["system_prompt"] = row.systemPrompt;
  t["created_by"] = row.createdBy;
  t["created_at"] = isoUtc(row.createdAtMs);
  return t;
}

}  // namespace

void DevServer::installFolderAndTemplateRoutes() {
  httplib::Server& http = *http_;

  http.Get("/v1/folders", [this](const httplib::Request& req, httplib::Response& res) {
    const RequestContext ctx(store_, req);
    Json list = Json::array();
    for (const FolderRow& row : notes_.folders(ctx.queryWorkspace())) {
      list.push_back(folderJson(row));
    }
    sendJson(res, 200, Json{{"folders", std::move(list)}});
  });

  http.Post("/v1/folders", [this](const httplib::Request& req, httplib::Response& res) {
    const RequestContext ctx(store_, req);
    const Json body = parseJsonObject(req);
    const std::string workspaceId = requiredString(body, "workspace_id");
    ctx.requireTenant(workspaceId);
    const std::string name = requiredText(body, "name", kMaxNameBytes);
    const bool isShared = optionalBool(body, "is_shared");
    sendJson(res, 201,
             folderJson(notes_.createFolder(workspaceId, name, isShared, ctx.session().userId)));
  });

  http.Patch(
      std::string("/v1/notes/") + kNoteIdPattern + "/folder",
      [this](const httplib::Request& req, httplib::Response& res) {
        const RequestContext ctx(store_, req);
        const Json body = parseJsonObject(req);
        const std::string workspaceId = requiredString(body, "workspace_id");
        ctx.requireTenant(workspaceId);
        // The key is always sent: null means the workspace root.
        const auto it = body.find("folder_id");
        if (it == body.end() ||
            !(it->is_null() || (it->is_string() && !it->get_ref<const std::string&>().empty()))) {
          wrongType("folder_id", "string yang tidak kosong atau null");
        }
        std::optional<std::string> folderId;
        if (it->is_string()) {
          folderId = it->get<std::string>();
          requireAtMost("folder_id", *folderId, kMaxTextBytes);
        }
        const std::string noteId = req.matches[1].str();
        switch (notes_.moveToFolder(workspaceId, noteId, folderId)) {
          case NoteStore::MoveOutcome::noNote:
            throw HttpError(404, codes::kBadRequest, "Catatan tidak ditemukan.");
          case NoteStore::MoveOutcome::noFolder:
            throw HttpError(404, codes::kBadRequest, "Folder tidak ditemukan.", false,
                            Json{{"field", "folder_id"}});
          case NoteStore::MoveOutcome::moved:
            break;
        }
        Json answer;
        answer["note_id"] = noteId;
        answer["folder_id"] = folderId ? Json(*folderId) : Json(nullptr);
        sendJson(res, 200, answer);
      });

  http.Get("/v1/templates", [this](const httplib::Request& req, httplib::Response& res) {
    const RequestContext ctx(store_, req);
    Json list = Json::array();
    for (const TemplateRow& row : notes_.templates(ctx.queryWorkspace())) {
      list.push_back(templateJson(row));
    }
    sendJson(res, 200, Json{{"templates", std::move(list)}});
  });

  http.Post("/v1/templates", [this](const httplib::Request& req, httplib::Response& res) {
    const RequestContext ctx(store_, req);
    const Json body = parseJsonObject(req);
    const std::string workspaceId = requiredString(body, "workspace_id");
    ctx.requireTenant(workspaceId);
    const std::string name = requiredText(body, "name", kMaxNameBytes);
    const std::string prompt = requiredText(body, "system_prompt", kMaxPromptBytes);
    sendJson(res, 201,
             templateJson(notes_.createTemplate(workspaceId, name, prompt, ctx.session().userId)));
  });
}

}  // namespace kivo::devserver
