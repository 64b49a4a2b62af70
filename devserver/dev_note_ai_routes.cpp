#include "dev_note_ai_routes.h"

#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "dev_embedding.h"
#include "dev_errors.h"
#include "dev_http.h"
#include "dev_note_store.h"
#include "dev_object_store.h"
#include "dev_store.h"
#include "dev_transcript.h"

namespace kivo::devserver {
namespace {

// Capture group 1 is the note id the handlers read from req.matches[1]. isNoteId() applies the
// same alphabet and length to ids that arrive in a body, so the two must change together.
constexpr const char* kNoteIdPattern = "([A-Za-z0-9_-]{1,64})";
constexpr const char* kAiKeySource = "dev_local";
// Sent as the error code when a translation is asked for that cannot be produced; it is defined
// here and not among the shared codes.
constexpr const char* kAiUpstreamError = "AI_UPSTREAM_ERROR";
constexpr const char* kPassthroughModel = "kivo-dev-passthrough";
constexpr const char* kEmailModel = "kivo-dev-template";
constexpr const char* kRetrievalModel = "kivo-dev-retrieval";

// Limits of what a client may ask; the server's JSON body limit still applies on top.
constexpr std::size_t kMaxLanguageChars = 64;
// The error messages for the language, message and mention limits spell their numbers out, so
// changing a limit means changing its text too.
constexpr std::size_t kMaxChatMessageBytes = 4000;
constexpr std::size_t kMaxMentions = 5;
// Passages quoted in a chat answer, and the least similarity a quoted passage needs.
constexpr std::size_t kChatPassages = 3;
// The bound is inclusive: a passage scoring exactly 0.05 may be quoted.
constexpr double kMinPassageScore = 0.05;

// One answer serves unknown ids, notes outside the workspace and trashed notes, so a client cannot
// tell these cases apart.
[[noreturn]] void noteNotFound() {
  throw HttpError(404, codes::kBadRequest, "Catatan tidak ditemukan.");
}

bool isNoteId(const std::string& id) {
  return !id.empty() && id.size() <= 64 && std::all_of(id.begin(), id.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-';
  });
}

std::string lowerAscii(std::string text) {
  // The cast keeps bytes above 127, as found in UTF-8 text, from reaching tolower() as negative
  // values, which is undefined.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  // Blank text has to return here, since the length below would be computed from npos. For "  a b
  // " first is 2 and the last kept index is 4, so 3 characters remain: "a b".
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// Negative times count as zero. Minutes are not carried into hours: 3725000 ms is 3725 s and
// prints as "62:05".
std::string clock(std::int64_t ms) {
  const std::int64_t seconds = std::max<std::int64_t>(0, ms) / 1000;
  char out[32];
  std::snprintf(out, sizeof out, "%02lld:%02lld", static_cast<long long>(seconds / 60),
                static_cast<long long>(seconds % 60));
  return out;
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  // A last line without a newline is kept because npos is cut down to the text size; start then
  // becomes size + 1 and ends the loop. "a\n\nb" gives "a" and "b", the blank line between them
  // being dropped.
  while (start <= text.size()) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    std::string line = trimmed(text.substr(start, end - start));
    if (!line.empty()) out.push_back(std::move(line));
    start = end + 1;
  }
  return out;
}

// The request's workspace, which must be the session's.
std::string requestWorkspace(const RequestContext& ctx, const Json& body) {
  const std::string workspaceId = requiredString(body, "workspace_id");
  ctx.requireTenant(workspaceId);
  return workspaceId;
}

NoteRow requireNote(NoteStore& notes, const std::string& workspaceId, const std::string& noteId) {
  auto note = notes.find(workspaceId, noteId);
  // Trash counts as gone for all three routes, even though the store still returns the row.
  if (!note || note->isTrashed) noteNotFound();
  return std::move(*note);
}

// Returns a reference into the note, so the caller's NoteRow must outlive it; the handlers keep
// theirs in a local. The 409 carries the note's status, so a client can see what state the note is
// in.
const std::string& requireSummary(const NoteRow& note) {
  if (!note.summaryText || note.summaryText->empty()) {
    throw HttpError(409, codes::kBadRequest, "Catatan belum diringkas.", false,
                    Json{{"status", note.status}});
  }
  return *note.summaryText;
}

std::vector<TranscriptSegment> transcriptOf(const ObjectStore& objects, const NoteRow& note) {
  // Having no key is a normal state and gives no segments. A key whose object cannot be read is a
  // fault of the server's storage, not of the request, hence a plain runtime_error instead of an
  // HttpError.
  if (!note.transcriptKey) return {};
  const auto text = objects.read(*note.transcriptKey);
  if (!text) throw std::runtime_error("transcript object missing for " + note.id);
  return parseTranscriptJsonl(*text);
}

// A stretch of a note the chat may quote: a transcript chunk with its time, or a line of the
// summary (no time).
struct Passage {
  std::string noteId;
  std::string title;
  std::string text;
  std::optional<std::int64_t> startMs;
  // Stays 0 until the chat handler compares the passage with the question.
  double score = 0;
};

// Transcript chunks come first, then summary lines. The chat's stable sort falls back on this
// order for equal scores, so a transcript chunk wins a tie against a summary line of the same
// note.
std::vector<Passage> passagesOf(const ObjectStore& objects, const NoteRow& note) {
  std::vector<Passage> out;
  for (const TranscriptChunk& chunk : chunkTranscript(transcriptOf(objects, note))) {
    out.push_back({note.id, note.title, chunk.text, chunk.startMs, 0});
  }
  if (note.summaryText) {
    for (std::string& line : lines(*note.summaryText)) {
      out.push_back({note.id, note.title, std::move(line), std::nullopt, 0});
    }
  }
  return out;
}

std::string noteLabel(const NoteRow& note) {
  return note.title.empty() ? std::string("Catatan") : note.title;
}

}  // namespace

