// The sync engine against the scripted HTTP server and a real store on disk: what is sent, in
// which order and with which idempotency key, and what the queue and the local note say after
// every way a run can end.
#include "core/sync/note_sync_engine.h"
#include "core/crypto/sha256.h"
#include "core/database/local_kivo_database.h"
#include "core/errors/error_text.h"
#include "core/errors/error_ux_mapper.h"
#include "core/errors/kivo_api_exception.h"
#include "core/sync/note_sync_scheduler.h"
#include "network_test_support.h"
#include "test_support.h"

#include <QDateTime>
#include <QFile>
#include <QRegularExpression>

using namespace kivo;
using namespace kivo::test;

namespace {

// The caller of a sync never passes the note id. The engine learns it from the create answer and
// builds its routes from it, so the paths below have to agree with that answer.
const QString kWs = QStringLiteral("ws_a");
const QString kNote = QStringLiteral("n_1");
const QString kNotePath = QStringLiteral("/v1/notes/n_1");
// This path and the transcript path reach the engine as full URLs inside server answers, not as
// routes it builds.
const QString kUploadPath = QStringLiteral("/upload/n_1");
const QString kTranscriptPath = QStringLiteral("/files/tr/n_1.jsonl");
// A fixed time well away from the test's own clock, so a row stamped by the server can be told
// from one stamped locally.
const QString kServerUpdatedAt = QStringLiteral("2030-01-02T03:04:05.678Z");

// Two spoken lines and one the reader skips.
const QByteArray kTranscript =
    "{\"speaker\":\"Ani\",\"start_ms\":0,\"end_ms\":1500,\"text\":\"Anggaran kuartal disetujui\"}\n"
    "not json\n"
    "{\"speaker\":\"Budi\",\"start_ms\":1500,\"end_ms\":3000,\"text\":\"Jadwal peluncuran\"}\n";

// Builds the answer to the create request. Without an upload URL the member is left out entirely
// and not sent as null.
Json created(bool deduplicated, const QString& status, const std::optional<QString>& uploadUrl) {
  Json answer{{"note_id", "n_1"}, {"deduplicated", deduplicated}, {"status", status.toStdString()}};
  if (uploadUrl) answer["presigned_put_url"] = uploadUrl->toStdString();
  answer["r2_audio_key"] = "audio/n_1.m4a";
  return answer;
}

// The status in each stage answer is what the local note should show next, so the tests can read
// from the note how far a run got.
const Json kTranscribed{{"note_id", "n_1"},
                        {"status", "transcribed"},
                        {"r2_transcript_key", "tr/n_1.jsonl"},
                        {"ai_key_source_used", "pool"}};
// This summary differs from the one in the detail answer, which shows whether the stage or the
// detail wrote the note last.
const Json kSummarized{{"note_id", "n_1"},           {"status", "summarized"},
                       {"summary_text", "Ringkas."}, {"action_items_count", 1},
                       {"model_used", "m-sum"},      {"ai_key_source_used", "pool"}};
const Json kEmbedded{{"note_id", "n_1"},
                     {"status", "ready"},
                     {"chunks_saved", 3},
                     {"embedding_dimensions", 256},
                     {"ai_key_source_used", "pool"}};

// The title differs from the one the sync is started with, so a merge is visible. The checksum,
// audio key and offset map are left out on purpose of the merge checks: the local values must
// survive.
Json detailAnswer() {
  return Json{{"note",
               {{"id", "n_1"},
                {"workspace_id", "ws_a"},
                {"title", "Rapat Server"},
                {"source_type", "desktop_sys"},
                {"status", "ready"},
                {"duration_sec", 61},
                {"original_duration_sec", 90},
                {"r2_transcript_key", "tr/n_1.jsonl"},
                {"updated_at", kServerUpdatedAt.toStdString()}}},
              {"summary", {{"summary_text", "Ringkasan final."}, {"mindmap_json", "{\"root\":1}"}}},
              {"action_items", Json::array()}};
}

// Some bytes that stand in for an M4A: the engine never looks inside.
QByteArray audioBytes() {
  QByteArray bytes;
  bytes.reserve(300000);
  // Adding i / 7 keeps the pattern from repeating every 256 bytes, so a block sent twice or out of
  // place is likely to show. The largest product, 299999 * 131 = 39299869, fits an int.
  for (int i = 0; i < 300000; ++i) bytes.append(char((i * 131 + i / 7) & 0xff));
  return bytes;
}

// Derives a folder name from the running test and its row, so rows of one table do not share a
// store.
QString scratchName() {
  QString name = QString::fromLatin1(QTest::currentTestFunction());
  // The tag is null in a test that has no table.
  if (const char* tag = QTest::currentDataTag())
    name += QLatin1Char('_') + QString::fromLatin1(tag);
  // Row names hold spaces and punctuation that do not belong in a folder name: the row "not hex"
  // gives checksumOverride_not_hex.
  return name.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9_]")), QStringLiteral("_"));
}

// A signed-in client on a scripted server, a store in a fresh folder, an audio file and an
// engine whose keys are key_1, key_2, … so every request can be traced to its queue item.
struct SyncFixture {
  // Members are initialised in the order they are declared, and later ones use earlier ones: the
  // store needs the folder, and the engine needs the client, the store and the key counter. Keep
  // that order when adding a member.
  ApiFixture api;
  QString dir = freshScratchDir(scratchName());
  std::shared_ptr<LocalKivoDatabase> db =
      LocalKivoDatabase::openAt(dir + QStringLiteral("/zivera_local.sqlite"));
  QByteArray audio = audioBytes();
  QString audioPath = dir + QStringLiteral("/meeting.m4a");
  int keysMade = 0;
  // The client belongs to the api fixture, so the shared pointer gets a deleter that does nothing;
  // a normal one would free the client twice. The counter also tells a test how many keys the
  // engine asked for.
  NoteSyncEngine engine{db, std::shared_ptr<KivoApiClient>(api.client.get(), [](KivoApiClient*) {}),
                        [this] { return QStringLiteral("key_%1").arg(++keysMade); }};

  SyncFixture() {
    api.signIn();
    QFile file(audioPath);
    // A short write is fatal too, since the upload and digest checks compare against the full
    // bytes.
    if (!file.open(QIODevice::WriteOnly) || file.write(audio) != audio.size()) {
      qFatal("cannot write the audio fixture");
    }
  }
  // Runs before the members are destroyed, so the store is closed while everything around it still
  // exists.
  ~SyncFixture() { db->closeNow(); }

