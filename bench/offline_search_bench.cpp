// Offline transcript search and transcript indexing through LocalKivoDatabase, against the
// same SQL on a bare sqlite3 connection to the same file.
//
// The 1,000,000-segment database is built once (bare bulk insert over the store's own schema)
// and cached next to the executable in bench-data/; --rebuild builds it again. Indexing runs
// on a scratch copy so the cached file never changes.

#include "bench_figure.h"
#include "core/async/wait_for.h"
#include "core/database/database_executor.h"
#include "core/database/fts_query_sanitizer.h"
#include "core/database/local_kivo_database.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kNotes = 2000;
constexpr int kSegmentsPerNote = 500;
constexpr int kVocabularySize = 4000;
constexpr int kQueries = 60;
constexpr int kSearchRounds = 10;
constexpr int kCommonWordRounds = 15;
constexpr int kIndexSegments = 2000;
constexpr int kIndexRuns = 15;
const char* const kWorkspace = "ws_bench";
// With 2,000 notes this puts 400 notes (200,000 segments) in the other workspace and leaves 1,600
// notes (800,000 segments) in the searched one, so the workspace filter has matching rows to
// reject.
const char* const kOtherWorkspace = "ws_office";  // every fifth note

// Identical to the store's search statement (below its ranking bound).
const char* const kSearchSql = R"(SELECT s.id AS segment_id, s.note_id, s.workspace_id,
  s.segment_index, s.speaker, s.start_ms, s.end_ms, s.text,
  bm25(local_transcript_fts) AS rank_score
FROM local_transcript_fts
INNER JOIN local_transcript_segments AS s ON s.rowid = local_transcript_fts.rowid
WHERE s.workspace_id = ?1 AND local_transcript_fts MATCH ?2
ORDER BY rank_score ASC
LIMIT ?3)";
// The statement before the rowid join: every match ranked, joined on the text key.
const char* const kTextKeySearchSql = R"(SELECT s.id AS segment_id, s.note_id, s.workspace_id,
  s.segment_index, s.speaker, s.start_ms, s.end_ms, s.text,
  bm25(local_transcript_fts) AS rank_score
FROM local_transcript_fts
INNER JOIN local_transcript_segments AS s ON s.id = local_transcript_fts.segment_id
WHERE s.workspace_id = ?1 AND local_transcript_fts MATCH ?2
ORDER BY rank_score ASC
LIMIT ?3)";
const char* const kInsertNoteSql = R"(INSERT INTO local_notes (id, workspace_id, title,
  source_type, status, duration_sec, original_duration_sec, sync_status, updated_at)
VALUES (?1, ?2, ?3, 'desktop_recording', 'ready', ?4, ?4, 'synced', ?5))";
const char* const kInsertSegmentSql = R"(INSERT INTO local_transcript_segments (
  id, note_id, workspace_id, segment_index, speaker, start_ms, end_ms, text, confidence)
VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9))";
const char* const kInsertFtsSql = R"(INSERT INTO local_transcript_fts (
  rowid, segment_id, note_id, workspace_id, speaker, text)
VALUES (?1, ?2, ?3, ?4, ?5, ?6))";
const char* const kDeleteFtsSql = R"(DELETE FROM local_transcript_fts
WHERE rowid IN (SELECT rowid FROM local_transcript_segments WHERE workspace_id = ?1 AND note_id = ?2)
  AND workspace_id = ?1 AND note_id = ?2)";
const char* const kDeleteSegmentsSql =
    "DELETE FROM local_transcript_segments WHERE workspace_id = ?1 AND note_id = ?2";

double millisSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Nearest-rank percentile: sorts its own copy and returns a real sample without interpolating. For
// 180 samples and p = 0.95 the rank is 171, so the result is element 170; for 5 samples and p =
// 0.5 it is the third smallest. The clamp lifts rank 0 to 1 when p is 0. The samples must not be
// empty.
double percentile(std::vector<double> samples, double p) {
  std::sort(samples.begin(), samples.end());
  const auto rank = static_cast<std::size_t>(std::ceil(p * static_cast<double>(samples.size())));
  return samples[std::clamp<std::size_t>(rank, 1, samples.size()) - 1];
}