void installNoteAiRoutes(httplib::Server& http, DevStore& store, NoteStore& notes,
                         const ObjectStore& objects) {
  const std::string notePath = std::string("/v1/notes/") + kNoteIdPattern;

  // Recordings here are recognised as English, so the only honest translation is to English:
  // the note's own text. Any other language would need an engine this server does not have.
  http.Post(notePath + "/translate", [&store, &notes, &objects](const httplib::Request& req,
                                                                httplib::Response& res) {
    const RequestContext ctx(store, req);
    const Json body = parseJsonObject(req);
    const std::string workspaceId = requestWorkspace(ctx, body);
    const std::string language = trimmed(requiredString(body, "target_language"));
    if (language.empty() || language.size() > kMaxLanguageChars) {
      badField("target_language", "target_language harus 1-64 karakter.");
    }
    const std::string scope = requiredString(body, "source_scope");
    if (scope != "summary" && scope != "both") {
      badField("source_scope", "source_scope harus summary atau both.");
    }
    const NoteRow note = requireNote(notes, workspaceId, req.matches[1].str());
    const std::string& summary = requireSummary(note);
    if (lowerAscii(language) != "english") {
      throw HttpError(502, kAiUpstreamError,
                      "Server pengembangan lokal tidak memiliki mesin penerjemah; catatan tidak "
                      "dapat diterjemahkan ke " +
                          language + ".",
                      false, Json{{"target_language", language}});
    }
    Json answer;
    answer["note_id"] = note.id;
    answer["workspace_id"] = note.workspaceId;
    answer["target_language"] = "English";
    answer["source_scope"] = scope;
    answer["translated_summary"] = summary;
    if (scope == "both") {
      std::string transcript;
      for (const TranscriptSegment& segment : transcriptOf(objects, note)) {
        if (!transcript.empty()) transcript += '\n';
        transcript += "[" + clock(segment.startMs) + "] " + segment.speaker + ": " + segment.text;
      }
      answer["translated_transcript"] = transcript;
    }
    answer["model_used"] = kPassthroughModel;
    answer["ai_key_source_used"] = kAiKeySource;
    sendJson(res, 200, answer);
  });

  http.Post(notePath + "/generate-email",
            [&store, &notes](const httplib::Request& req, httplib::Response& res) {
              const RequestContext ctx(store, req);
              const Json body = parseJsonObject(req);
              const std::string workspaceId = requestWorkspace(ctx, body);
              const std::string tone = optionalString(body, "tone");
              if (!tone.empty() && tone != "formal") {
                badField("tone", "Server pengembangan hanya menulis email dengan tone formal.");
              }
              bool includeActionItems = true;
              if (const auto it = body.find("include_action_items");
                  it != body.end() && !it->is_null()) {
                if (!it->is_boolean()) wrongType("include_action_items", "boolean");
                includeActionItems = it->get<bool>();
              }
              const NoteRow note = requireNote(notes, workspaceId, req.matches[1].str());
              const std::string& summary = requireSummary(note);
              std::vector<ActionItemRow> items;
              if (includeActionItems) items = notes.actionItems(note.id);

              const std::string title = noteLabel(note);
              std::string text = "Yth. Bapak/Ibu,\n\nTerima kasih atas waktu dan kehadiran "
                                 "Anda dalam pertemuan \"" +
                                 title + "\". Berikut ringkasan pembahasan kita:\n\n" + summary +
                                 "\n";
              if (!items.empty()) {
                text += "\nTindak lanjut yang telah disepakati:\n";
                for (std::size_t i = 0; i < items.size(); ++i) {
                  text += std::to_string(i + 1) + ". " + items[i].title + "\n";
                }
              }
              text +=
                  "\nMohon kabari kami apabila ada hal yang perlu ditambahkan atau diperbaiki."
                  "\n\nHormat kami,";
              Json answer;
              answer["note_id"] = note.id;
              answer["workspace_id"] = note.workspaceId;
              answer["subject"] = "Tindak Lanjut: " + title;
              answer["body_text"] = text;
              answer["action_items_included"] = items.size();
              answer["model_used"] = kEmailModel;
              answer["ai_key_source_used"] = kAiKeySource;
              sendJson(res, 200, answer);
            });

  // Retrieval over the note and its mentioned notes with the hashed embeddings: the answer
  // quotes the passages closest to the question. Mentioned ids the workspace does not hold
  // are left out, never revealed as belonging to someone else.
  http.Post(notePath + "/chat", [&store, &notes, &objects](const httplib::Request& req,
                                                           httplib::Response& res) {
    const RequestContext ctx(store, req);
    const Json body = parseJsonObject(req);
    const std::string workspaceId = requestWorkspace(ctx, body);
    const std::string message = trimmed(requiredString(body, "message", kMaxChatMessageBytes));
    if (message.empty()) badField("message", "message tidak boleh kosong.");
    std::vector<std::string> mentioned;
    if (const auto it = body.find("mentioned_note_ids"); it != body.end() && !it->is_null()) {
      if (!it->is_array()) wrongType("mentioned_note_ids", "daftar id catatan");
      if (it->size() > kMaxMentions) {
        badField("mentioned_note_ids", "Maksimal 5 catatan dapat di-@mention.");
      }
      for (const Json& id : *it) {
        if (!id.is_string()) wrongType("mentioned_note_ids", "daftar id catatan");
        mentioned.push_back(id.get<std::string>());
      }
    }
    const NoteRow note = requireNote(notes, workspaceId, req.matches[1].str());

    std::vector<NoteRow> sources{note};
    std::set<std::string> seen{note.id};
    for (const std::string& id : mentioned) {
      if (!isNoteId(id) || !seen.insert(id).second) continue;
      auto other = notes.find(workspaceId, id);
      if (other && !other->isTrashed) sources.push_back(std::move(*other));
    }

    const std::vector<float> question = embedText(message);
    std::vector<Passage> passages;
    for (const NoteRow& source : sources) {
      for (Passage& passage : passagesOf(objects, source)) {
        passage.score = cosine(question, embedText(passage.text));
        if (passage.score >= kMinPassageScore) passages.push_back(std::move(passage));
      }
    }
    // Stable: ties keep note order (the asked note first) and position within the note.
    std::stable_sort(passages.begin(), passages.end(),
                     [](const Passage& a, const Passage& b) { return a.score > b.score; });
    if (passages.size() > kChatPassages) passages.resize(kChatPassages);

    std::string text;
    Json cited = Json::array();
    if (passages.empty()) {
      text = "Tidak ada bagian catatan yang cocok dengan pertanyaan ini. Coba gunakan kata "
             "yang diucapkan dalam rekaman.";
    } else {
      text = "Bagian catatan yang paling sesuai dengan pertanyaan Anda:";
      std::set<std::string> citedSet;
      for (const Passage& passage : passages) {
        const std::string where =
            passage.startMs ? "[" + clock(*passage.startMs) + "]" : std::string("[ringkasan]");
        text += "\n- " + where + " " + (passage.title.empty() ? "Catatan" : passage.title) +
                ": \"" + passage.text + "\"";
        citedSet.insert(passage.noteId);
      }
      for (const NoteRow& source : sources) {
        if (citedSet.count(source.id) != 0) cited.push_back(source.id);
      }
    }
    Json answer;
    answer["note_id"] = note.id;
    answer["answer"] = text;
    answer["model_used"] = kRetrievalModel;
    answer["ai_key_source_used"] = kAiKeySource;
    answer["cited_note_ids"] = std::move(cited);
    sendJson(res, 200, answer);
  });
}

}  // namespace kivo::devserver