  // A server that answers every call of a full run successfully.
  void scriptHappyServer(const Json& createAnswer) {
    // An answer set with always stands until it is set again for the same route, while one added
    // with enqueue is used once and goes first. Tests call this and then replace the route they
    // want to fail.
    ScriptedHttpServer& s = api.server;
    s.always("POST", QStringLiteral("/v1/notes"), ScriptedResponse::json(201, createAnswer));
    s.always("PUT", kUploadPath, ScriptedResponse::empty(200));
    s.always("POST", kNotePath + "/transcribe", ScriptedResponse::json(200, kTranscribed));
    // The answer points back at the scripted server, so the transcript download appears in the
    // trace like the other requests.
    s.always("GET", kNotePath + "/playback-url",
             ScriptedResponse::json(200, Json{{"url", s.url(kTranscriptPath).toStdString()},
                                              {"expires_in_sec", 300},
                                              {"key", "tr/n_1.jsonl"}}));
    s.always("GET", kTranscriptPath, ScriptedResponse::text(200, kTranscript));
    s.always("POST", kNotePath + "/summarize", ScriptedResponse::json(200, kSummarized));
    s.always("POST", kNotePath + "/embed", ScriptedResponse::json(200, kEmbedded));
    s.always("GET", kNotePath, ScriptedResponse::json(200, detailAnswer()));
  }
  void scriptHappyServer() {
    // A new note with an upload URL, the case in which the audio has to be sent.
    scriptHappyServer(created(false, QStringLiteral("uploading"), api.server.url(kUploadPath)));
  }

  QCoro::Task<NoteSyncResult> sync(std::optional<QString> checksumOverride = std::nullopt) {
    // The engine receives 61 and 90 as the two durations, and they must arrive in the create
    // request as duration_sec and original_duration_sec. The gaps text is passed on as it stands.
    return engine.syncRecordedAudio(
        audioPath, 61, 90, QStringLiteral("Rapat Mingguan"), QStringLiteral("[[0,61000,0]]"), kWs,
        QStringLiteral("[{\"start_ms\":5000}]"), checksumOverride, NoteSourceType::desktopSys);
  }

  // Reads the store and not the engine's memory, so a test sees what a later run would find.
  std::optional<LocalNoteEntity> note() { return kivo::test::waitFor(db->getLocalNote(kNote, kWs)); }
  std::optional<LocalSyncQueueItem> item(const QString& stage) {
    return kivo::test::waitFor(db->getSyncQueueItem(kNote, stage, kWs));
  }
  // The id is derived from note and stage, so this replaces the status and attempts of an item
  // that already exists. The key of such an item stays: ensuringTwiceKeepsTheFirstItems passes
  // "ignored" and still finds key_1.
  void putItem(const QString& stage, const QString& key, const QString& status, qint64 attempts) {
    LocalSyncQueueItem seeded{NoteSyncEngine::queueItemId(kNote, stage),
                              kWs,
                              kNote,
                              stage,
                              key,
                              QStringLiteral("{}"),
                              status,
                              attempts,
                              std::nullopt,
                              QStringLiteral("2030-01-01T00:00:00.000Z")};
    kivo::test::waitFor(db->upsertSyncQueueItem(seeded));
  }
  void putNote(LocalNoteEntity row) { kivo::test::waitFor(db->upsertLocalNote(std::move(row))); }

  // "stage=status/attempts/code" for the three stages; "-" for a missing item or code.
  QString queueState() {
    QStringList parts;
    // Walks just the stages, so the item that records a refused detail does not appear and has to
    // be read with item(). A failed stage reads, for example,
    // summarize=retryable_error/1/AI_UPSTREAM_ERROR.
    for (const QString& stage : NoteSyncEngine::stages()) {
      const auto i = item(stage);
      parts << stage + QLatin1Char('=') +
                   (i ? QStringLiteral("%1/%2/%3")
                            .arg(i->status)
                            .arg(i->attempts)
                            .arg(i->lastErrorCode.value_or(QStringLiteral("-")))
                      : QStringLiteral("-"));
    }
    return parts.join(QLatin1Char(';'));
  }

  // "METHOD path" of every request, in arrival order.
  QStringList trace() const {
    QStringList lines;
    for (const RecordedRequest& r : api.server.requests()) {
      lines << QString::fromLatin1(r.method) + QLatin1Char(' ') + r.path;
    }
    return lines;
  }
  // Joins the keys of all requests to one stage, so a repeat shows as "key_2,key_2" and a request
  // without the header as "(none)".
  QString keySentTo(const QString& stage) const {
    const auto sent = api.server.requestsTo("POST", kNotePath + QLatin1Char('/') + stage);
    QStringList keys;
    for (const RecordedRequest& r : sent) {
      keys << QString::fromLatin1(r.header("Idempotency-Key").value_or("(none)"));
    }
    return keys.join(QLatin1Char(','));
  }
};

// Values such as f_local and tr_local occur in no server answer, so after a merge each column
// shows which side it came from. The two durations are left at their defaults.
LocalNoteEntity storedNote() {
  LocalNoteEntity row;
  row.id = kNote;
  row.workspaceId = kWs;
  row.folderId = QStringLiteral("f_local");
  row.title = QStringLiteral("Lokal");
  row.sourceType = QStringLiteral("mic");
  row.status = QStringLiteral("uploading");
  row.sourceChecksum = QStringLiteral("sum_local");
  row.localAudioPath = QStringLiteral("/tmp/meeting.m4a");
  row.r2AudioKey = QStringLiteral("audio_local");
  row.r2TranscriptKey = QStringLiteral("tr_local");
  row.vadOffsetMapJson = QStringLiteral("[[0,1,0]]");
  row.audioGapsJson = QStringLiteral("[]");
  row.summaryText = QStringLiteral("Ringkasan lokal.");
  row.mindmapJson = QStringLiteral("{\"local\":1}");
  row.syncStatus = QStringLiteral("syncing");
  row.updatedAt = QStringLiteral("2029-01-01T00:00:00.000Z");
  return row;
}

// Compared with the whole request body, so a member too many fails as surely as one too few.
const Json kSummarizeWithOptions{{"workspace_id", "ws_a"},
                                 {"mode_override", "pro"},
                                 {"template_id", "tpl_9"},
                                 {"deep_analysis", true}};
// Options that are not set must be absent from the body, not present as null.
const Json kEmbedWithoutOptions{{"workspace_id", "ws_a"}};

QString orNone(const std::optional<QString>& text) {
  return text.value_or(QStringLiteral("(none)"));
}

}  // namespace

