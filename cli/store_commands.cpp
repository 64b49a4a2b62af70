/*
 * Gives command-line access to the local database: listing notes, indexing a transcript and
 * searching the indexed text. Each command parses its arguments first, so a usage error is thrown
 * before the database is opened. It then passes a lambda to withDatabase, which opens the store,
 * runs the lambda and closes the store again. The result is turned into JSON only after that
 * close.
 */
#include "cli_command.h"

#include "core/database/local_kivo_database.h"
#include "core/errors/kivo_error.h"

#include "core/async/wait_for.h"
#include <QFile>

namespace kivo::cli {

namespace {

// Runs one operation against the app's own database file and closes it afterwards.
template <class Fn>
auto withDatabase(Fn fn) {
  std::shared_ptr<LocalKivoDatabase> db = LocalKivoDatabase::openPersistent();
  // The destructor runs after the return value is built, and also when `fn` throws. `fn` must
  // therefore finish its database work before it returns, which is why the callers put waitFor
  // inside the lambda: a task still pending would meet a closed database.
  struct Closer {
    std::shared_ptr<LocalKivoDatabase> db;
    ~Closer() { db->closeNow(); }
  } closer{db};
  return fn(*db);
}

int notesCommand(const QStringList& argv) {
  const CommandArgs args(argv, {QStringLiteral("workspace")});
  args.requirePositional(0, QStringLiteral("notes"));
  const QString workspace = args.requiredOption(QStringLiteral("workspace"));
  const auto notes = withDatabase(
      [&](LocalKivoDatabase& db) { return kivo::waitFor(db.listLocalNotes(workspace)); });
  // An explicit array, so a workspace without notes prints [] rather than null.
  auto out = nlohmann::ordered_json::array();
  for (const auto& note : notes) out.push_back(note.toJson());
  printJson(out.dump());
  return 0;
}

int indexTranscriptCommand(const QStringList& argv) {
  const CommandArgs args(argv, {QStringLiteral("workspace"), QStringLiteral("note")});
  // Has to come before first() below, which needs a non-empty list.
  args.requirePositional(1, QStringLiteral("FILE.jsonl"));
  const QString workspace = args.requiredOption(QStringLiteral("workspace"));
  const QString note = args.requiredOption(QStringLiteral("note"));
  // Read by the store in pieces: a long meeting's transcript never sits whole in memory.
  const QString path = args.positional().first();
  const auto count = withDatabase([&](LocalKivoDatabase& db) {
    return kivo::waitFor(db.indexTranscriptJsonlFile(path, note, workspace));
  });
  // The output is a bare JSON number, not an object.
  printJson(nlohmann::ordered_json(count).dump());
  return 0;
}

int searchCommand(const QStringList& argv) {
  const CommandArgs args(argv, {QStringLiteral("workspace")});
  if (args.positional().isEmpty()) throw ArgumentError(QStringLiteral("QUERY"), QStringLiteral("is required"));
  const QString workspace = args.requiredOption(QStringLiteral("workspace"));
  // Several words form one query without shell quotes: `search --workspace W budget plan` looks
  // for "budget plan".
  const QString query = args.positional().join(QLatin1Char(' '));
  const auto hits = withDatabase([&](LocalKivoDatabase& db) {
    return kivo::waitFor(db.searchTranscriptOffline(query, workspace));
  });
  // Hits are printed in the order the store returned them; no match gives [].
  auto out = nlohmann::ordered_json::array();
  for (const auto& hit : hits) out.push_back(hit.toJson());
  printJson(out.dump());
  return 0;
}

}  // namespace

std::vector<CliCommand> storeCommands() {
  return {
      {QStringLiteral("notes"), QStringLiteral("notes --workspace W"),
       QStringLiteral("List the workspace's local notes (newest first) as a JSON array of rows."),
       notesCommand},
      {QStringLiteral("index-transcript"),
       QStringLiteral("index-transcript --workspace W --note N FILE.jsonl"),
       QStringLiteral("Index a transcript (JSON Lines) for offline search; prints the number of segments."),
       indexTranscriptCommand},
      {QStringLiteral("search"), QStringLiteral("search --workspace W QUERY"),
       QStringLiteral("Search the workspace's indexed transcripts offline; prints the hits as JSON."),
       searchCommand},
  };
}

}  // namespace kivo::cli
