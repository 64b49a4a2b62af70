#include <httplib.h>

#include <algorithm>
#include <charconv>

#include "dev_bounded_json.h"
#include "dev_errors.h"
#include "dev_http.h"
#include "dev_note_json.h"
#include "dev_offset_map.h"
#include "dev_server.h"

namespace kivo::devserver {
namespace {

constexpr const char* kNoteIdPattern = "([A-Za-z0-9_-]{1,64})";
constexpr std::size_t kMaxTitleBytes = 500;
// An offset map grows with the cuts in a recording; a day of speech with a pause every few
// seconds still fits well within this.
constexpr std::size_t kMaxEmbeddedJsonBytes = 512 * 1024;

// Upper-case digits are refused because checksums are compared as text: the same hash in another
// case would count as a different file and make a second note.
bool isSha256Hex(const std::string& text) {
  return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

bool isKnownSourceType(const std::string& type) {
  return type == "mic" || type == "watch" || type == "desktop_sys" || type == "youtube" ||
         type == "import";
}

// Both bounds are inclusive. A number written as 5.0 is a float to the JSON library and is
// refused. An unsigned value beyond the int64 range turns negative on conversion, so with the
// minimums used here (0 and 1) it fails the range check too.
std::int64_t requiredInteger(const Json& body, const std::string& key, std::int64_t min,
                             std::int64_t max) {
  const auto it = body.find(key);
  if (it == body.end() || !it->is_number_integer()) wrongType(key, "bilangan bulat");
  const std::int64_t value = it->get<std::int64_t>();
  if (value < min || value > max) {
    badField(key,
             key + " harus antara " + std::to_string(min) + " dan " + std::to_string(max) + ".");
  }
  return value;
}

// A JSON text carried inside a string (offset map, gaps): absent or null is none, anything
// else must be a string of bounded size.
std::optional<std::string> embeddedJson(const Json& body, const std::string& key) {
  const auto it = body.find(key);
  if (it == body.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) wrongType(key, "string atau null");
  requireAtMost(key, it->get_ref<const std::string&>(), kMaxEmbeddedJsonBytes);
  return it->get<std::string>();
}

// Also the answer for a note of another workspace, because the lookup filters by workspace and
// cannot tell the two cases apart.
[[noreturn]] void noteNotFound() {
  throw HttpError(404, codes::kBadRequest, "Catatan tidak ditemukan.");
}

// The whole text must be one number: "20" gives 20, while "20x" stops early and an empty value or
// an overflow sets ec, and all of these are refused. An out-of-range limit is an error and is not
// clamped.
int queryLimit(const httplib::Request& req, int fallback, int max) {
  if (!req.has_param("limit")) return fallback;
  const std::string text = req.get_param_value("limit");
  int value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value < 1 || value > max) {
    badField("limit", "limit harus antara 1 dan " + std::to_string(max) + ".");
  }
  return value;
}

}  // namespace

void DevServer::installNoteRoutes() {
  httplib::Server& http = *http_;

  http.Post("/v1/notes", [this](const httplib::Request& req, httplib::Response& res) {
    const RequestContext ctx(store_, req);
    const Json body = parseJsonObject(req);
    NewNote note;
    note.workspaceId = requiredString(body, "workspace_id");
    ctx.requireTenant(note.workspaceId);
    note.createdBy = ctx.session().userId;
    note.title = optionalString(body, "title", kMaxTitleBytes);
    if (note.title.empty()) note.title = "Catatan";
    note.sourceType = optionalString(body, "source_type");
    if (note.sourceType.empty()) note.sourceType = "mic";
    if (!isKnownSourceType(note.sourceType)) badField("source_type", "source_type tidak dikenal.");
    note.sourceChecksum = requiredString(body, "source_checksum");
    if (!isSha256Hex(note.sourceChecksum)) {
      badField("source_checksum", "source_checksum harus SHA-256 heksadesimal huruf kecil.");
    }
    note.contentType = requiredString(body, "content_type");
    if (note.contentType != "audio/mp4") badField("content_type", "content_type harus audio/mp4.");
    note.audioSizeBytes = requiredInteger(body, "audio_size_bytes", 1, options_.maxAudioBytes);
    constexpr std::int64_t kDay = 24 * 3600;
    note.durationSec = requiredInteger(body, "duration_sec", 0, kDay);
    note.originalDurationSec = requiredInteger(body, "original_duration_sec", 0, kDay);
    // The offset map decides where transcript times land, so it must be readable; the gaps
    // are only kept and handed back.
    note.vadOffsetMapJson = embeddedJson(body, "vad_offset_map_json");
    if (note.vadOffsetMapJson && !OffsetMap::parse(*note.vadOffsetMapJson)) {
      badField("vad_offset_map_json", "vad_offset_map_json bukan peta offset VAD yang valid.");
    }
    note.audioGapsJson = embeddedJson(body, "audio_gaps_json");
    if (note.audioGapsJson && !parseBoundedJson<Json>(*note.audioGapsJson).is_array()) {
      badField("audio_gaps_json", "audio_gaps_json harus berisi array JSON.");
    }

    bool created = false;
    NoteRow row = notes_.createOrFind(note, created);
    // A note whose audio never arrived is no duplicate of stored audio: hand out a new upload
    // URL for it, so a sync that failed during the upload can finish on its next attempt.
    const bool needsUpload = !row.audioUploaded;
    if (!created && needsUpload) {
      notes_.updatePendingUpload(row.id, note);
      row = *notes_.find(row.workspaceId, row.id);
    }
    Json answer;
    answer["note_id"] = row.id;
    answer["deduplicated"] = !needsUpload;
    answer["status"] = row.status;
    if (needsUpload) {
      SignedGrant grant;
      grant.method = "PUT";
      grant.key = row.audioKey;
      grant.expiresAtSec = (nowMs() + 999) / 1000 + options_.presignTtlSec;
      grant.sizeBytes = row.audioSizeBytes;
      grant.contentType = row.contentType;
      answer["presigned_put_url"] = signer_.url(baseUrl_, grant);
    }
    answer["r2_audio_key"] = row.audioKey;
    sendJson(res, created ? 201 : 200, answer);
  });

  http.Get("/v1/notes", [this](const httplib::Request& req, httplib::Response& res) {
    const RequestContext ctx(store_, req);
    const std::string workspaceId = ctx.queryWorkspace();
    const int limit = queryLimit(req, 50, 200);
    Json list = Json::array();
    for (const NoteRow& row : notes_.list(workspaceId, limit)) list.push_back(noteJson(row));
    sendJson(res, 200, Json{{"notes", std::move(list)}});
  });

  http.Get(std::string("/v1/notes/") + kNoteIdPattern,
           [this](const httplib::Request& req, httplib::Response& res) {
             const RequestContext ctx(store_, req);
             const auto row = notes_.find(ctx.queryWorkspace(), req.matches[1].str());
             if (!row) noteNotFound();
             Json answer;
             answer["note"] = noteJson(*row);
             if (row->summaryText) {
               Json summary;
               summary["summary_text"] = *row->summaryText;
               if (row->mindmapJson) summary["mindmap_json"] = *row->mindmapJson;
               if (row->ttsKey) summary["r2_tts_key"] = *row->ttsKey;
               answer["summary"] = std::move(summary);
             }
             Json items = Json::array();
             for (const ActionItemRow& item : notes_.actionItems(row->id)) {
               Json i;
               i["id"] = item.id;
               i["title"] = item.title;
               i["is_completed"] = item.isCompleted;
               items.push_back(std::move(i));
             }
             answer["action_items"] = std::move(items);
             sendJson(res, 200, answer);
           });

  http.Get(std::string("/v1/notes/") + kNoteIdPattern + "/playback-url",
           [this](const httplib::Request& req, httplib::Response& res) {
             const RequestContext ctx(store_, req);
             const auto row = notes_.find(ctx.queryWorkspace(), req.matches[1].str());
             if (!row) noteNotFound();
             const std::string asset =
                 req.has_param("asset") ? req.get_param_value("asset") : "transcript";
             std::string key;
             if (asset == "transcript") {
               if (!row->transcriptKey) {
                 throw HttpError(404, codes::kBadRequest, "Transkrip catatan belum tersedia.");
               }
               key = *row->transcriptKey;
             } else if (asset == "audio") {
               if (!row->audioUploaded) {
                 throw HttpError(404, codes::kBadRequest, "Audio catatan belum diunggah.");
               }
               key = row->audioKey;
             } else {
               badField("asset", "asset harus transcript atau audio.");
             }
             SignedGrant grant;
             grant.method = "GET";
             grant.key = key;
             grant.expiresAtSec = (nowMs() + 999) / 1000 + options_.presignTtlSec;
             Json answer;
             answer["url"] = signer_.url(baseUrl_, grant);
             answer["expires_in_sec"] = options_.presignTtlSec;
             answer["key"] = key;
             sendJson(res, 200, answer);
           });
}

}  // namespace kivo::devserver