// Word frequencies follow Zipf's law (s = 1): common Indonesian and English words first,
// then made-up words built from Indonesian-like syllables.
class Vocabulary {
public:
  // Position in m_words is the frequency rank, so the order of this list matters: words near the
  // front turn up most often in the sentences. Made-up words fill the ranks after it.
  explicit Vocabulary(std::mt19937_64& rng) {
    for (const char* word :
         {"yang",    "dan",     "di",         "itu",       "ini",       "untuk",    "dengan",
          "tidak",   "kita",    "ada",        "akan",      "ke",        "dari",     "saya",
          "jadi",    "ya",      "the",        "and",       "we",        "to",       "kalau",
          "sudah",   "juga",    "bisa",       "karena",    "dalam",     "pada",     "mereka",
          "lebih",   "oke",     "is",         "of",        "that",      "so",       "harus",
          "kami",    "semua",   "tim",        "rapat",     "proyek",    "anggaran", "minggu",
          "bulan",   "budget",  "meeting",    "deadline",  "klien",     "laporan",  "target",
          "produk",  "desain",  "server",     "data",      "rilis",     "jadwal",   "biaya",
          "kontrak", "vendor",  "presentasi", "marketing", "penjualan", "keuangan", "sprint",
          "review",  "update",  "issue",      "bug",       "fitur",     "dokumen",  "strategi",
          "kuartal", "revenue", "timeline",   "prioritas"}) {
      add(word);
    }
    const char* syllables[] = {
        "ba", "ka", "ma",   "ra",  "sa",  "ta", "la",  "na",  "pa",  "da",  "ga",  "ja", "be", "ke",
        "me", "se", "te",   "pe",  "di",  "ri", "si",  "ti",  "ni",  "ku",  "mu",  "ru", "su", "tu",
        "lo", "no", "ngan", "kan", "nya", "an", "ber", "per", "ter", "lah", "wan", "ong"};
    std::uniform_int_distribution<std::size_t> syllable(0, std::size(syllables) - 1);
    std::uniform_int_distribution<int> length(2, 4);
    // Draws words of two to four syllables until the vocabulary is full. A duplicate is thrown
    // away and drawn again, because a word held at two ranks would be more frequent than either
    // rank implies.
    while (m_words.size() < kVocabularySize) {
      std::string word;
      for (int i = length(rng); i > 0; --i) word += syllables[syllable(rng)];
      if (std::find(m_words.begin(), m_words.end(), word) == m_words.end()) add(word);
    }
    // Builds running sums of 1/rank, then divides by the total so the table ends at exactly 1. For
    // 4,000 words the total is about 8.87, so the first word covers 0 to about 0.113 and the
    // second reaches about 0.169.
    double total = 0;
    for (std::size_t rank = 1; rank <= m_words.size(); ++rank) {
      total += 1.0 / static_cast<double>(rank);
      m_cdf.push_back(total);
    }
    for (double& value : m_cdf) value /= total;
  }

  // The rank here is a zero-based index without a bounds check, unlike the one-based rank used to
  // compute the weights. The caller keeps it below the vocabulary size.
  [[nodiscard]] const std::string& word(std::size_t rank) const { return m_words[rank]; }

  // Joins 8 to 20 independently drawn words with single spaces. makeTranscript counts those spaces
  // to get the word count.
  [[nodiscard]] std::string sentence(std::mt19937_64& rng) const {
    std::uniform_int_distribution<int> words(8, 20);
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    std::string text;
    for (int i = words(rng); i > 0; --i) {
      // Inverse lookup: the first cumulative value not below the random number selects the word. A
      // draw of 0.15 passes the first entry (about 0.113) and stops at the second, giving \"dan\".
      // The final entry is 1, so a draw from this range always finds an entry.
      const auto rank = std::lower_bound(m_cdf.begin(), m_cdf.end(), uniform(rng)) - m_cdf.begin();
      if (!text.empty()) text += ' ';
      text += m_words[static_cast<std::size_t>(rank)];
    }
    return text;
  }

private:
  void add(const std::string& word) { m_words.push_back(word); }

