// The spoken summary ("Listen Summary"): the note's summary read by espeak-ng, stored as an
// AAC M4A object and handed out through a signed playback URL.
#include <httplib.h>

#include <filesystem>
#include <string>

#include "dev_bounded_json.h"
#include "dev_canonical_json.h"
#include "dev_errors.h"
#include "dev_http.h"
#include "dev_server.h"
#include "dev_speech.h"
#include "dev_tokens.h"

namespace kivo::devserver {
namespace {

constexpr const char* kNoteIdPattern = "([A-Za-z0-9_-]{1,64})";
constexpr const char* kAiKeySource = "dev_local";
constexpr const char* kAiUpstreamError = "AI_UPSTREAM_ERROR";
constexpr const char* kSpeechModel = "espeak-ng+aac (lokal)";

[[noreturn]] void noteNotFound() {
  throw HttpError(404, codes::kBadRequest, "Catatan tidak ditemukan.");
}

// Removes a temporary file unless it was moved into the store.
struct TempFile {
  std::filesystem::path path;
  ~TempFile() {
    std::error_code ignored;
    if (!path.empty()) std::filesystem::remove(path, ignored);
  }
};

}  // namespace

void DevServer::installTtsRoutes() {
  // Idempotent by (workspace, Idempotency-Key, summary text): the client sends one key per
  // note for ever, so a replay answers the stored result only while the summary it spoke is
  // still the note's summary; a new summary is a new request under the same key. Without a
  // replay, audio already made for the same text is reused rather than spoken again.
  const std::string route = std::string("/v1/notes/") + kNoteIdPattern + "/tts";
  http_->Post(route, [this](const httplib::Request& req, httplib::Response& res) {
    const RequestContext ctx(store_, req);
    const std::string idempotencyKey = requiredIdempotencyKey(req);
    const Json body = parseJsonObject(req);
    const std::string workspaceId = requiredString(body, "workspace_id");
    ctx.requireTenant(workspaceId);
    const auto note = notes_.find(workspaceId, req.matches[1].str());
    if (!note || note->isTrashed) noteNotFound();
    const std::string text = note->summaryText ? speakableText(*note->summaryText) : std::string();
    if (text.empty()) {
      throw HttpError(409, codes::kBadRequest,
                      "Catatan belum diringkas; belum ada ringkasan untuk diucapkan.", false,
                      Json{{"status", note->status}});
    }
    const std::string voice = speechVoiceFor(text);
    const std::string digest = sha256Hex(voice + "\n" + text).substr(0, 32);
    const std::string key = ObjectStore::ttsKey(note->workspaceId, note->id, digest);

    const auto signedAnswer = [this](Json answer) {
      SignedGrant grant;
      grant.method = "GET";
      grant.key = answer.at("r2_tts_key").get<std::string>();
      grant.expiresAtSec = (nowMs() + 999) / 1000 + options_.presignTtlSec;
      answer["playback_url"] = signer_.url(baseUrl_, grant);
      answer["expires_in_sec"] = options_.presignTtlSec;
      return answer;
    };

    // Makes (or finds) the audio and points the note's summary at it.
    const auto produce = [&]() -> Json {
      const bool cached = objects_.exists(key);
      if (!cached) {
        SpeechOptions speech;
        speech.engine = options_.speechEngine;
        TempFile m4a{objects_.newTempPath()};
        speech.scratchDir = m4a.path.parent_path();
        try {
          writeAacM4a(synthesizeSpeech(text, voice, speech), m4a.path);
        } catch (const SpeechEngineMissing&) {
          throw HttpError(502, kAiUpstreamError,
                          "Server pengembangan lokal tidak dapat menjalankan mesin suara "
                          "espeak-ng; ringkasan tidak dapat diubah menjadi suara.",
                          false, Json{{"engine", options_.speechEngine}});
        } catch (const SpeechError& e) {
          throw HttpError(502, kAiUpstreamError,
                          std::string("Sintesis suara ringkasan gagal: ") + e.what() + ".", true);
        }
        objects_.commit(m4a.path, key);
        m4a.path.clear();
      }
      const auto path = objects_.pathOf(key);
      if (!path) throw std::runtime_error("bad speech key for " + note->id);
      const auto bytes = std::filesystem::file_size(*path);
      if (!notes_.setTtsKey(note->id, *note->summaryText, key)) {
        throw HttpError(409, codes::kBadRequest,
                        "Ringkasan catatan berubah selama disintesis; coba lagi.", true);
      }
      Json answer;
      answer["note_id"] = note->id;
      answer["workspace_id"] = note->workspaceId;
      answer["r2_tts_key"] = key;
      answer["cached"] = cached;
      answer["tts_bytes"] = bytes;
      answer["model_used"] = kSpeechModel;
      answer["ai_key_source_used"] = kAiKeySource;
      return answer;
    };
    const auto send = [&res](int status, const Json& answer) {
      // Wire order, playback URL after the byte count.
      Json ordered;
      for (const char* name :
           {"note_id", "workspace_id", "r2_tts_key", "cached", "tts_bytes", "playback_url",
            "expires_in_sec", "model_used", "ai_key_source_used"}) {
        ordered[name] = answer.at(name);
      }
      sendJson(res, status, ordered);
    };

    const std::string claimKey = "tts:" + digest + ":" + idempotencyKey;
    const std::string fingerprint = sha256Hex("tts\n" + note->id + "\n" + canonicalJsonText(body));
    const IdempotencyClaim claim = notes_.claimIdempotencyKey(workspaceId, claimKey, fingerprint);
    switch (claim.outcome) {
      case IdempotencyClaim::Outcome::replay: {
        res.set_header("Idempotent-Replayed", "true");
        Json stored = parseBoundedJson<Json>(claim.body);
        if (!stored.is_discarded() && stored.is_object() && objects_.exists(key)) {
          // The summary may have been replaced and then made again with the same text since.
          if (!notes_.setTtsKey(note->id, *note->summaryText, key)) {
            throw HttpError(409, codes::kBadRequest,
                            "Ringkasan catatan berubah selama disintesis; coba lagi.", true);
          }
          stored["cached"] = true;
          send(claim.status, signedAnswer(std::move(stored)));
          return;
        }
        // The stored audio is gone: make it again under the same key.
        const Json answer = produce();
        notes_.storeIdempotentAnswer(workspaceId, claimKey, 200,
                                     answer.dump(-1, ' ', false, Json::error_handler_t::replace));
        send(200, signedAnswer(answer));
        return;
      }
      case IdempotencyClaim::Outcome::inFlight:
        throw HttpError(409, codes::kIdempotencyConflict,
                        "Permintaan dengan kunci idempotensi ini masih diproses.", true);
      case IdempotencyClaim::Outcome::mismatch:
        throw HttpError(422, codes::kBadRequest,
                        "Kunci idempotensi ini sudah dipakai untuk permintaan lain.", false,
                        Json{{"header", "Idempotency-Key"}});
      case IdempotencyClaim::Outcome::fresh:
        break;
    }
    try {
      const Json answer = produce();
      notes_.storeIdempotentAnswer(workspaceId, claimKey, 200,
                                   answer.dump(-1, ' ', false, Json::error_handler_t::replace));
      send(200, signedAnswer(answer));
    } catch (...) {
      notes_.releaseIdempotencyKey(workspaceId, claimKey);
      throw;
    }
  });
}

}  // namespace kivo::devserver
