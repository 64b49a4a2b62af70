#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <iostream>
#include <map>

#include "dev_audio_decoder.h"
#include "dev_canonical_json.h"
#include "dev_embedding.h"
#include "dev_errors.h"
#include "dev_http.h"
#include "dev_offset_map.h"
#include "dev_server.h"
#include "dev_summarizer.h"
#include "dev_tokens.h"
#include "dev_transcriber.h"
#include "dev_transcript.h"

namespace kivo::devserver {
namespace {

constexpr const char* kNoteIdPattern = "([A-Za-z0-9_-]{1,64})";
// Nothing here runs a hosted model or uses anybody's key: say so in every stage answer.
constexpr const char* kAiKeySource = "dev_local";
constexpr double kMinSearchScore = 0.05;
constexpr std::size_t kMaxSearchQueryBytes = 1000;

// The options every stage accepts: the workspace (which must be the session's) and an AI
// mode override that this server, having no hosted models, only checks.
struct StageRequest {
  // Kept whole, because a stage reads its own options from it and the request fingerprint covers
  // all of it.
  Json body;
  std::string workspaceId;
  std::string idempotencyKey;
};

StageRequest readStageRequest(const RequestContext& ctx, const httplib::Request& req) {
  StageRequest stage;
  stage.idempotencyKey = requiredIdempotencyKey(req);
  stage.body = parseJsonObject(req);
  stage.workspaceId = requiredString(stage.body, "workspace_id");
  // The workspace is checked against the session before any note lookup or key claim uses it.
  ctx.requireTenant(stage.workspaceId);
  const std::string mode = optionalString(stage.body, "mode_override");
  if (!mode.empty() && mode != "pro" && mode != "byok") {
    badField("mode_override", "mode_override harus pro atau byok.");
  }
  return stage;
}

[[noreturn]] void noteNotFound() {
  throw HttpError(404, codes::kBadRequest, "Catatan tidak ditemukan.");
}

std::vector<TranscriptSegment> storedTranscript(const ObjectStore& objects, const NoteRow& note) {
  // No key means the note has no transcript yet, which the caller can remedy, hence a 409 with the
  // current status. A key whose object cannot be read is an inconsistency in the server's own
  // storage, so that case throws a plain runtime_error instead.
  if (!note.transcriptKey) {
    throw HttpError(409, codes::kBadRequest, "Catatan belum ditranskripsi.", false,
                    Json{{"status", note.status}});
  }
  const auto text = objects.read(*note.transcriptKey);
  if (!text) throw std::runtime_error("transcript object missing for " + note.id);
  return parseTranscriptJsonl(*text);
}

// Bytes with the high bit set count as word characters, so a query written entirely in a non-Latin
// script passes while "+-*" does not. The cast matters because isalnum is undefined for negative
// char values.
bool hasWordCharacter(const std::string& text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || (static_cast<unsigned char>(c) & 0x80);
  });
}

}  // namespace