  std::vector<std::string> m_words;
  // Runs parallel to m_words: entry i is the probability of drawing a word at index i or earlier.
  // Words added after it is computed would never be drawn.
  std::vector<double> m_cdf;
};

// One transcript line as it is fed to both sides: toJsonl serialises it for the store, and
// Bare::insertSegments binds it directly. Times are milliseconds from the start of the transcript.
struct Segment {
  std::string speaker;
  qint64 startMs;
  qint64 endMs;
  std::string text;
  double confidence;
};

// Generates segments in time order without overlap. The output depends on the order of draws from
// rng, so adding or reordering a draw changes the text that follows even with the same seed.
std::vector<Segment> makeTranscript(const Vocabulary& vocabulary, std::mt19937_64& rng, int count) {
  std::vector<Segment> segments;
  segments.reserve(count);
  qint64 clock = 0;
  std::uniform_int_distribution<int> speaker(1, 4);
  std::uniform_int_distribution<int> gap(200, 1500);
  std::uniform_real_distribution<double> confidence(0.6, 1.0);
  for (int i = 0; i < count; ++i) {
    std::string text = vocabulary.sentence(rng);
    // Allows 300 ms per word, counting words as spaces plus one: 8 words last 2,400 ms and 20
    // words last 6,000 ms.
    const qint64 length = 300 * static_cast<qint64>(std::count(text.begin(), text.end(), ' ') + 1);
    segments.push_back({"Speaker " + std::to_string(speaker(rng)), clock, clock + length,
                        std::move(text), confidence(rng)});
    // Leaves a pause of 200 to 1,500 ms before the next segment starts.
    clock += length + gap(rng);
  }
  return segments;
}

// Writes one JSON object per line. dump() without an indent stays on one line and escapes line
// breaks inside strings, so the newline added here is the only record separator.
QString toJsonl(const std::vector<Segment>& segments) {
  std::string jsonl;
  for (const Segment& segment : segments) {
    jsonl += nlohmann::ordered_json{{"speaker", segment.speaker},
                                    {"start_ms", segment.startMs},
                                    {"end_ms", segment.endMs},
                                    {"text", segment.text},
                                    {"confidence", segment.confidence}}
                 .dump();
    jsonl += '\n';
  }
  return QString::fromStdString(jsonl);
}

// A plain connection with the few helpers the references need; any failure ends the run.
class Bare {
public:
  // Opens without the create flag, so the file must already exist; a missing file ends the run
  // instead of producing an empty database.
  explicit Bare(const QString& path) {
    check(sqlite3_open_v2(path.toUtf8().constData(), &m_db, SQLITE_OPEN_READWRITE, nullptr));
  }
  ~Bare() {
    // Statements are finalized first because sqlite3_close refuses to close a connection that
    // still has prepared statements.
    for (sqlite3_stmt* statement : m_statements) sqlite3_finalize(statement);
    sqlite3_close(m_db);
  }