// Tests that need a server or a store build their own fixture, so scripted answers, queue items
// and the key counter never carry over from one to the next.
class NoteSyncEngineTest : public QObject {
  Q_OBJECT
private slots:
  // Follows one run without failures and checks it from both ends: what the server received, and
  // what the store holds afterwards.
  void fullRunSendsEachStepOnceAndMirrorsTheNote() {
    SyncFixture f;
    f.scriptHappyServer();

    const NoteSyncResult result = kivo::test::waitFor(f.sync());

    QCOMPARE(result.deduplicated, false);
    // The order is forced by the data. Creating the note yields the id and the upload URL, the
    // audio must be there before it is transcribed, and the transcript is stored before the
    // summary is asked for. The detail comes last because it carries the final state.
    const QStringList expectedOrder{"POST /v1/notes",
                                    "PUT /upload/n_1",
                                    "POST /v1/notes/n_1/transcribe",
                                    "GET /v1/notes/n_1/playback-url",
                                    "GET /files/tr/n_1.jsonl",
                                    "POST /v1/notes/n_1/summarize",
                                    "POST /v1/notes/n_1/embed",
                                    "GET /v1/notes/n_1"};
    QCOMPARE(f.trace(), expectedOrder);

    const Json create = f.api.server.requestsTo("POST", "/v1/notes").first().json();
    // No override was given, so the checksum must be that of the file's own bytes.
    QCOMPARE(QString::fromStdString(create["source_checksum"].get<std::string>()),
             computeSha256Hex(f.audio));
    QCOMPARE(create["audio_size_bytes"].get<qint64>(), qint64(f.audio.size()));
    QCOMPARE(create["source_type"].get<std::string>(), std::string("desktop_sys"));
    QCOMPARE(create["duration_sec"].get<int>(), 61);
    QCOMPARE(create["original_duration_sec"].get<int>(), 90);
    QCOMPARE(create["audio_gaps_json"].get<std::string>(), std::string("[{\"start_ms\":5000}]"));

    const RecordedRequest upload = f.api.server.requestsTo("PUT", kUploadPath).first();
    QVERIFY(upload.body == f.audio);
    QCOMPARE(upload.header("Content-Type").value_or(""), QByteArray("audio/mp4"));

    // Each stage carries its own item's key, made when the items were created.
    QCOMPARE(f.keySentTo("transcribe"), QStringLiteral("key_1"));
    // Keys are handed out in stage order when the items are created, so summarize has the second
    // one even though other requests went out in between.
    QCOMPARE(f.keySentTo("summarize"), QStringLiteral("key_2"));
    QCOMPARE(f.keySentTo("embed"), QStringLiteral("key_3"));
    // One attempt each: a stage that succeeds at once is counted once, and no error code is left
    // behind.
    QCOMPARE(f.queueState(), QStringLiteral("transcribe=completed/1/-;summarize=completed/1/-;"
                                            "embed=completed/1/-"));
    QCOMPARE(f.item("summarize")->id, QStringLiteral("sq_n_1_summarize"));

    const LocalNoteEntity note = *f.note();
    // The server's title replaces the one given to the sync, which was "Rapat Mingguan".
    QCOMPARE(note.title, QStringLiteral("Rapat Server"));
    QCOMPARE(note.status, QStringLiteral("ready"));
    QCOMPARE(note.syncStatus, QStringLiteral("synced"));
    QCOMPARE(note.updatedAt, kServerUpdatedAt);
    // The detail has no audio path, checksum, audio key or offset map, so what the run stored
    // earlier must remain. The audio key came from the create answer.
    QCOMPARE(orNone(note.localAudioPath), f.audioPath);
    QCOMPARE(orNone(note.sourceChecksum), computeSha256Hex(f.audio));
    QCOMPARE(orNone(note.r2AudioKey), QStringLiteral("audio/n_1.m4a"));
    QCOMPARE(orNone(note.r2TranscriptKey), QStringLiteral("tr/n_1.jsonl"));
    // The stage answer stored "Ringkas." first, and the detail overwrites it.
    QCOMPARE(orNone(note.summaryText), QStringLiteral("Ringkasan final."));
    QCOMPARE(orNone(note.vadOffsetMapJson), QStringLiteral("[[0,61000,0]]"));

    // The transcript has to be searchable without the server.
    const auto hits =
        kivo::test::waitFor(f.db->searchTranscriptOffline(QStringLiteral("peluncuran"), kWs));
    QCOMPARE(hits.size(), 1);
    // The id is made of workspace, note and a running number from 0. The line that is not JSON is
    // skipped and takes no number, so the third line of the file is segment 1.
    QCOMPARE(hits.first().segmentId, QStringLiteral("ws_a_n_1_1"));
  }

  void checksumOverride_data() {
    QTest::addColumn<QString>("override");
    QTest::addColumn<bool>("rejected");
    QTest::addColumn<bool>("fileDigestSent");
    // The first four digits become 09bf, so the accepted value includes both ends of the decimal
    // digits and the last hexadecimal letter. Its letters also make the upper-case row a different
    // string.
    const QString valid = QString(64, QLatin1Char('a')).replace(0, 4, QStringLiteral("09bf"));
    QTest::newRow("upper-case digits") << valid.toUpper() << true << false;
    QTest::newRow("63 characters") << valid.left(63) << true << false;
    QTest::newRow("65 characters") << valid + QLatin1Char('0') << true << false;
    QTest::newRow("not hex") << QString(valid).replace(10, 1, QStringLiteral("g")) << true << false;
    // The value is not trimmed before it is checked.
    QTest::newRow("surrounding space") << QLatin1Char(' ') + valid << true << false;
    QTest::newRow("empty is ignored") << QString() << false << true;
    QTest::newRow("valid replaces the digest") << valid << false << false;
  }
  void checksumOverride() {
    QFETCH(QString, override);
    QFETCH(bool, rejected);
    QFETCH(bool, fileDigestSent);
    SyncFixture f;
    f.scriptHappyServer();

    // Yields the exception the task ended with, or null when it succeeded, so both outcomes go
    // through one call.
    const std::exception_ptr failure = failureOf(f.sync(override));

    if (rejected) {
      // The check comes before all other work: no request was sent and no note was stored.
      const auto error = failureAs<ArgumentError>(failure);
      QVERIFY2(error, qPrintable(errorText(failure)));
      QCOMPARE(error->name(), QStringLiteral("sourceChecksumOverride"));
      QCOMPARE(error->message(),
               QStringLiteral("Must be a 64-character lowercase hexadecimal SHA-256 digest."));
      QVERIFY(f.api.server.requests().isEmpty());
      QVERIFY(!f.note());
      return;
    }
    QVERIFY2(!failure, qPrintable(errorText(failure)));
    const Json create = f.api.server.requestsTo("POST", "/v1/notes").first().json();
    const QString sent = QString::fromStdString(create["source_checksum"].get<std::string>());
    // The valid override does not match the audio, and the run succeeds all the same. The engine
    // passes the caller's digest on and does not compare it with the file.
    QCOMPARE(sent, fileDigestSent ? computeSha256Hex(f.audio) : override);
    QCOMPARE(orNone(f.note()->sourceChecksum), sent);
  }

