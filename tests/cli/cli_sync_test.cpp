// kivo-cli sync as a user runs it: pair this machine with a phone against a scripted server,
// then create, upload and process the note, and print what the local store holds.
#include "cli_test_harness.h"
#include "core/network/api_base_url.h"
#include "features/recorder/lossless_m4a_container.h"
#include "recorder/adts_test_frames.h"
#include "scripted_http_server.h"
#include "test_support.h"

#include <QCryptographicHash>

using namespace kivo;
using namespace kivo::test;
using Json = nlohmann::ordered_json;

namespace {

// 130 frames of 1024 samples at 44.1 kHz: 3.02 s, so 4 whole seconds rounded up.
// `seed` varies the bytes, so each test's file has its own checksum.
QByteArray smallM4a(int seed = 0) {
  // The container head needs the size of each frame and of the whole payload, so both are
  // collected first: 130 frames of 40 bytes make 5200.
  QList<quint32> sizes;
  QByteArray payload;
  for (int i = 0; i < 130; ++i) {
    sizes << 40;
    // Byte values run from 0x21 to 0x52 and repeat every 50 steps. Seeds that differ by a multiple
    // of 50 therefore give the same file and the same checksum.
    payload.append(QByteArray(40, char(0x21 + (i + seed) % 50)));
  }
  return LosslessM4aContainer::buildHead(sizes, quint64(payload.size()), 44100, 1) + payload;
}

// The answer while the phone has not confirmed yet; kivo-cli has to poll again after it.
Json pendingPoll() {
  return Json{{"status", "PENDING"}, {"session_id", "ps_1"}};
}

// The answer that ends the pairing. It carries the session whose access token and workspace the
// later note requests must use.
Json claimedPoll() {
  return Json{{"status", "CLAIMED"},
              {"session_id", "ps_1"},
              {"auth_session",
               {{"access_token", "at-paired"},
                {"refresh_token", "rt-paired"},
                {"expires_in_sec", 3600},
                {"user_id", "u_1"},
                {"workspace_id", "ws_personal"}}}};
}

// Scripts only the start of a pairing. Each test adds its own poll answers, since those decide
// whether the pairing succeeds.
void scriptPairing(ScriptedHttpServer& s) {
  s.always("POST", QStringLiteral("/v1/pairing/qr-session"),
           ScriptedResponse::json(200, Json{{"session_id", "ps_1"},
                                            {"expires_at", "2030-01-01T00:00:00Z"},
                                            {"ttl_sec", 120}}));
}

// Scripts the whole successful road of one note: create, upload, transcribe, read the transcript,
// summarize, embed and fetch the final note. A test that needs a failure puts it in front with
// enqueue, whose answer is served once before the standing one, even when the standing one was
// scripted earlier.
void scriptNote(ScriptedHttpServer& s, const std::string& id = "n_cli") {
  const QString note = QStringLiteral("/v1/notes/") + QString::fromStdString(id);
  // The upload address points back to this same server, so the test can read the uploaded bytes
  // from the recorded PUT request.
  s.always(
      "POST", QStringLiteral("/v1/notes"),
      ScriptedResponse::json(201, Json{{"note_id", id},
                                       {"deduplicated", false},
                                       {"status", "uploading"},
                                       {"presigned_put_url", s.url(QStringLiteral("/upload/") + QString::fromStdString(id)).toStdString()},
                                       {"r2_audio_key", "audio/" + id + ".m4a"}}));
  s.always("PUT", QStringLiteral("/upload/") + QString::fromStdString(id), ScriptedResponse::empty(200));
  s.always("POST", note + "/transcribe",
           ScriptedResponse::json(200, Json{{"note_id", id},
                                            {"status", "transcribed"},
                                            {"r2_transcript_key", "tr/" + id + ".jsonl"},
                                            {"ai_key_source_used", "pool"}}));
  // The transcript is reached in two steps: this answer gives a URL, and the JSONL text is then
  // served from /files/ on the same server.
  s.always("GET", note + "/playback-url",
           ScriptedResponse::json(200, Json{{"url", s.url(QStringLiteral("/files/") + QString::fromStdString(id) + ".jsonl").toStdString()},
                                            {"expires_in_sec", 60},
                                            {"key", "tr/" + id + ".jsonl"}}));
  s.always(
      "GET", QStringLiteral("/files/") + QString::fromStdString(id) + ".jsonl",
      ScriptedResponse::text(200, "{\"speaker\":\"Ani\",\"start_ms\":0,\"text\":\"Halo tim\"}\n"));
  // This summary text differs on purpose from the one in the final note below, so a test can tell
  // which of the two ended up in the local store.
  s.always("POST", note + "/summarize",
           ScriptedResponse::json(200, Json{{"note_id", id},
                                            {"status", "summarized"},
                                            {"summary_text", "Ringkas."},
                                            {"action_items_count", 0},
                                            {"model_used", "m"},
                                            {"ai_key_source_used", "pool"}}));
  s.always("POST", note + "/embed",
           ScriptedResponse::json(200, Json{{"note_id", id},
                                            {"status", "ready"},
                                            {"chunks_saved", 1},
                                            {"embedding_dimensions", 8},
                                            {"ai_key_source_used", "pool"}}));
  // The doubled braces around summary_text matter: a single pair of braces holding two strings
  // would become a JSON array, not an object.
  s.always("GET", note,
           ScriptedResponse::json(200, Json{{"note",
                                             {{"id", id},
                                              {"workspace_id", "ws_personal"},
                                              {"title", "Rapat CLI"},
                                              {"source_type", "watch"},
                                              {"status", "ready"},
                                              {"duration_sec", 4},
                                              {"original_duration_sec", 9}}},
                                            {"summary", {{"summary_text", "Ringkasan final."}}}}));
}

// Computes the S256 challenge of PKCE: the SHA-256 digest of the verifier in URL-safe base64
// without padding. The 32-byte digest gives 43 characters; with the trailing "=" kept, it would
// not match the challenge that was sent.
QString s256(const QString& verifier) {
  return QString::fromLatin1(
      QCryptographicHash::hash(verifier.toUtf8(), QCryptographicHash::Sha256)
          .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

}  // namespace

// Apart from the argument checks, the tests need a build that accepts --api-base-url and are
// skipped in others. Each of them starts its own ScriptedHttpServer, but the local store outlives
// a single kivo-cli run, which noWaitLeavesTheRestToResume relies on.
class CliSyncTest : public QObject {
  Q_OBJECT
private slots:
  void pairsThenSyncsAgainstTheServer() {
    if (!apiBaseUrlOverrideEnabled()) {
      QSKIP("kivo-cli accepts --api-base-url only in a KIVO_DEV_OVERRIDES=ON build");
    }
    ScriptedHttpServer server;
    QVERIFY(server.listen());
    scriptPairing(server);
    // The first poll gets PENDING and each later one CLAIMED, so the pairing succeeds only if
    // kivo-cli asks a second time.
    server.enqueue("POST", QStringLiteral("/v1/pairing/poll"),
                   ScriptedResponse::json(200, pendingPoll()));
    server.always("POST", QStringLiteral("/v1/pairing/poll"),
                  ScriptedResponse::json(200, claimedPoll()));
    scriptNote(server);
    const QString dir = freshScratchDir(QStringLiteral("cli_sync"));
    const QString audio = writeFile(dir + "/meeting.m4a", smallM4a());
    // The offset map is passed as a file and the gaps as inline JSON; both must arrive in the
    // request as strings with their text unchanged.
    const QString map = writeFile(dir + "/map.json", "[[0,4000,0]]");

    const CliResult r =
        runCli({"--api-base-url", server.baseUrl(), "sync", audio, "--title", "Rapat CLI",
                "--original-duration", "9", "--offset-map", map, "--gaps",
                "[{\"start_ms\":1000,\"end_ms\":2000}]", "--source", "watch", "--pair"});

    // Checked before anything else, with stderr as the message: after a failed run stdout may hold
    // no JSON and the request lists may be empty, and first() must not be called on an empty list.
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    Json out = r.json();
    QCOMPARE(out["result"], Json({{"deduplicated", false}}));
    const Json& note = out["note"];
    QCOMPARE(note["id"], Json("n_cli"));
    QCOMPARE(note["sync_status"], Json("synced"));
    QCOMPARE(note["status"], Json("ready"));
    QCOMPARE(note["local_audio_path"], Json(audio.toStdString()));
    // The text comes from the final GET of the note, not from the summarize answer, which said
    // "Ringkas.".
    QCOMPARE(note["summary_text"], Json("Ringkasan final."));

    // The pairing: one challenge, the URI on stderr, the verifier only in the poll body.
    const RecordedRequest create = server.requestsTo("POST", "/v1/pairing/qr-session").first();
    const QString challenge =
        QString::fromStdString(create.json()["code_challenge"].get<std::string>());
    const QList<RecordedRequest> polls = server.requestsTo("POST", "/v1/pairing/poll");
    QCOMPARE(polls.size(), 2);
    const QString verifier =
        QString::fromStdString(polls.first().json()["code_verifier"].get<std::string>());
    // Hashing the verifier sent with the poll must give the challenge sent when the session was
    // created. This ties both requests to one pairing without knowing the random value.
    QCOMPARE(s256(verifier), challenge);
    QVERIFY2(r.err.contains("kivo://pair?sid=ps_1&cc=" + challenge), qPrintable(r.err));
    QVERIFY(!r.err.contains(verifier));
    // Tests run without a session bus: the session stays in memory, said once, tokens never.
    QCOMPARE(r.err.count(QStringLiteral("will not survive a restart")), 1);
    QVERIFY(!r.err.contains(QStringLiteral("at-paired")) &&
            !r.err.contains(QStringLiteral("rt-paired")));

    // The note was made with the paired session and the file's own upload duration.
    const RecordedRequest made = server.requestsTo("POST", "/v1/notes").first();
    QCOMPARE(made.header("Authorization").value_or(""), QByteArray("Bearer at-paired"));
    const Json body = made.json();
    QCOMPARE(body["workspace_id"], Json("ws_personal"));
    QCOMPARE(body["title"], Json("Rapat CLI"));
    QCOMPARE(body["source_type"], Json("watch"));
    // No --duration was given, so the 4 is read from the file: 130 * 1024 / 44100 = 3.02 s,
    // rounded up. The 9 below is the value of --original-duration.
    QCOMPARE(body["duration_sec"], Json(4));
    QCOMPARE(body["original_duration_sec"], Json(9));
    QCOMPARE(body["vad_offset_map_json"], Json("[[0,4000,0]]"));
    QCOMPARE(body["audio_gaps_json"], Json("[{\"start_ms\":1000,\"end_ms\":2000}]"));
    // smallM4a gives the same bytes for the same seed, so the fixture can be built again here and
    // compared with the upload.
    QCOMPARE(server.requestsTo("PUT", "/upload/n_cli").first().body, smallM4a());
    QCOMPARE(server.countOf("POST", "/v1/notes/n_cli/embed"), 1);
  }

  // record --sync --pair: pair, record, then the recorder sheet's road without a window —
  // trim, pack and sync the session with its offset map, gaps and durations.
  void recordThenSyncTakesTheSheetsRoad() {
    if (!apiBaseUrlOverrideEnabled()) {
      QSKIP("kivo-cli accepts --api-base-url only in a KIVO_DEV_OVERRIDES=ON build");
    }
    ScriptedHttpServer server;
    QVERIFY(server.listen());
    scriptPairing(server);
    server.always("POST", QStringLiteral("/v1/pairing/poll"),
                  ScriptedResponse::json(200, claimedPoll()));
    scriptNote(server);
    const QString dir = freshScratchDir(QStringLiteral("cli_record_sync"));
    // 3 s of loud 48 kHz stereo frames (payloads of varied bytes are "speech" to the
    // fallback classifier).
    QByteArray adts;
    // 141 frames of 1024 samples are 144384 samples, or 3.008 s at 48 kHz. 37 and 200 share no
    // factor, so the fill byte differs in every one of the 141 frames.
    for (int i = 0; i < 141; ++i) adts += adtsFrame(300, 3, 2, char(0x11 + (i * 37) % 200));
    const QString input = writeFile(dir + "/meeting.aac", adts);

    const CliResult r = runCli({"--api-base-url", server.baseUrl(), "record", "--from-adts", input,
                                "--title", "Rapat Rekam", "--sync", "--pair"});
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    Json out = r.json();
    const QString sessionId = QString::fromStdString(out["session_id"].get<std::string>());
    // The recorder's events go to stderr as JSON lines, which keeps stdout a single JSON document.
    // The session id must be the same in both.
    QVERIFY2(r.err.contains("\"event\":\"stopped\",\"session_id\":\"" + sessionId),
             qPrintable(r.err));
    const Json& sync = out["sync"];
    QCOMPARE(sync["note"]["sync_status"], Json("synced"));
    QCOMPARE(sync["note"]["status"], Json("ready"));
    const QString m4a = QString::fromStdString(sync["m4a_path"].get<std::string>());
    QVERIFY(m4a.endsWith(sessionId + ".m4a"));
    // The stored note must point at the packed M4A, not at the ADTS input.
    QCOMPARE(sync["note"]["local_audio_path"], Json(m4a.toStdString()));

    const Json body = server.requestsTo("POST", "/v1/notes").first().json();
    QCOMPARE(body["title"], Json("Rapat Rekam"));
    QCOMPARE(body["source_type"], Json("mic"));
    QCOMPARE(body["original_duration_sec"], Json(4));  // 3.008 s recorded, rounded up
    // The uploaded length depends on what trimming kept, so it is compared with the value the
    // command reports and not with a fixed number.
    QCOMPARE(body["duration_sec"], sync["duration_sec"]);
    QCOMPARE(body["audio_gaps_json"], Json("[]"));
    // Only checks that the map is well-formed JSON, because its numbers follow from the trimming.
    QVERIFY(Json::accept(body["vad_offset_map_json"].get<std::string>()));
    QCOMPARE(server.requestsTo("PUT", "/upload/n_cli").first().body, readFile(m4a));
  }

  // A stage the server is still running answers 409 with the same key: sync asks again on a
  // short schedule until the note is ready, printing each stage attempt as it ends.
  void syncKeepsGoingUntilTheNoteIsReady() {
    if (!apiBaseUrlOverrideEnabled()) {
      QSKIP("kivo-cli accepts --api-base-url only in a KIVO_DEV_OVERRIDES=ON build");
    }
    ScriptedHttpServer server;
    QVERIFY(server.listen());
    scriptPairing(server);
    server.always("POST", QStringLiteral("/v1/pairing/poll"),
                  ScriptedResponse::json(200, claimedPoll()));
    scriptNote(server, "n_wait");
    // Served for the first transcribe request only; the second falls through to the success that
    // scriptNote set up. The last argument marks the error as retryable.
    server.enqueue("POST", QStringLiteral("/v1/notes/n_wait/transcribe"),
                   ScriptedResponse::apiError(409, QStringLiteral("IDEMPOTENCY_CONFLICT"),
                                              QStringLiteral("Masih diproses."),
                                              QStringLiteral("req_c"), true));
    const QString audio =
        writeFile(freshScratchDir(QStringLiteral("cli_sync_wait")) + "/a.m4a", smallM4a(7));

    const CliResult r = runCli(
        {"--api-base-url", server.baseUrl(), "sync", audio, "--title", "Rapat Tunggu", "--pair"});

    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    const Json out = r.json();
    QCOMPARE(out["note"]["id"], Json("n_wait"));
    QCOMPARE(out["note"]["status"], Json("ready"));
    QCOMPARE(out["note"]["sync_status"], Json("synced"));
    const QList<RecordedRequest> asked = server.requestsTo("POST", "/v1/notes/n_wait/transcribe");
    QCOMPARE(asked.size(), 2);
    // The repeated request must carry the same key, so that the server can recognise it as the
    // same piece of work and not a new one.
    QCOMPARE(asked[1].header("Idempotency-Key"), asked[0].header("Idempotency-Key"));
    // One summarize request in total: the refused transcribe attempt did not let the next stage
    // start early.
    QCOMPARE(server.countOf("POST", "/v1/notes/n_wait/summarize"), 1);
    // Fragments of the progress lines. They depend on the order of the keys, and "attempts" goes
    // from 1 to 2 because the count carries on over the retry.
    for (const char* line :
         {"\"stage\":\"transcribe\",\"outcome\":\"retryable_error\",\"attempts\":1,"
          "\"error_code\":\"IDEMPOTENCY_CONFLICT\"",
          "\"stage\":\"transcribe\",\"outcome\":\"completed\",\"attempts\":2",
          "\"stage\":\"embed\",\"outcome\":\"completed\""}) {
      QVERIFY2(r.err.contains(QLatin1String(line)), qPrintable(r.err));
    }
  }

  // --no-wait returns after the first attempt with the note as it stands; sync --resume later
  // finishes what it left, with the stored key.
  void noWaitLeavesTheRestToResume() {
    if (!apiBaseUrlOverrideEnabled()) {
      QSKIP("kivo-cli accepts --api-base-url only in a KIVO_DEV_OVERRIDES=ON build");
    }
    ScriptedHttpServer server;
    QVERIFY(server.listen());
    scriptPairing(server);
    server.always("POST", QStringLiteral("/v1/pairing/poll"),
                  ScriptedResponse::json(200, claimedPoll()));
    scriptNote(server, "n_later");
    // A retryable failure for the first transcribe request only, so the later resume run meets the
    // standing success.
    server.enqueue("POST", QStringLiteral("/v1/notes/n_later/transcribe"),
                   ScriptedResponse::apiError(503, QStringLiteral("AI_UPSTREAM_ERROR"),
                                              QStringLiteral("Sibuk."), QStringLiteral("req_b"),
                                              true));
    const QString audio =
        writeFile(freshScratchDir(QStringLiteral("cli_sync_later")) + "/a.m4a", smallM4a(13));

    const CliResult first = runCli({"--api-base-url", server.baseUrl(), "sync", audio, "--title",
                                    "Rapat Nanti", "--pair", "--no-wait"});
    // A stage that may be retried is not a failure of the command: with --no-wait it exits with 0
    // and reports the note as queued.
    QVERIFY2(first.exitCode == 0, qPrintable(first.err));
    QCOMPARE(first.json()["note"]["id"], Json("n_later"));
    QCOMPARE(first.json()["note"]["sync_status"], Json("queued"));
    QVERIFY2(first.err.contains("\"stage\":\"transcribe\",\"outcome\":\"retryable_error\""),
             qPrintable(first.err));
    QCOMPARE(server.countOf("POST", "/v1/notes/n_later/summarize"), 0);

    // A new process, so the note and its key can only come from the local store. It pairs again
    // because without a session bus the first run kept its session in memory.
    const CliResult resumed =
        runCli({"--api-base-url", server.baseUrl(), "sync", "--resume", "--pair"});
    QVERIFY2(resumed.exitCode == 0, qPrintable(resumed.err));
    const Json report = resumed.json();
    // The report covers what is still owed in the store, so a test that leaves an upload owed can
    // change these numbers. withoutASessionTheWaitEnds does so and therefore stays further down;
    // Qt Test runs the slots in declaration order.
    QCOMPARE(report["ready"], Json(1));
    QCOMPARE(report["failed"], Json(0));
    QCOMPARE(report["notes"][0]["note_id"], Json("n_later"));
    QCOMPARE(report["notes"][0]["state"], Json("ready"));
    const QList<RecordedRequest> asked = server.requestsTo("POST", "/v1/notes/n_later/transcribe");
    QCOMPARE(asked.size(), 2);
    // The key was saved with the unfinished stage: the request from the second process repeats the
    // one from the first.
    QCOMPARE(asked[1].header("Idempotency-Key"), asked[0].header("Idempotency-Key"));
    QCOMPARE(server.countOf("POST", "/v1/notes/n_later/embed"), 1);
    // Nothing is owed any more.
    const CliResult again =
        runCli({"--api-base-url", server.baseUrl(), "sync", "--resume", "--pair", "--no-wait"});
    QVERIFY2(again.exitCode == 0, qPrintable(again.err));
    QCOMPARE(again.json()["notes"], Json::array());
  }

  // Without a session nothing can pass: the command says so at once instead of waiting, and
  // the upload stays owed for when the device is paired.
  void withoutASessionTheWaitEnds() {
    if (!apiBaseUrlOverrideEnabled()) {
      QSKIP("kivo-cli accepts --api-base-url only in a KIVO_DEV_OVERRIDES=ON build");
    }
    ScriptedHttpServer server;
    QVERIFY(server.listen());
    // The note routes would all succeed, so the missing session is the one thing that can stop the
    // run; neither scriptPairing nor --pair is used.
    scriptNote(server, "n_nosession");
    const QString audio =
        writeFile(freshScratchDir(QStringLiteral("cli_sync_nosession")) + "/a.m4a", smallM4a(29));

    const CliResult r =
        runCli({"--api-base-url", server.baseUrl(), "sync", audio, "--title", "Tanpa Sesi"},
               CliRun{std::nullopt, 60000});
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.err.contains("UNAUTHORIZED"), qPrintable(r.err));
    // The run ended before any stage of the note was asked for.
    QCOMPARE(server.countOf("POST", "/v1/notes/n_nosession/transcribe"), 0);
  }

  void pairingThatCannotFinishStopsBeforeTheNote_data() {
    // The first two rows answer with status 200 and the upper-cased word as the pairing status;
    // "410" selects an error response instead.
    QTest::addColumn<QByteArray>("pollAnswer");  // "expired", "consumed" or "410"
    QTest::addColumn<QString>("stderrPart");
    QTest::newRow("poll says expired") << QByteArray("expired") << "Sesi QR Kedaluwarsa";
    QTest::newRow("poll says consumed")
        << QByteArray("consumed") << "Sesi QR Sudah Pernah Digunakan";
    QTest::newRow("410 for a used session")
        << QByteArray("410") << "Sesi QR Sudah Pernah Digunakan";
  }
  void pairingThatCannotFinishStopsBeforeTheNote() {
    QFETCH(QByteArray, pollAnswer);
    QFETCH(QString, stderrPart);
    if (!apiBaseUrlOverrideEnabled()) {
      QSKIP("kivo-cli accepts --api-base-url only in a KIVO_DEV_OVERRIDES=ON build");
    }
    ScriptedHttpServer server;
    QVERIFY(server.listen());
    scriptPairing(server);
    scriptNote(server);
    // In the 410 case the error code says expired while the details say consumed. The expected
    // message is the one for a used session, so the details must win over the code.
    ScriptedResponse answer =
        pollAnswer == "410"
            ? ScriptedResponse::json(410, Json{{"error",
                                                {{"code", "QR_SESSION_EXPIRED"},
                                                 {"message", "Sesi kedaluwarsa."},
                                                 {"request_id", "req_p"},
                                                 {"retryable", false},
                                                 {"details", {{"session_status", "consumed"}}}}}})
            : ScriptedResponse::json(200, Json{{"status", pollAnswer.toUpper().toStdString()}});
    server.always("POST", QStringLiteral("/v1/pairing/poll"), answer);
    const QString audio =
        writeFile(freshScratchDir(QStringLiteral("cli_sync_fail")) + "/a.m4a", smallM4a());

    const CliResult r =
        runCli({"--api-base-url", server.baseUrl(), "sync", audio, "--title", "T", "--pair"});

    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.err.contains(stderrPart), qPrintable(r.err));
    // These answers are final: polling again could not change them, so one request is all that is
    // allowed.
    QCOMPARE(server.countOf("POST", "/v1/pairing/poll"), 1);
    // Pairing comes first, so a failed one must leave no note on the server.
    QCOMPARE(server.countOf("POST", "/v1/notes"), 0);
  }