  void exec(const char* sql) { check(sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr)); }

  // The returned statement belongs to this object, which finalizes it on destruction, so callers
  // must not do so. The persistent flag tells SQLite that the statement will be kept and reused
  // many times.
  sqlite3_stmt* prepare(const char* sql) {
    sqlite3_stmt* statement = nullptr;
    check(sqlite3_prepare_v3(m_db, sql, -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr));
    m_statements.push_back(statement);
    return statement;
  }

  // Copied: callers pass temporaries (a workspace literal), which SQLITE_STATIC would leave
  // dangling by the time the statement runs.
  void text(sqlite3_stmt* statement, int index, const std::string& value) {
    check(sqlite3_bind_text(statement, index, value.data(), static_cast<int>(value.size()),
                            SQLITE_TRANSIENT));
  }
  void integer(sqlite3_stmt* statement, int index, qint64 value) {
    check(sqlite3_bind_int64(statement, index, value));
  }
  void real(sqlite3_stmt* statement, int index, double value) {
    check(sqlite3_bind_double(statement, index, value));
  }
  void run(sqlite3_stmt* statement) {
    int rc;
    while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
    }
    if (rc != SQLITE_DONE) check(rc);
    sqlite3_reset(statement);
  }

  // Inserts one note's segments into both tables, as the store does.
  void insertSegments(sqlite3_stmt* insertSegment, sqlite3_stmt* insertFts,
                      const std::string& workspace, const std::string& note,
                      const std::vector<Segment>& segments) {
    for (std::size_t i = 0; i < segments.size(); ++i) {
      const Segment& segment = segments[i];
      // Workspace, note and index together make the id unique, for example ws_bench_note_0_12. The
      // same id goes into both tables, and the search statement joins on it.
      const std::string id = workspace + "_" + note + "_" + std::to_string(i);
      text(insertSegment, 1, id);
      text(insertSegment, 2, note);
      text(insertSegment, 3, workspace);
      integer(insertSegment, 4, static_cast<qint64>(i));
      text(insertSegment, 5, segment.speaker);
      integer(insertSegment, 6, segment.startMs);
      integer(insertSegment, 7, segment.endMs);
      text(insertSegment, 8, segment.text);
      real(insertSegment, 9, segment.confidence);
      run(insertSegment);
      // Must be read directly after the segment insert, since the index insert below sets the
      // connection's last rowid itself.
      integer(insertFts, 1, sqlite3_last_insert_rowid(m_db));
      text(insertFts, 2, id);
      text(insertFts, 3, note);
      text(insertFts, 4, workspace);
      text(insertFts, 5, segment.speaker);
      text(insertFts, 6, segment.text);
      run(insertFts);
    }
  }

private:
  // Prints SQLite's message and exits with status 2. It suits calls that report success as
  // SQLITE_OK, not sqlite3_step.
  void check(int rc) {
    if (rc != SQLITE_OK) {
      std::fprintf(stderr, "sqlite error %d: %s\n", rc, sqlite3_errmsg(m_db));
      std::exit(2);
    }
  }

  sqlite3* m_db = nullptr;
  std::vector<sqlite3_stmt*> m_statements;
};

void buildDatabase(const QString& path, const Vocabulary& vocabulary) {
  QFile::remove(path);
  {
    // The store itself lays out the schema, so the file is exactly what the app would have.
    auto store = kivo::LocalKivoDatabase::openAt(path);
    // Waiting for one operation before closing lets the store finish opening the file and creating
    // its tables, which the bare connection below needs when it prepares its inserts.
    kivo::waitFor(store->listLocalNotes(QString::fromLatin1(kWorkspace)));
    store->closeNow();
  }
  const auto start = Clock::now();
  Bare bare(path);
  bare.exec("PRAGMA synchronous = OFF");  // this connection only; the file format is unchanged
  sqlite3_stmt* insertNote = bare.prepare(kInsertNoteSql);
  sqlite3_stmt* insertSegment = bare.prepare(kInsertSegmentSql);
  sqlite3_stmt* insertFts = bare.prepare(kInsertFtsSql);
  // The fixed seed makes a rebuild with the same constants and standard library produce the same
  // transcripts.
  std::mt19937_64 rng(20261217);
  bare.exec("BEGIN");
  for (int note = 0; note < kNotes; ++note) {
    // Notes 4, 9, 14 and so on go to the other workspace.
    const std::string workspace = note % 5 == 4 ? kOtherWorkspace : kWorkspace;
    const std::string noteId = "note_" + std::to_string(note);
    const auto segments = makeTranscript(vocabulary, rng, kSegmentsPerNote);
    bare.text(insertNote, 1, noteId);
    bare.text(insertNote, 2, workspace);
    bare.text(insertNote, 3, "Rapat " + std::to_string(note));
    // The last segment's end is the note's length, cut to whole seconds: 2,345,678 ms becomes
    // 2,345. Calling back() requires at least one segment per note.
    bare.integer(insertNote, 4, segments.back().endMs / 1000);
    bare.text(insertNote, 5, "2026-12-17T10:00:00.000Z");
    bare.run(insertNote);
    bare.insertSegments(insertSegment, insertFts, workspace, noteId, segments);
    // Commits every 100 notes, or 50,000 segments, which bounds the size of a transaction. With
    // 2,000 notes the last pass commits and opens an empty transaction, which the COMMIT after the
    // loop closes; for a count not divisible by 100 that COMMIT would save the remainder.
    if (note % 100 == 99) {
      bare.exec("COMMIT");
      bare.exec("BEGIN");
      std::fprintf(stderr, "\r  built %d/%d notes (%.0f s)", note + 1, kNotes,
                   millisSince(start) / 1000);
    }
  }
  bare.exec("COMMIT");
  std::fprintf(stderr, "\n");
}