  // The server already has this audio fully processed, so the run only fills the local copy.
  void deduplicatedReadyUploadsNothingAndCompletesEveryItem() {
    SyncFixture f;
    // An upload URL is offered although the note is ready, and the trace below has no PUT. A URL
    // alone must not cause an upload.
    f.scriptHappyServer(created(true, QStringLiteral("ready"), f.api.server.url(kUploadPath)));
    // An earlier refused attempt keeps its count: completing without running is not an attempt.
    f.putItem(QStringLiteral("summarize"), QStringLiteral("key_old"), QStringLiteral("failed"), 2);

    const NoteSyncResult result = kivo::test::waitFor(f.sync());

    QCOMPARE(result.deduplicated, true);
    // The transcript and detail are still fetched; otherwise a note already finished on the server
    // would stay empty on this device.
    const QStringList expected{"POST /v1/notes", "GET /v1/notes/n_1/playback-url",
                               "GET /files/tr/n_1.jsonl", "GET /v1/notes/n_1"};
    QCOMPARE(f.trace(), expected);
    // The stages are closed without a request, so the new items stay at 0 attempts and the seeded
    // one stays at 2. Its old error state gives way to completed.
    QCOMPARE(f.queueState(), QStringLiteral("transcribe=completed/0/-;summarize=completed/2/-;"
                                            "embed=completed/0/-"));
    QCOMPARE(f.item("summarize")->idempotencyKey, QStringLiteral("key_old"));
    // Keys were needed for transcribe and embed only, as summarize already had an item.
    QCOMPARE(f.keysMade, 2);
    QCOMPARE(f.note()->syncStatus, QStringLiteral("synced"));
    QCOMPARE(kivo::test::waitFor(f.db->searchTranscriptOffline(QStringLiteral("anggaran"), kWs)).size(),
             1);
  }

  // A first run that stops at summarize, then the same audio again: the server recognises it,
  // and only what did not complete runs, each with the key of its first attempt.
  void resumedRunRepeatsNoCompletedStageAndKeepsKeys() {
    // Two runs share one fixture, so the request counts further down are totals over both.
    SyncFixture f;
    f.scriptHappyServer();
    // Used for the first summarize request only; the next one gets the standing answer.
    f.api.server.enqueue(
        "POST", kNotePath + "/summarize",
        ScriptedResponse::apiError(503, "AI_UPSTREAM_ERROR", "Coba lagi.", "req_1", true));

    const std::exception_ptr first = failureOf(f.sync());
    const auto refused = failureAs<KivoApiException>(first);
    QVERIFY2(refused, qPrintable(errorText(first)));
    QCOMPARE(refused->code(), ErrorCode::aiUpstreamError);
    // The failed stage may run again, and embed was not started, so it still has 0 attempts.
    QCOMPARE(f.queueState(), QStringLiteral("transcribe=completed/1/-;"
                                            "summarize=retryable_error/1/AI_UPSTREAM_ERROR;"
                                            "embed=pending/0/-"));
    // What the first run got as far as: transcribed, still syncing.
    QCOMPARE(f.note()->status, QStringLiteral("transcribed"));
    QCOMPARE(f.note()->syncStatus, QStringLiteral("syncing"));
    QCOMPARE(orNone(f.note()->r2TranscriptKey), QStringLiteral("tr/n_1.jsonl"));

    // The second create answer knows the audio and offers no upload URL.
    f.api.server.always("POST", QStringLiteral("/v1/notes"),
                        ScriptedResponse::json(200, created(true, "transcribed", std::nullopt)));
    const NoteSyncResult second = kivo::test::waitFor(f.sync());

    QCOMPARE(second.deduplicated, true);
    // Still one after two runs: the completed item keeps the stage from being sent again.
    QCOMPARE(f.api.server.countOf("POST", kNotePath + "/transcribe"), 1);
    QCOMPARE(f.api.server.countOf("PUT", kUploadPath), 1);
    // Two requests over two runs, so the first run did not repeat the call by itself. The same key
    // lets the server recognise the second as the same piece of work.
    QCOMPARE(f.keySentTo("summarize"), QStringLiteral("key_2,key_2"));
    QCOMPARE(f.keySentTo("embed"), QStringLiteral("key_3"));
    // The second run made no keys, because it found the items of the first.
    QCOMPARE(f.keysMade, 3);
    // Attempts add up over runs: summarize ran twice, the other stages once.
    QCOMPARE(f.queueState(), QStringLiteral("transcribe=completed/1/-;summarize=completed/2/-;"
                                            "embed=completed/1/-"));
    QCOMPARE(f.note()->syncStatus, QStringLiteral("synced"));
  }

