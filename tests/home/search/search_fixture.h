/*
 * Builds the surroundings of a search test: an HTTP server with scripted answers, a client signed
 * in to it, and a local store filled with three transcripts. The constructor starts the server
 * first, because the client needs its address, and waits for the tokens and the index, so a test
 * can search at once. Tests script answers with remoteHit() and hitsAnswer(), search through the
 * shared client and store, and count what reached the server.
 */
#pragma once

#include "core/auth/in_memory_token_storage.h"
#include "core/database/local_kivo_database.h"
#include "core/network/kivo_api_client.h"
#include "scripted_http_server.h"
#include "test_support.h"

#include <QNetworkAccessManager>
#include <QTcpServer>

#include <memory>

namespace kivo::test {

inline const QString kWorkspace = QStringLiteral("ws_a");
inline const QString kSearchPath = QStringLiteral("/v1/search");

// Two notes of the workspace with spoken transcripts, and one note of another workspace that
// must never show up. Segment ids are workspace_note_index.
inline const char* kBudgetTranscript =
    "{\"speaker\":\"Alice\",\"start_ms\":61234,\"end_ms\":64000,\"text\":\"anggaran kuartal "
    "tiga disetujui\"}\n"
    "{\"speaker\":\"Budi\",\"start_ms\":64000,\"end_ms\":70000,\"text\":\"jadwal peluncuran "
    "mundur\"}\n";
inline const char* kRoadmapTranscript =
    "{\"speaker\":\"Citra\",\"start_ms\":0,\"end_ms\":3000,\"text\":\"anggaran pemasaran "
    "naik\"}\n";
inline const char* kForeignTranscript =
    "{\"speaker\":\"Eve\",\"start_ms\":0,\"end_ms\":1000,\"text\":\"anggaran rahasia\"}\n";

using Json = nlohmann::ordered_json;

// The times are fixed at 0 and 1000 ms; tests that need a missing or mistyped field write the JSON
// by hand.
inline Json remoteHit(const char* noteId, const char* title, double score, const char* snippet) {
  return Json{{"note_id", noteId},        {"title", title}, {"score", score},
              {"match_snippet", snippet}, {"start_ms", 0},  {"end_ms", 1000}};
}

inline ScriptedResponse hitsAnswer(const Json& hits) {
  return ScriptedResponse::json(200, Json{{"hits", hits}});
}

// A signed-in API client over a scripted server and a real local store on disk with the
// transcripts above indexed.
struct SearchFixture {
  // Declared first and so destroyed last, after the client that talks to it.
  ScriptedHttpServer server;
  std::shared_ptr<QNetworkAccessManager> http = std::make_shared<QNetworkAccessManager>();
  std::shared_ptr<InMemoryTokenStorage> tokens = std::make_shared<InMemoryTokenStorage>();
  std::shared_ptr<KivoApiClient> api;
  std::shared_ptr<LocalKivoDatabase> database;

  // The name picks the scratch directory, so tests should use different ones. A failed listen
  // aborts the run, as a constructor has no result to report it with.
  explicit SearchFixture(const QString& name) {
    if (!server.listen()) qFatal("scripted server could not listen");
    api = std::make_shared<KivoApiClient>(server.baseUrl(), http, tokens);
    // Long enough for an answer delayed by 200 ms and short enough to give up on one delayed by
    // 3000 ms.
    api->setRequestTimeoutForTesting(std::chrono::milliseconds(1500));
    kivo::test::waitFor(tokens->write({QStringLiteral("at-1"), QStringLiteral("rt-1"), kWorkspace}));
    database = LocalKivoDatabase::openAt(freshScratchDir(name) + QStringLiteral("/local.sqlite"));
    index(kBudgetTranscript, QStringLiteral("note_budget"), kWorkspace);
    index(kRoadmapTranscript, QStringLiteral("note_roadmap"), kWorkspace);
    index(kForeignTranscript, QStringLiteral("note_foreign"), QStringLiteral("ws_other"));
  }
  // Closes the store explicitly, since others may still share it. A test may already have closed
  // it, so closing twice has to work.
  ~SearchFixture() { database->closeNow(); }

  // Waits until the transcript is indexed; a search started earlier could miss its segments.
  void index(const char* jsonl, const QString& noteId, const QString& workspaceId) {
    (void)kivo::test::waitFor(
        database->indexTranscriptJsonl(QString::fromUtf8(jsonl), noteId, workspaceId));
  }

  // Points the client at a port where nobody listens.
  void makeServerUnreachable() {
    // Binding a socket finds a port that is free, and closing it leaves nobody there. The client
    // is replaced, not changed, so a controller built earlier keeps the old one. The token storage
    // is shared, so the new client is signed in too.
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost)) qFatal("no free port");
    const quint16 port = probe.serverPort();
    probe.close();
    api = std::make_shared<KivoApiClient>(QStringLiteral("http://127.0.0.1:%1").arg(port), http,
                                          tokens);
  }

  // Counts only posts to the search path, so other requests do not disturb the expected numbers.
  [[nodiscard]] int searchRequests() const { return server.countOf("POST", kSearchPath); }
};

}  // namespace kivo::test