struct Figures {
  double p50;
  double p95;
};

void printRow(const char* name, const Figures& figures) {
  std::printf("  %-34s p50 %9.3f ms   p95 %9.3f ms\n", name, figures.p50, figures.p95);
}

void benchSearch(const QString& path, const Vocabulary& vocabulary) {
  std::mt19937_64 rng(7);
  std::uniform_int_distribution<std::size_t> first(20, 300);
  std::uniform_int_distribution<std::size_t> second(50, 2000);
  std::vector<QString> queries;
  std::vector<std::string> expressions;  // the reference gets the match expression ready-made
  for (int i = 0; i < kQueries; ++i) {
    queries.push_back(
        QString::fromStdString(vocabulary.word(first(rng)) + " " + vocabulary.word(second(rng))));
    expressions.push_back(kivo::sanitizeFtsQuery(queries.back()).toStdString());
  }

  auto store = kivo::LocalKivoDatabase::openAt(path);
  const QString workspace = QString::fromLatin1(kWorkspace);
  Bare bare(path);
  sqlite3_stmt* search = bare.prepare(kSearchSql);
  // The store first asks whether the query matches more segments than it ranks in full; none
  // of these does, so the same two statements run on both sides.
  sqlite3_stmt* probe =
      bare.prepare("SELECT COALESCE(MAX(rowid), 0) FROM local_transcript_segments");
  sqlite3_stmt* beyond = bare.prepare(
      "SELECT rowid FROM local_transcript_fts WHERE local_transcript_fts MATCH ?1 LIMIT 1 "
      "OFFSET ?2");
  const auto bareSearch = [&](const std::string& expression) {
    sqlite3_step(probe);
    const qint64 bound = std::max<qint64>(kivo::LocalKivoDatabase::kRankedMatchFloor,
                                          sqlite3_column_int64(probe, 0) / 20);
    sqlite3_reset(probe);
    bare.text(beyond, 1, expression);
    bare.integer(beyond, 2, bound);
    if (sqlite3_step(beyond) == SQLITE_ROW) {
      std::fprintf(stderr, "a two-word query matched more than %lld segments\n",
                   static_cast<long long>(bound));
      std::exit(2);
    }
    sqlite3_reset(beyond);
    bare.text(search, 1, kWorkspace);
    bare.text(search, 2, expression);
    bare.integer(search, 3, 25);
    int rows = 0;
    while (sqlite3_step(search) == SQLITE_ROW) {
      for (int column = 0; column < 9; ++column) (void)sqlite3_column_text(search, column);
      ++rows;
    }
    sqlite3_reset(search);
    return rows;
  };

  std::size_t totalHits = 0;
  for (int i = 0; i < kQueries; ++i) {  // warm both connections and the page cache
    const auto hits = kivo::waitFor(store->searchTranscriptOffline(queries[i], workspace));
    if (static_cast<int>(hits.size()) != bareSearch(expressions[i])) {
      std::fprintf(stderr, "hit counts differ for %s\n", qPrintable(queries[i]));
      std::exit(2);
    }
    totalHits += static_cast<std::size_t>(hits.size());
  }

  std::vector<double> ours;
  std::vector<double> reference;
  for (int round = 0; round < kSearchRounds; ++round) {
    for (int i = 0; i < kQueries; ++i) {
      // Whichever runs a query second finds its pages warm in the CPU caches: the two take
      // turns going first.
      const auto timeOurs = [&] {
        const auto start = Clock::now();
        (void)kivo::waitFor(store->searchTranscriptOffline(queries[i], workspace));
        ours.push_back(millisSince(start));
      };
      const auto timeBare = [&] {
        const auto start = Clock::now();
        (void)bareSearch(expressions[i]);
        reference.push_back(millisSince(start));
      };
      if ((round + i) % 2 == 0) {
        timeOurs();
        timeBare();
      } else {
        timeBare();
        timeOurs();
      }
    }
  }
  // What every operation pays on top of its SQL: posting to the worker and resuming here.
  std::vector<double> roundTrips;
  for (int i = 0; i < 500; ++i) {
    const auto start = Clock::now();
    auto nothing = [](kivo::SqliteConnection&) { return 0; };
    (void)kivo::waitFor(store->executor()->submit(std::move(nothing)));
    roundTrips.push_back(millisSince(start));
  }
  store->closeNow();

  const Figures storeFigures{percentile(ours, 0.5), percentile(ours, 0.95)};
  const Figures bareFigures{percentile(reference, 0.5), percentile(reference, 0.95)};
  std::printf("\nOffline search: %d two-word queries x %d rounds, %.1f hits per query on average\n",
              kQueries, kSearchRounds, static_cast<double>(totalHits) / kQueries);
  printRow("searchTranscriptOffline", storeFigures);
  printRow("bare sqlite3, same statements", bareFigures);
  std::printf(
      "  ratio                              p50 %9.2fx        p95 %9.2fx   (goal <= 1.3x)\n",
      storeFigures.p50 / bareFigures.p50, storeFigures.p95 / bareFigures.p95);
  printRow("worker round trip, no SQL",
           {percentile(roundTrips, 0.5), percentile(roundTrips, 0.95)});
  const std::string method =
      "in process, 1 M segments, " + std::to_string(kQueries) + " random two-word queries x " +
      std::to_string(kSearchRounds) +
      " rounds, interleaved with the bare connection, the two taking turns going first";
  kivo::bench::printFigure({"Offline search p95, two-word queries (rare words)", storeFigures.p95,
                            NAN, "ms", NAN, "< 50 ms", storeFigures.p95 < 50, method});
  kivo::bench::printFigure({"Offline search p95 / bare sqlite3, same statements", storeFigures.p95,
                            bareFigures.p95, "ms", storeFigures.p95 / bareFigures.p95, "<= 1.3",
                            storeFigures.p95 / bareFigures.p95 <= 1.3, method});
}