  // Each row replaces one answer in a run that would succeed and states what the run must leave in
  // the queue and the note. Route and answer together choose the branch in the test.
  void stageFailureIsRecordedAndStopsTheRun_data() {
    QTest::addColumn<QString>("route");  // the stage route whose answer is replaced
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QString>("errorText");  // the start of the failure's text form
    QTest::addColumn<QString>("queue");
    QTest::addColumn<QString>("noteState");  // status/sync status the run left behind

    // The answer says it is not retryable, yet the item is kept for another try, so the error code
    // outweighs the flag here.
    QTest::newRow("summarize D1_WRITE_LIMIT, not retryable")
        << "/summarize"
        << "D1_WRITE_LIMIT"
        << "KivoApiException(D1_WRITE_LIMIT, status=429"
        << "transcribe=completed/1/-;summarize=retryable_error/1/D1_WRITE_LIMIT;embed=pending/0/-"
        << "transcribed/syncing";
    QTest::newRow("summarize IDEMPOTENCY_CONFLICT, not retryable")
        << "/summarize"
        << "IDEMPOTENCY_CONFLICT"
        << "KivoApiException(IDEMPOTENCY_CONFLICT"
        << "transcribe=completed/1/-;summarize=retryable_error/1/IDEMPOTENCY_CONFLICT;"
           "embed=pending/0/-"
        << "transcribed/syncing";
    // The same flag with this code is final: the item is failed, and so is the note, which
    // otherwise stays syncing.
    QTest::newRow("summarize QUOTA_EXCEEDED")
        << "/summarize"
        << "QUOTA_EXCEEDED"
        << "KivoApiException(QUOTA_EXCEEDED"
        << "transcribe=completed/1/-;summarize=failed/1/QUOTA_EXCEEDED;embed=pending/0/-"
        << "transcribed/failed";
    // A request that never gets its answer is recorded as NETWORK_ERROR, and the two stages before
    // it stay completed.
    QTest::newRow("embed times out")
        << "/embed"
        << "timeout"
        << "Request timed out"
        << "transcribe=completed/1/-;summarize=completed/1/-;embed=retryable_error/1/NETWORK_ERROR"
        << "summarized/syncing";
    // An answer that lacks a needed member is treated like a network failure, so the stage can run
    // again. The note falls back to queued because nothing was transcribed locally.
    QTest::newRow("transcribe answer without r2_transcript_key")
        << "/transcribe"
        << "missing key"
        << "Invalid response: r2_transcript_key must be"
        << "transcribe=retryable_error/1/NETWORK_ERROR;summarize=pending/0/-;embed=pending/0/-"
        << "uploading/queued";
    QTest::newRow("transcript larger than its cap")
        << "/files"
        << "oversized"
        << "The server's answer is larger than the 256 MiB"
        << "transcribe=retryable_error/1/NETWORK_ERROR;summarize=pending/0/-;embed=pending/0/-"
        << "uploading/queued";
    // The server did transcribe, but the item completes only once the transcript is stored here.
    // Marking it done earlier would leave the note without text, as a completed stage is not run
    // again.
    QTest::newRow("transcript download fails after the server transcribed")
        << "/files"
        << "500"
        << "KivoApiException(UNKNOWN, status=500"
        << "transcribe=retryable_error/1/UNKNOWN;summarize=pending/0/-;embed=pending/0/-"
        << "uploading/queued";
  }
  void stageFailureIsRecordedAndStopsTheRun() {
    QFETCH(QString, route);
    QFETCH(QString, answer);
    QFETCH(QString, errorText);
    QFETCH(QString, queue);
    QFETCH(QString, noteState);
    SyncFixture f;
    f.scriptHappyServer();
    ScriptedHttpServer& s = f.api.server;
    if (answer == QLatin1String("timeout")) {
      // Short only from the summarize request on, so a slow machine cannot time out an
      // earlier step instead; the request already sent keeps its 30 seconds.
      KivoApiClient* client = f.api.client.get();
      // The client is the context object, so the connection ends with it and the captured pointer
      // is not used afterwards.
      QObject::connect(&s, &ScriptedHttpServer::requestReceived, client,
                       [client](const RecordedRequest& request) {
                         if (request.path.endsWith(QLatin1String("/summarize"))) {
                           client->setRequestTimeoutForTesting(std::chrono::milliseconds(300));
                         }
                       });
      // The answer itself is correct and comes after 3000 ms, ten times the shortened limit, so
      // lateness is the one thing that can fail.
      s.always("POST", kNotePath + route, ScriptedResponse::json(200, kEmbedded).withDelay(3000));
    } else if (answer == QLatin1String("missing key")) {
      // Works on a copy, since the constant is shared with the other tests.
      Json partial = kTranscribed;
      partial.erase("r2_transcript_key");
      s.always("POST", kNotePath + route, ScriptedResponse::json(200, partial));
    } else if (answer == QLatin1String("oversized")) {
      // Announces 300 MiB, or 314572800 bytes, against a cap of 256 MiB, or 268435456.
      s.always("GET", kTranscriptPath,
               ScriptedResponse::streamed(200, kTranscript, 300LL * 1024 * 1024,
                                          /*announceLength=*/true));
    } else if (answer == QLatin1String("500")) {
      // Plain text and not an API error body, which is why the code comes out as UNKNOWN.
      s.always("GET", kTranscriptPath, ScriptedResponse::text(500, "upstream broke"));
    } else {
      // The quota row gets status 402 and the two other codes 429.
      const int status = answer == QLatin1String("QUOTA_EXCEEDED") ? 402 : 429;
      s.always("POST", kNotePath + route,
               ScriptedResponse::apiError(status, answer, QStringLiteral("Ditolak."),
                                          QStringLiteral("req_x"), /*retryable=*/false));
    }

    const std::exception_ptr failure = failureOf(f.sync());

    QVERIFY(failure);
    // The namespace is needed because the local variable errorText hides the function of that
    // name.
    QVERIFY2(kivo::errorText(failure).startsWith(errorText), qPrintable(kivo::errorText(failure)));
    QCOMPARE(f.queueState(), queue);
    const LocalNoteEntity note = *f.note();
    // One string holds both states, so a mismatch prints the pair.
    QCOMPARE(note.status + QLatin1Char('/') + note.syncStatus, noteState);
    // Later stages are never attempted, and the detail is not fetched after a failure.
    if (queue.endsWith(QLatin1String("embed=pending/0/-"))) {
      // The condition leaves out the row in which embed itself times out, since there the request
      // was sent.
      QCOMPARE(s.countOf("POST", kNotePath + "/embed"), 0);
    }
    QCOMPARE(s.countOf("GET", kNotePath), 0);
  }