void DevServer::installStageRoutes() {
  httplib::Server& http = *http_;

  // One stage request: authenticated, idempotent by (workspace, Idempotency-Key). The same key
  // with the same request answers what the first run answered without running again; while
  // the first run is still working the key is busy (409, retryable); a failed run frees it.
  using StageWork = std::function<Json(const StageRequest&, const NoteRow&)>;
  auto stageRoute = [this](const std::string& stage, StageWork work) {
    return [this, stage, work](const httplib::Request& req, httplib::Response& res) {
      const RequestContext ctx(store_, req);
      const StageRequest request = readStageRequest(ctx, req);
      const std::string noteId = req.matches[1].str();
      const auto note = notes_.find(request.workspaceId, noteId);
      if (!note) noteNotFound();
      // Sorted keys, so the same options in another order are the same request.
      const std::string fingerprint =
          sha256Hex(stage + "\n" + noteId + "\n" + canonicalJsonText(request.body));
      const IdempotencyClaim claim =
          notes_.claimIdempotencyKey(request.workspaceId, request.idempotencyKey, fingerprint);
      switch (claim.outcome) {
        case IdempotencyClaim::Outcome::replay:
          res.set_header("Idempotent-Replayed", "true");
          res.status = claim.status;
          res.set_content(claim.body, kJsonType);
          return;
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
        const Json answer = work(request, *note);
        const std::string body = answer.dump(-1, ' ', false, Json::error_handler_t::replace);
        notes_.storeIdempotentAnswer(request.workspaceId, request.idempotencyKey, 200, body);
        res.status = 200;
        res.set_content(body, kJsonType);
      } catch (...) {
        notes_.releaseIdempotencyKey(request.workspaceId, request.idempotencyKey);
        throw;
      }
    };
  };

  const std::string notePath = std::string("/v1/notes/") + kNoteIdPattern;

  http.Post(notePath + "/transcribe",
            stageRoute("transcribe", [this](const StageRequest&, const NoteRow& note) {
              if (!note.audioUploaded) {
                throw HttpError(409, codes::kBadRequest, "Audio catatan belum diunggah.", false,
                                Json{{"status", note.status}});
              }
              const auto audioPath = objects_.pathOf(note.audioKey);
              if (!audioPath) throw std::runtime_error("bad audio key for " + note.id);
              TranscribeOptions options;
              options.workers = options_.transcribeWorkers;
              std::vector<TranscriptSegment> segments;
              try {
                segments = transcribeAudioFile(audioPath->string(), options);
              } catch (const DecodeError& e) {
                throw HttpError(422, codes::kBadRequest,
                                std::string("Audio tidak dapat didekode: ") + e.what());
              }
              // Times on the original recording's timeline, where the user lived the meeting.
              // A map the server cannot read (stored before maps were checked) leaves the times
              // on the uploaded audio's timeline rather than failing the note for good.
              if (note.vadOffsetMapJson) {
                if (const auto map = OffsetMap::parse(*note.vadOffsetMapJson)) {
                  for (TranscriptSegment& segment : segments) {
                    segment.startMs = map->trimmedToOriginalMs(segment.startMs);
                    segment.endMs =
                        std::max(segment.startMs + 1, map->trimmedToOriginalMs(segment.endMs));
                  }
                } else {
                  std::cerr << "devserver: note " << note.id
                            << " has an unreadable offset map; transcript left on the uploaded "
                               "audio's timeline"
                            << std::endl;
                }
              }
              const std::string key = ObjectStore::transcriptKey(note.workspaceId, note.id);
              objects_.put(key, transcriptJsonl(segments));
              notes_.setTranscript(note.id, key, kAiKeySource);
              const auto updated = notes_.find(note.workspaceId, note.id);
              Json answer;
              answer["note_id"] = note.id;
              answer["status"] = updated ? updated->status : note.status;
              answer["r2_transcript_key"] = key;
              answer["ai_key_source_used"] = kAiKeySource;
              answer["segments_count"] = segments.size();
              return answer;
            }));

  http.Post(notePath + "/summarize",
            stageRoute("summarize", [this](const StageRequest& request, const NoteRow& note) {
              // A template's prompt needs a hosted model; this server keeps its extractive
              // summary, headed by the template's name, and says so in model_used.
              std::optional<TemplateRow> applied;
              const std::string templateId = optionalString(request.body, "template_id");
              if (!templateId.empty()) {
                applied = notes_.findTemplate(note.workspaceId, templateId);
                if (!applied) {
                  throw HttpError(404, codes::kBadRequest, "Template tidak ditemukan.", false,
                                  Json{{"field", "template_id"}});
                }
              }
              SummaryOptions options;
              const auto deep = request.body.find("deep_analysis");
              if (deep != request.body.end() && !deep->is_null()) {
                if (!deep->is_boolean()) wrongType("deep_analysis", "boolean");
                options.deepAnalysis = deep->get<bool>();
              }
              options.title = note.title;
              SummaryResult summary = summarize(storedTranscript(objects_, note), options);
              if (applied) {
                summary.summaryText = applied->name + "\n\n" + summary.summaryText;
                summary.modelUsed += "; server lokal tidak dapat mengikuti instruksi template";
              }
              notes_.setSummary(note.id, summary.summaryText, summary.mindmapJson,
                                summary.actionItems, kAiKeySource);
              // Counted per mode in the workspace's metrics.
              const std::string mode = optionalString(request.body, "mode_override");
              notes_.setAiModeUsed(note.id,
                                   mode.empty() ? store_.activeAiMode(note.workspaceId) : mode);
              const auto updated = notes_.find(note.workspaceId, note.id);
              Json answer;
              answer["note_id"] = note.id;
              answer["status"] = updated ? updated->status : note.status;
              answer["summary_text"] = summary.summaryText;
              answer["action_items_count"] = summary.actionItems.size();
              answer["model_used"] = summary.modelUsed;
              answer["ai_key_source_used"] = kAiKeySource;
              return answer;
            }));

  http.Post(
      notePath + "/embed", stageRoute("embed", [this](const StageRequest&, const NoteRow& note) {
        std::vector<StoredChunk> stored;
        for (const TranscriptChunk& chunk : chunkTranscript(storedTranscript(objects_, note))) {
          stored.push_back({note.id, note.title, chunk.text, chunk.startMs, chunk.endMs,
                            packVector(embedText(chunk.text))});
        }
        notes_.setChunks(note.id, stored, kAiKeySource);
        const auto updated = notes_.find(note.workspaceId, note.id);
        Json answer;
        answer["note_id"] = note.id;
        answer["status"] = updated ? updated->status : note.status;
        answer["chunks_saved"] = stored.size();
        answer["embedding_dimensions"] = kEmbeddingDimensions;
        answer["ai_key_source_used"] = kAiKeySource;
        return answer;
      }));

  http.Post("/v1/search", [this](const httplib::Request& req, httplib::Response& res) {
    const RequestContext ctx(store_, req);
    const Json body = parseJsonObject(req);
    const std::string workspaceId = requiredString(body, "workspace_id");
    ctx.requireTenant(workspaceId);
    const std::string query = requiredString(body, "query", kMaxSearchQueryBytes);
    int limit = 20;
    if (const auto it = body.find("limit"); it != body.end() && !it->is_null()) {
      if (!it->is_number_integer()) wrongType("limit", "bilangan bulat");
      limit = it->get<int>();
      if (limit < 1 || limit > 50) badField("limit", "limit harus antara 1 dan 50.");
    }
    if (!hasWordCharacter(query)) {
      throw HttpError(400, codes::kFtsSyntaxInvalid,
                      "Kata kunci pencarian tidak valid. Masukkan minimal 1 kata alfanumerik "
                      "tanpa operator khusus.");
    }
    const std::vector<float> queryVector = embedText(query);
    struct Best {
      double score = -1;
      StoredChunk chunk;
    };
    std::map<std::string, Best> bestByNote;
    std::vector<std::string> order;
    for (StoredChunk& chunk : notes_.searchableChunks(workspaceId)) {
      const auto vector = unpackVector(chunk.vectorBlob);
      if (!vector) continue;
      const double score = cosine(queryVector, *vector);
      if (score < kMinSearchScore) continue;
      auto [it, inserted] = bestByNote.try_emplace(chunk.noteId);
      if (inserted) order.push_back(chunk.noteId);
      if (score > it->second.score) it->second = Best{score, std::move(chunk)};
    }
    std::stable_sort(order.begin(), order.end(), [&](const std::string& a, const std::string& b) {
      return bestByNote[a].score > bestByNote[b].score;
    });
    if (order.size() > static_cast<size_t>(limit)) order.resize(static_cast<size_t>(limit));
    Json hits = Json::array();
    for (const std::string& noteId : order) {
      const Best& best = bestByNote[noteId];
      Json hit;
      hit["note_id"] = noteId;
      hit["title"] = best.chunk.noteTitle;
      hit["score"] = best.score;
      hit["match_snippet"] = matchSnippet(best.chunk.text, query);
      hit["start_ms"] = best.chunk.startMs;
      hit["end_ms"] = best.chunk.endMs;
      hits.push_back(std::move(hit));
    }
    sendJson(res, 200, Json{{"hits", std::move(hits)}});
  });
}

}  // namespace kivo::devserver