// Common words: the queries whose ranking cost grows with the index. Each is timed through
// the store (which ranks only the newest matches past its bound) against the text-key
// statement ranking every match on a bare connection.
void benchCommonWords(const QString& path) {
  const char* const queries[] = {"the meeting", "yang", "the", "dan yang", "rapat anggaran"};
  auto store = kivo::LocalKivoDatabase::openAt(path);
  const QString workspace = QString::fromLatin1(kWorkspace);
  Bare bare(path);
  sqlite3_stmt* full = bare.prepare(kTextKeySearchSql);
  sqlite3_stmt* count =
      bare.prepare("SELECT count(*) FROM local_transcript_fts WHERE local_transcript_fts MATCH ?1");
  std::printf(
      "\nCommon words (%d rounds each, p50/p95; store vs. every match ranked on the text "
      "key, bare sqlite3)\n",
      kCommonWordRounds);
  for (const char* query : queries) {
    const QString text = QString::fromLatin1(query);
    const std::string expression = kivo::sanitizeFtsQuery(text).toStdString();
    bare.text(count, 1, expression.c_str());
    sqlite3_step(count);
    const long long matches = sqlite3_column_int64(count, 0);
    sqlite3_reset(count);
    kivo::OfflineSearchResult last =
        kivo::waitFor(store->searchTranscriptOfflineRanked(text, workspace));
    std::vector<double> ours;
    std::vector<double> reference;
    for (int round = 0; round < kCommonWordRounds; ++round) {
      auto start = Clock::now();
      last = kivo::waitFor(store->searchTranscriptOfflineRanked(text, workspace));
      ours.push_back(millisSince(start));
      start = Clock::now();
      bare.text(full, 1, kWorkspace);
      bare.text(full, 2, expression.c_str());
      bare.integer(full, 3, 25);
      while (sqlite3_step(full) == SQLITE_ROW) {
      }
      sqlite3_reset(full);
      reference.push_back(millisSince(start));
    }
    std::printf(
        "  %-16s %7lld matches (%4.1f %%)  ours p50 %7.1f p95 %7.1f ms%s   full ranking "
        "p50 %7.1f p95 %7.1f ms\n",
        query, matches, 100.0 * static_cast<double>(matches) / (kNotes * kSegmentsPerNote),
        percentile(ours, 0.5), percentile(ours, 0.95),
        last.limitedToRecentMatches ? " (newest matches)" : "                ",
        percentile(reference, 0.5), percentile(reference, 0.95));
    // The goal depends on the query's rarest word: under 5 % of the segments it must stay
    // interactive (50 ms), otherwise any query answers under 150 ms.
    double rarestShare = 1.0;
    for (const QString& word : text.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
      const std::string wordExpression = kivo::sanitizeFtsQuery(word).toStdString();
      bare.text(count, 1, wordExpression.c_str());
      sqlite3_step(count);
      rarestShare = std::min(rarestShare, static_cast<double>(sqlite3_column_int64(count, 0)) /
                                              (kNotes * kSegmentsPerNote));
      sqlite3_reset(count);
    }
    const double limitMs = rarestShare < 0.05 ? 50.0 : 150.0;
    const double p95 = percentile(ours, 0.95);
    char metric[160];
    std::snprintf(metric, sizeof metric, "Offline search p95 \"%s\" (rarest word in %.1f %%)%s", query,
                  100.0 * rarestShare, last.limitedToRecentMatches ? ", newest matches" : "");
    char goal[32];
    std::snprintf(goal, sizeof goal, "< %.0f ms", limitMs);
    kivo::bench::printFigure({metric, p95, percentile(reference, 0.95), "ms",
                              p95 / percentile(reference, 0.95), goal, p95 < limitMs,
                              "in process, 1 M segments, " + std::to_string(kCommonWordRounds) +
                                  " rounds; reference: every match ranked on the text key, bare "
                                  "sqlite3"});
  }
  store->closeNow();
}