  // A detail naming another note or another workspace is refused whole: nothing of it
  // reaches the store (neither the note asked for nor the one it names), the refusal is
  // recorded like a refused stage, so the scheduler neither retries it forever nor forgets
  // it, and a later sound detail clears it.
  void detailOfAnotherNoteOrWorkspaceIsRefused_data() {
    QTest::addColumn<QString>("noteId");
    QTest::addColumn<QString>("workspaceId");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("title");  // what the user is told
    QTest::newRow("another note") << "n_2"
                                  << "ws_a"
                                  << "UNKNOWN"
                                  << "Terjadi Kesalahan Sistem";
    QTest::newRow("another workspace") << "n_1"
                                       << "ws_b"
                                       << "TENANT_MISMATCH"
                                       << "Ketidakcocokan Workspace";
    // When both are wrong, the workspace decides the code.
    QTest::newRow("another note in another workspace") << "n_2"
                                                       << "ws_b"
                                                       << "TENANT_MISMATCH"
                                                       << "Ketidakcocokan Workspace";
  }
  void detailOfAnotherNoteOrWorkspaceIsRefused() {
    QFETCH(QString, noteId);
    QFETCH(QString, workspaceId);
    QFETCH(QString, code);
    QFETCH(QString, title);
    SyncFixture f;
    f.scriptHappyServer();
    // A second note in the right workspace, there to show that a detail naming n_2 does not
    // overwrite it.
    LocalNoteEntity other = storedNote();
    other.id = QStringLiteral("n_2");
    f.putNote(other);
    Json hostile = detailAnswer();
    hostile["note"]["id"] = noteId.toStdString();
    hostile["note"]["workspace_id"] = workspaceId.toStdString();
    // Queued once, so the later resume gets the standing, correct detail.
    f.api.server.enqueue("GET", kNotePath, ScriptedResponse::json(200, hostile));

    const std::exception_ptr failure = failureOf(f.sync());

    const auto error = failureAs<KivoApiException>(failure);
    QVERIFY2(error, qPrintable(errorText(failure)));
    QCOMPARE(error_code::wireName(error->code()), code);
    // Not retryable, because asking again at once could bring the same wrong detail.
    QVERIFY(!error->retryable());
    // The server answered with success, so there is no request id from it; the refusal is made in
    // the client and carries an id of its own.
    QCOMPARE(error->requestId(), QStringLiteral("req_local_detail"));
    QCOMPARE(ErrorUxMapper::mapErrorCode(error->code(), &*error).title, title);
    QVERIFY(error->message().contains(QStringLiteral("Catatan lokal tidak diubah.")));

    // The title is still the one the sync was started with, and the time is not the server's, so
    // no part of the detail was merged.
    const LocalNoteEntity note = *f.note();
    QCOMPARE(note.title, QStringLiteral("Rapat Mingguan"));
    QCOMPARE(note.syncStatus, QStringLiteral("failed"));
    QVERIFY(note.updatedAt != kServerUpdatedAt);
    const auto storedOther = kivo::test::waitFor(f.db->getLocalNote(QStringLiteral("n_2"), kWs));
    QVERIFY(storedOther && *storedOther == other);
    // Nothing may appear under the foreign workspace either, for the note asked for or the one
    // named.
    QVERIFY(!kivo::test::waitFor(f.db->getLocalNote(kNote, QStringLiteral("ws_b"))));
    QVERIFY(
        !kivo::test::waitFor(f.db->getLocalNote(QStringLiteral("n_2"), QStringLiteral("ws_b"))));
    // The detail has a queue item of its own beside those of the stages, and that is where the
    // refusal is kept.
    const auto detail = f.item(NoteSyncEngine::kDetail);
    QVERIFY(detail);
    QCOMPARE(detail->status + QLatin1Char('/') + orNone(detail->lastErrorCode),
             QStringLiteral("failed/") + code);

    // Refused, not owed: a pass leaves it alone, and the failures list names it.
    auto engine = std::shared_ptr<NoteSyncEngine>(&f.engine, [](NoteSyncEngine*) {});
    // The scheduler works on the fixture's engine through a shared pointer that deletes nothing,
    // because the fixture owns it.
    NoteSyncScheduler scheduler(engine, PendingAudioRepacker());
    const SyncPassReport pass = kivo::test::waitFor(scheduler.runPass(kWs));
    QVERIFY(pass.outcomes.isEmpty());
    const QList<NoteSyncFailure> failures = kivo::test::waitFor(scheduler.failures(kWs));
    QCOMPARE(failures.size(), 1);
    QCOMPARE(failures.first().stage + QLatin1Char('/') + failures.first().errorCode,
             QStringLiteral("detail/") + code);

    // Asked again once the server answers soundly: stored, and the refusal is cleared.
    QCOMPARE(kivo::test::waitFor(f.engine.resumeNote(kNote, kWs)).deduplicated, false);
    // The stages were already completed, so the resume had only the detail left to settle.
    QCOMPARE(f.note()->syncStatus, QStringLiteral("synced"));
    QCOMPARE(f.note()->title, QStringLiteral("Rapat Server"));
    QCOMPARE(f.item(NoteSyncEngine::kDetail)->status, QStringLiteral("completed"));
    QVERIFY(kivo::test::waitFor(scheduler.failures(kWs)).isEmpty());
  }

  // These failures come before any queue item exists. What differs is whether the local note had
  // been stored by then.
  void failuresBeforeTheStages_data() {
    QTest::addColumn<QString>("failing");
    QTest::addColumn<QString>("errorText");
    QTest::addColumn<bool>("noteStored");
    QTest::newRow("create answer without note_id") << "create"
                                                   << "Invalid response: note_id must be" << false;
    QTest::newRow("create refused") << "create refused"
                                    << "KivoApiException(QUOTA_EXCEEDED" << false;
    // The one row with a stored note: it is written after the create answer and before the upload,
    // so a failed upload can be found again.
    QTest::newRow("upload refused by the object store")
        << "upload"
        << "KivoApiException(UNKNOWN, status=403" << true;
    QTest::newRow("audio file missing") << "file"
                                        << "Cannot read" << false;
  }
  void failuresBeforeTheStages() {
    QFETCH(QString, failing);
    QFETCH(QString, errorText);
    QFETCH(bool, noteStored);
    SyncFixture f;
    f.scriptHappyServer();
    ScriptedHttpServer& s = f.api.server;
    if (failing == QLatin1String("create")) {
      Json answer = created(false, QStringLiteral("uploading"), s.url(kUploadPath));
      // Without the id there is nothing to file a local note under.
      answer.erase("note_id");
      s.always("POST", QStringLiteral("/v1/notes"), ScriptedResponse::json(201, answer));
    } else if (failing == QLatin1String("create refused")) {
      s.always("POST", QStringLiteral("/v1/notes"),
               ScriptedResponse::apiError(402, "QUOTA_EXCEEDED", "Kuota habis."));
    } else if (failing == QLatin1String("upload")) {
      // An object store answers in XML and not in the API's error form, so only the status is
      // known and the code is UNKNOWN.
      s.always(
          "PUT", kUploadPath,
          ScriptedResponse::text(403, "<Error>SignatureDoesNotMatch</Error>", "application/xml"));
    } else {
      // The digest is needed for the create request, so a missing file must stop the run before
      // anything is sent.
      QVERIFY(QFile::remove(f.audioPath));
    }

    const std::exception_ptr failure = failureOf(f.sync());

    QVERIFY2(kivo::errorText(failure).startsWith(errorText), qPrintable(kivo::errorText(failure)));
    // Queue items are created only after the upload, so there is no stage waiting for audio the
    // server does not have.
    QCOMPARE(f.queueState(), QStringLiteral("transcribe=-;summarize=-;embed=-"));
    QCOMPARE(f.note().has_value(), noteStored);
    if (noteStored) QCOMPARE(f.note()->syncStatus, QStringLiteral("queued"));
    QCOMPARE(s.countOf("POST", kNotePath + "/transcribe"), 0);
    if (failing == QLatin1String("file")) QVERIFY(s.requests().isEmpty());
  }