  void badArgumentsAreRefusedBeforeAnyRequest_data() {
    QTest::addColumn<QStringList>("extra");
    QTest::addColumn<bool>("m4a");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("stderrPart");
    QTest::newRow("unknown source")
        << QStringList{"--source", "youtube"} << true << 2 << "Invalid argument (source)";
    QTest::newRow("gaps not JSON")
        << QStringList{"--gaps", "[1,"} << true << 2 << "Invalid argument (gaps)";
    QTest::newRow("negative duration")
        << QStringList{"--duration", "-3"} << true << 2 << "Invalid argument (duration)";
    // Without --duration the length has to come from the file. This is a problem with the input
    // and not with the arguments, hence exit code 1 and not 2.
    QTest::newRow("no duration in the file")
        << QStringList{} << false << 1 << "Cannot read the duration of";
  }
  // No server is started and --api-base-url is not passed, so these rows also run in builds that
  // refuse that option.
  void badArgumentsAreRefusedBeforeAnyRequest() {
    QFETCH(QStringList, extra);
    QFETCH(bool, m4a);
    QFETCH(int, exitCode);
    QFETCH(QString, stderrPart);
    const QString audio = writeFile(freshScratchDir(QStringLiteral("cli_sync_args")) + "/a.m4a",
                                    m4a ? smallM4a() : QByteArray("not an mp4 at all"));
    // The extra arguments follow a command that is complete without them, so each row adds a
    // single fault.
    const CliResult r = runCli(QStringList{"sync", audio, "--title", "T"} + extra);
    QCOMPARE(r.exitCode, exitCode);
    QVERIFY2(r.err.contains(stderrPart), qPrintable(r.err));
  }
};

KIVO_TEST_MAIN_CORE(CliSyncTest)
#include "cli_sync_test.moc"