void benchIndexing(const QString& cachedPath, const Vocabulary& vocabulary) {
  const QString path = cachedPath + QStringLiteral(".indexing");
  QFile::remove(path);
  if (!QFile::copy(cachedPath, path)) {
    std::fprintf(stderr, "cannot copy %s\n", qPrintable(cachedPath));
    std::exit(2);
  }
  std::mt19937_64 rng(99);
  const auto segments = makeTranscript(vocabulary, rng, kIndexSegments);
  const QString jsonl = toJsonl(segments);
  const QString workspace = QString::fromLatin1(kWorkspace);

  auto store = kivo::LocalKivoDatabase::openAt(path);
  (void)kivo::waitFor(store->listLocalNotes(workspace));  // open before timing
  Bare bare(path);
  sqlite3_stmt* deleteFts = bare.prepare(kDeleteFtsSql);
  sqlite3_stmt* deleteSegments = bare.prepare(kDeleteSegmentsSql);
  sqlite3_stmt* insertSegment = bare.prepare(kInsertSegmentSql);
  sqlite3_stmt* insertFts = bare.prepare(kInsertFtsSql);

  std::vector<double> ours;
  std::vector<double> sameStatements;
  std::vector<double> insertsOnly;
  for (int run = 0; run < kIndexRuns; ++run) {
    auto start = Clock::now();
    const int count = kivo::waitFor(
        store->indexTranscriptJsonl(jsonl, QStringLiteral("indexed_%1").arg(run), workspace));
    ours.push_back(millisSince(start));
    if (count != kIndexSegments) {
      std::fprintf(stderr, "indexed %d segments, expected %d\n", count, kIndexSegments);
      std::exit(2);
    }

    const std::string note = "bare_" + std::to_string(run);
    start = Clock::now();
    bare.exec("BEGIN IMMEDIATE");
    for (sqlite3_stmt* remove : {deleteFts, deleteSegments}) {
      bare.text(remove, 1, kWorkspace);
      bare.text(remove, 2, note);
      bare.run(remove);
    }
    bare.insertSegments(insertSegment, insertFts, kWorkspace, note, segments);
    bare.exec("COMMIT");
    sameStatements.push_back(millisSince(start));

    start = Clock::now();
    bare.exec("BEGIN IMMEDIATE");
    bare.insertSegments(insertSegment, insertFts, kWorkspace, "plain_" + std::to_string(run),
                        segments);
    bare.exec("COMMIT");
    insertsOnly.push_back(millisSince(start));
  }
  store->closeNow();
  QFile::remove(path);

  const double oursMedian = percentile(ours, 0.5);
  const double sameMedian = percentile(sameStatements, 0.5);
  const double insertMedian = percentile(insertsOnly, 0.5);
  std::printf("\nIndexing one %d-segment transcript (median of %d runs)\n", kIndexSegments,
              kIndexRuns);
  std::printf("  %-44s %9.1f ms\n", "indexTranscriptJsonl (parse + replace)", oursMedian);
  std::printf("  %-44s %9.1f ms   ratio %.2fx\n", "bare: same deletes + inserts, one transaction",
              sameMedian, oursMedian / sameMedian);
  std::printf("  %-44s %9.1f ms   ratio %.2fx (goal <= 1.3x)\n",
              "bare: bulk insert, one transaction", insertMedian, oursMedian / insertMedian);
  kivo::bench::printFigure({"Indexing a 2000-segment transcript / bare bulk insert", oursMedian,
                            insertMedian, "ms", oursMedian / insertMedian, "<= 1.3",
                            oursMedian / insertMedian <= 1.3,
                            "in process, median of " + std::to_string(kIndexRuns) + " runs"});
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const bool rebuild = app.arguments().contains(QStringLiteral("--rebuild"));
  const QString dataDir = QCoreApplication::applicationDirPath() + QStringLiteral("/bench-data");
  QDir().mkpath(dataDir);
  const QString path = dataDir + QStringLiteral("/offline_search_1m.sqlite");
  const QString builtMarker = path + QStringLiteral(".complete");

  std::mt19937_64 vocabularyRng(4000);
  const Vocabulary vocabulary(vocabularyRng);

  std::printf(
      "Reproduce: cmake -S /work/main -B /work/main/build-bench -G Ninja "
      "-DCMAKE_BUILD_TYPE=Release -DKIVO_BUILD_BENCH=ON -DKIVO_BUILD_TESTS=OFF && "
      "cmake --build /work/main/build-bench --target offline_search_bench && "
      "/work/main/build-bench/bench/offline_search_bench [--rebuild]\n");
  if (rebuild || !QFile::exists(path) || !QFile::exists(builtMarker)) {
    QFile::remove(builtMarker);
    std::fprintf(stderr, "Building %d segments into %s ...\n", kNotes * kSegmentsPerNote,
                 qPrintable(path));
    const auto start = Clock::now();
    buildDatabase(path, vocabulary);
    QFile marker(builtMarker);
    if (!marker.open(QIODevice::WriteOnly)) return 2;
    std::fprintf(stderr, "Built in %.0f s\n", millisSince(start) / 1000);
  }
  std::printf("Database: %s (%d notes, %d segments, %.0f MB)\n", qPrintable(path), kNotes,
              kNotes * kSegmentsPerNote, static_cast<double>(QFile(path).size()) / 1e6);

  benchSearch(path, vocabulary);
  benchCommonWords(path);
  benchIndexing(path, vocabulary);
  return 0;
}