  // Calls the transcript step on its own. When the caller passes a transcript key, a link answered
  // with 401, 403 or 404 counts as a transcript of 0 segments and the run goes on; other failures
  // are thrown.
  void transcriptFetch_data() {
    QTest::addColumn<QString>("failure");  // "", "playback 404", "download 401", …
    QTest::addColumn<bool>("withKey");
    QTest::addColumn<int>("segments");       // -1: the call fails
    QTest::addColumn<QString>("noteAfter");  // status/sync status/transcript key

    QTest::newRow("two segments") << "" << true << 2 << "transcribed/syncing/tr_new";
    // A transcript without lines is a success with nothing to index, not an error.
    QTest::newRow("blank transcript") << "blank" << true << 0 << "transcribed/syncing/tr_new";
    QTest::newRow("playback 404 with a key")
        << "playback 404" << true << 0 << "transcribed/syncing/tr_new";
    QTest::newRow("playback 403 with a key")
        << "playback 403" << true << 0 << "transcribed/syncing/tr_new";
    QTest::newRow("download 401 with a key")
        << "download 401" << true << 0 << "transcribed/syncing/tr_new";
    // The same 404 is thrown when no key was passed, and the stored note is left exactly as it
    // was.
    QTest::newRow("playback 404 without a key")
        << "playback 404" << false << -1 << "uploading/queued/tr_local";
    // A server error is thrown even with a key, since it says nothing about whether the transcript
    // exists.
    QTest::newRow("playback 500 with a key")
        << "playback 500" << true << -1 << "uploading/queued/tr_local";
    // Passing no key must not erase the key that is already stored.
    QTest::newRow("no key keeps the stored one")
        << "" << false << 2 << "transcribed/syncing/tr_local";
  }
  void transcriptFetch() {
    QFETCH(QString, failure);
    QFETCH(bool, withKey);
    QFETCH(int, segments);
    QFETCH(QString, noteAfter);
    SyncFixture f;
    f.scriptHappyServer();
    LocalNoteEntity stored = storedNote();
    // Starts as queued, so a move to syncing shows that the step wrote to the note.
    stored.syncStatus = QStringLiteral("queued");
    f.putNote(stored);
    ScriptedHttpServer& s = f.api.server;
    const QString playback = kNotePath + "/playback-url";
    if (failure == QLatin1String("blank")) {
      s.always("GET", kTranscriptPath, ScriptedResponse::text(200, " \n\r\n  \n"));
    } else if (failure.startsWith(QLatin1String("playback"))) {
      // Takes the status from the row's text: "playback 404" gives 404.
      const int status = failure.right(3).toInt();
      // The error code is the same for 403, 404 and 500, so the different outcomes must come from
      // the status.
      s.always("GET", playback, ScriptedResponse::apiError(status, "FILE_EXPIRED", "Tidak ada."));
    } else if (failure == QLatin1String("download 401")) {
      s.always("GET", kTranscriptPath, ScriptedResponse::text(401, "expired link"));
    }

    const std::optional<QString> key =
        withKey ? std::optional<QString>(QStringLiteral("tr_new")) : std::nullopt;
    // A value no successful call gives back, so a result that was never assigned cannot pass for 0
    // segments.
    int indexed = -1;
    // The captures of a coroutine lambda live in the lambda object and not in the coroutine. It is
    // kept in a named variable so that it outlives the task; a temporary would leave dangling
    // references.
    auto fetch = [&]() -> QCoro::Task<void> {
      indexed = co_await f.engine._syncTranscriptAndDetail(kNote, kWs, key);
    };
    const std::exception_ptr error = failureOf(fetch());

    if (segments < 0) {
      QVERIFY(failureAs<KivoApiException>(error));
    } else {
      QVERIFY2(!error, qPrintable(kivo::errorText(error)));
      QCOMPARE(indexed, segments);
    }
    // The note is checked after success and failure alike, as a thrown error must leave it
    // unchanged.
    const LocalNoteEntity note = *f.note();
    QCOMPARE(QStringList({note.status, note.syncStatus, orNone(note.r2TranscriptKey)}).join('/'),
             noteAfter);
  }

  // Two callers on one note at once (the recorder sheet and the scheduler): the second waits
  // for the first and then finds every stage completed, so each stage goes out once. Another
  // note is not held up meanwhile.
  void twoCallersOnOneNoteSendEachStageOnce() {
    SyncFixture f;
    f.scriptHappyServer();
    ScriptedHttpServer& s = f.api.server;
    // Holds the first run inside transcribe for 1500 ms, which leaves time for the other two calls
    // to overlap with it.
    s.always("POST", kNotePath + "/transcribe",
             ScriptedResponse::json(200, kTranscribed).withDelay(1500));
    // A resume does not create the note and works from existing queue items, so they have to be
    // made first.
    kivo::test::waitFor(f.engine._ensureStageQueueItems(kNote, kWs));
    kivo::test::waitFor(f.engine._ensureStageQueueItems(QStringLiteral("n_2"), kWs));
    s.always("POST", QStringLiteral("/v1/notes/n_2/transcribe"),
             ScriptedResponse::apiError(402, QStringLiteral("QUOTA_EXCEEDED"), QStringLiteral("Habis."),
                                        QStringLiteral("req_q"), false));

    // A QCoro task starts running when it is called, not when it is awaited, so all three are
    // under way before the first wait.
    QCoro::Task<NoteSyncResult> first = f.engine.resumeNote(kNote, kWs);
    QCoro::Task<NoteSyncResult> second = f.engine.resumeNote(kNote, kWs);
    QCoro::Task<NoteSyncResult> other = f.engine.resumeNote(QStringLiteral("n_2"), kWs);
    // The other note is refused while the first note's transcription is still running.
    QVERIFY(failureOf(std::move(other)));
    // No detail has been requested yet, so the first note was still busy when the other one ended.
    QCOMPARE(s.countOf("GET", kNotePath), 0);
    kivo::test::waitFor(std::move(first));
    kivo::test::waitFor(std::move(second));

    for (const QString& stage : NoteSyncEngine::stages()) {
      // One request per stage for two callers, so the second cannot have read the queue before the
      // first was done.
      QCOMPARE(s.countOf("POST", kNotePath + QLatin1Char('/') + stage), 1);
    }
    // The second caller finds no stage to run but still fetches the detail, which makes two.
    QCOMPARE(s.countOf("GET", kNotePath), 2);
    QCOMPARE(f.queueState(), QStringLiteral("transcribe=completed/1/-;summarize=completed/1/-;"
                                            "embed=completed/1/-"));
  }

  void ensuringTwiceKeepsTheFirstItems() {
    SyncFixture f;
    kivo::test::waitFor(f.engine._ensureStageQueueItems(kNote, kWs));
    // An item that has run since must stay exactly as it is.
    f.putItem(QStringLiteral("transcribe"), QStringLiteral("ignored"), QStringLiteral("failed"), 3);
    // The second call must neither reset the failed item to pending nor count as an attempt.
    kivo::test::waitFor(f.engine._ensureStageQueueItems(kNote, kWs));

    // The generator was not called again, so existing items are found before a key is made.
    QCOMPARE(f.keysMade, 3);
    QStringList keys;
    for (const QString& stage : NoteSyncEngine::stages()) {
      const LocalSyncQueueItem item = *f.item(stage);
      QCOMPARE(item.id, QStringLiteral("sq_n_1_") + stage);
      QCOMPARE(item.payloadJson, QStringLiteral("{}"));
      keys << item.idempotencyKey;
    }
    // The keys follow the stage order and are those of the first call.
    QCOMPARE(keys, QStringList({"key_1", "key_2", "key_3"}));
    QCOMPARE(f.queueState(),
             QStringLiteral("transcribe=failed/3/-;summarize=pending/0/-;embed=pending/0/-"));
  }

  void stageOptionsComeFromThePayload() {
    SyncFixture f;
    f.scriptHappyServer();
    f.putNote(storedNote());
    kivo::test::waitFor(f.engine._ensureStageQueueItems(kNote, kWs));
    // With transcribe marked as completed, the run begins at summarize and no transcript is
    // fetched.
    f.putItem(QStringLiteral("transcribe"), QString(), QStringLiteral("completed"), 1);
    auto withPayload = [&f](const QString& stage, const QString& payload) {
      // Reads the item and changes its payload only, so key, status and attempts stay as they were
      // created.
      LocalSyncQueueItem item = *f.item(stage);
      item.payloadJson = payload;
      kivo::test::waitFor(f.db->upsertSyncQueueItem(item));
    };
    withPayload(QStringLiteral("summarize"),
                QStringLiteral("{\"mode_override\":\"pro\",\"template_id\":\"tpl_9\","
                               "\"deep_analysis\":true}"));
    // Valid JSON that is not an object counts as no options, and the stage still runs.
    withPayload(QStringLiteral("embed"), QStringLiteral("[\"not\",\"an\",\"object\"]"));

    QCOMPARE(kivo::test::waitFor(f.engine._executePendingStagesForNote(kNote, kWs)), 0);

    const ScriptedHttpServer& s = f.api.server;
    QCOMPARE(s.countOf("POST", kNotePath + "/transcribe"), 0);
    // The first body holds the payload's options next to the workspace id, and the second holds
    // the workspace id alone.
    QCOMPARE(s.requestsTo("POST", kNotePath + "/summarize").first().json(), kSummarizeWithOptions);
    QCOMPARE(s.requestsTo("POST", kNotePath + "/embed").first().json(), kEmbedWithoutOptions);
    // The summary answer lands in the local note before the detail is fetched.
    QCOMPARE(orNone(f.note()->summaryText), QStringLiteral("Ringkas."));
    // Embed has been sent as well, yet the note is still summarized here. In these tests ready
    // appears only once a detail is merged.
    QCOMPARE(f.note()->status, QStringLiteral("summarized"));
  }

  // The two rows are the extremes of a merge: the server fills each optional column, or sends
  // nothing but the ids.
  void detailMergeFallsBackToLocalValues_data() {
    QTest::addColumn<bool>("serverHasEverything");
    QTest::newRow("server gives every optional column") << true;
    QTest::newRow("server gives only the required keys") << false;
  }
  void detailMergeFallsBackToLocalValues() {
    QFETCH(bool, serverHasEverything);
    SyncFixture f;
    f.putNote(storedNote());
    Json note{{"id", "n_1"}, {"workspace_id", "ws_a"}};
    // The note object is copied into the answer, so later changes have to go through
    // answer["note"].
    Json answer{{"note", note}};
    if (serverHasEverything) {
      // update adds members to the object that is there, so the id and workspace stay in place.
      answer["note"].update(Json{{"folder_id", "f_srv"},
                                 {"title", "Server"},
                                 {"source_type", "watch"},
                                 {"status", "summarized"},
                                 {"duration_sec", 5},
                                 {"original_duration_sec", 7},
                                 {"source_checksum", "sum_srv"},
                                 {"r2_audio_key", "audio_srv"},
                                 {"r2_transcript_key", "tr_srv"},
                                 {"vad_offset_map_json", "map_srv"},
                                 {"audio_gaps_json", "gaps_srv"},
                                 {"updated_at", kServerUpdatedAt.toStdString()}});
      answer["summary"] = Json{{"summary_text", "sum text srv"}, {"mindmap_json", "mm_srv"}};
    }
    // One second is taken off, so the lower limit holds even if the clock reads coarsely.
    const QString before = QDateTime::currentDateTimeUtc().addSecs(-1).toString(Qt::ISODateWithMs);

    // Passes the detail straight to the merge, so the outcome depends on nothing but the stored
    // note and this answer.
    kivo::test::waitFor(f.engine._persistNoteDetail(NoteDetailResponse::fromJson(answer)));

    const LocalNoteEntity row = *f.note();
    // One list for the whole row, so a single comparison covers every column and shows which one
    // is off.
    const QStringList columns{orNone(row.folderId),
                              row.title,
                              row.sourceType,
                              row.status,
                              QString::number(row.durationSec),
                              QString::number(row.originalDurationSec),
                              orNone(row.sourceChecksum),
                              orNone(row.localAudioPath),
                              orNone(row.r2AudioKey),
                              orNone(row.r2TranscriptKey),
                              orNone(row.vadOffsetMapJson),
                              orNone(row.audioGapsJson),
                              orNone(row.summaryText),
                              orNone(row.mindmapJson),
                              row.syncStatus};
    if (serverHasEverything) {
      // The audio path is local in both cases, as the server's answer has no such member.
      QCOMPARE(columns, QStringList({"f_srv", "Server", "watch", "summarized", "5", "7", "sum_srv",
                                     "/tmp/meeting.m4a", "audio_srv", "tr_srv", "map_srv",
                                     "gaps_srv", "sum text srv", "mm_srv", "synced"}));
      QCOMPARE(row.updatedAt, kServerUpdatedAt);
    } else {
      // Title, type, status and durations are the server's even when defaulted.
      QCOMPARE(columns, QStringList({"f_local", "Catatan", "mic", "ready", "0", "0", "sum_local",
                                     "/tmp/meeting.m4a", "audio_local", "tr_local", "[[0,1,0]]",
                                     "[]", "Ringkasan lokal.", "{\"local\":1}", "synced"}));
      // When the server sends no time, the local clock is used. The ISO form in UTC has a fixed
      // width, so comparing the text also compares the times.
      QVERIFY2(row.updatedAt >= before && row.updatedAt.endsWith(QLatin1Char('Z')),
               qPrintable(row.updatedAt));
    }
  }

  // The default key has the form idem_, a time in microseconds, an underscore and a counter.
  void defaultKeysAreUniqueAndTimestamped() {
    static const QRegularExpression shape(QStringLiteral("^idem_(\\d+)_(\\d+)$"));
    // Milliseconds times 1000, to match the unit in the key.
    const qint64 nowMicros = QDateTime::currentMSecsSinceEpoch() * 1000;
    const auto first = shape.match(NoteSyncEngine::_defaultKeyGen());
    const auto second = shape.match(NoteSyncEngine::_defaultKeyGen());
    QVERIFY(first.hasMatch() && second.hasMatch());
    // 60 million microseconds are one minute, wide enough for a slow machine and still narrow
    // enough to catch a time given in another unit.
    QVERIFY(qAbs(first.captured(1).toLongLong() - nowMicros) < 60'000'000);
    QVERIFY(first.captured(2).toULongLong() >= 1);
    // The counter goes up by one per call, so two keys made in the same microsecond still differ.
    // The first value is not fixed, as other calls in this process may have come before.
    QCOMPARE(second.captured(2).toULongLong(), first.captured(2).toULongLong() + 1);
  }
};

KIVO_TEST_MAIN_CORE(NoteSyncEngineTest)
#include "note_sync_engine_test.moc"
