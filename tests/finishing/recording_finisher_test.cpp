// The finishing road (trim → pack → durations → sync) on the registry's real services, a store
// on disk and a scripted server: what is packed, what the server is told, and that a recovered
// desktop recording reaches the server as one.
#include "features/recorder/recording_finisher.h"

#include "core/auth/token_storage.h"
#include "core/channels/binary_messenger.h"
#include "core/database/local_kivo_database.h"
#include "core/errors/error_text.h"
#include "core/network/network_providers.h"
#include "core/paths/app_paths.h"
#include "core/providers/core_providers.h"
#include "core/providers/service_registry.h"
#include "features/home/screen/kivo_home_controller.h"
#include "features/recorder/crash_safe_aac_recorder.h"
#include "network/scripted_http_server.h"
#include "recorder/vad_fixture.h"
#include "test_support.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

using namespace kivo;
using namespace kivo::test;

namespace {

using Json = nlohmann::ordered_json;

// Used for the sign-in, the finish request, the recorded session and the final note lookup; these
// must agree for the note to be found again.
const QString kWs = QStringLiteral("ws_personal");
// The id n_1 is the one the scripted creation reply hands out, so the later routes are built on
// it.
const QString kNotePath = QStringLiteral("/v1/notes/n_1");
const QString kUploadPath = QStringLiteral("/upload/n_1");
const QString kTranscriptPath = QStringLiteral("/files/tr/n_1.jsonl");

// A registry wired to a scripted server, a store in a fresh folder and a messenger without
// native handlers (the trimmer and the packer do their own work), signed in.
struct Fixture {
  // Declared first and therefore destroyed last, after the registry and the database whose
  // services may still talk to it.
  ScriptedHttpServer server;
  std::unique_ptr<ServiceRegistry> registry = std::make_unique<ServiceRegistry>();
  QString dir;
  std::shared_ptr<LocalKivoDatabase> db;

  // Overrides go in before the first read, so that the services the registry builds pick up the
  // scratch database, the scripted address and the bare messenger.
  explicit Fixture(const QString& name) : dir(freshScratchDir(name)) {
    // A QVERIFY in a constructor would just return and leave a half-built fixture, so a server
    // that cannot listen ends the run.
    if (!server.listen()) qFatal("scripted server could not listen");
    db = LocalKivoDatabase::openAt(dir + QStringLiteral("/zivera_local.sqlite"));
    registry->overrideValue(localDatabaseProvider, db);
    registry->overrideValue(apiBaseUrlProvider, std::make_shared<const QString>(server.baseUrl()));
    registry->overrideValue(binaryMessengerProvider, std::make_shared<BinaryMessenger>());
    kivo::test::waitFor(
        registry->read(tokenStorageProvider)
            ->write(AuthCredentials{QStringLiteral("at-1"), QStringLiteral("rt-1"), kWs}));
    scriptHappyServer();
  }
  // Order matters here: leave late work time to finish, dispose the services, drain the event
  // queue, then destroy the registry and close the store last. DeferredDelete events are sent
  // explicitly because processEvents does not deliver them outside a running event loop.
  ~Fixture() {
    QTest::qWait(100);
    registry->dispose();
    for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    registry.reset();
    db->closeNow();
  }

  // The replies form a chain: creation returns the upload address, transcription returns a key,
  // the playback reply turns that into the transcript address, and summary, embedding and note
  // detail follow. Changing an id or key in one reply means changing it in the others.
  void scriptHappyServer() {
    server.always("POST", QStringLiteral("/v1/notes"),
                  ScriptedResponse::json(
                      201, Json{{"note_id", "n_1"},
                                {"deduplicated", false},
                                {"status", "uploading"},
                                {"presigned_put_url", server.url(kUploadPath).toStdString()},
                                {"r2_audio_key", "audio/n_1.m4a"}}));
    server.always("PUT", kUploadPath, ScriptedResponse::empty(200));
    server.always("POST", kNotePath + "/transcribe",
                  ScriptedResponse::json(200, Json{{"note_id", "n_1"},
                                                   {"status", "transcribed"},
                                                   {"r2_transcript_key", "tr/n_1.jsonl"},
                                                   {"ai_key_source_used", "pool"}}));
    server.always(
        "GET", kNotePath + "/playback-url",
        ScriptedResponse::json(200, Json{{"url", server.url(kTranscriptPath).toStdString()},
                                         {"expires_in_sec", 300},
                                         {"key", "tr/n_1.jsonl"}}));
    // The transcript is JSON Lines, one object per line; this one holds a single segment from 0 to
    // 1500 ms.
    server.always("GET", kTranscriptPath,
                  ScriptedResponse::text(200,
                                         "{\"speaker\":\"Ani\",\"start_ms\":0,\"end_ms\":1500,"
                                         "\"text\":\"Anggaran disetujui\"}\n"));
    server.always("POST", kNotePath + "/summarize",
                  ScriptedResponse::json(200, Json{{"note_id", "n_1"},
                                                   {"status", "summarized"},
                                                   {"summary_text", "Ringkas."},
                                                   {"action_items_count", 0},
                                                   {"model_used", "m-sum"},
                                                   {"ai_key_source_used", "pool"}}));
    server.always("POST", kNotePath + "/embed",
                  ScriptedResponse::json(200, Json{{"note_id", "n_1"},
                                                   {"status", "ready"},
                                                   {"chunks_saved", 1},
                                                   {"embedding_dimensions", 256},
                                                   {"ai_key_source_used", "pool"}}));
    // This reply is fixed and does not echo the request, so its title "Rapat" and its durations
    // differ from what some tests send. The tests judge the body that was sent, not these values.
    server.always("GET", kNotePath,
                  ScriptedResponse::json(200, Json{{"note",
                                                    {{"id", "n_1"},
                                                     {"workspace_id", kWs.toStdString()},
                                                     {"title", "Rapat"},
                                                     {"source_type", "mic"},
                                                     {"status", "ready"},
                                                     {"duration_sec", 1},
                                                     {"original_duration_sec", 3},
                                                     {"updated_at", "2030-01-02T03:04:05.678Z"}}},
                                                   {"summary", {{"summary_text", "Ringkas."}}},
                                                   {"action_items", Json::array()}}));
    // Same path as the creation route but with GET: an empty list, so no other notes come from the
    // server.
    server.always("GET", QStringLiteral("/v1/notes"),
                  ScriptedResponse::json(200, Json{{"notes", Json::array()}}));
  }

  // The body of the one note creation the server saw.
  Json createdNote() {
    const QList<RecordedRequest> creates = server.requestsTo("POST", QStringLiteral("/v1/notes"));
    // Zero creations and a repeated one are both fatal, so callers can rely on a single body.
    if (creates.size() != 1) qFatal("expected exactly one note creation");
    return creates.first().json();
  }
};

// One ADTS chunk per layout (see vadFile), written into `dir`.
QStringList writeChunks(const QString& dir, const QStringList& layouts) {
  QStringList paths;
  int number = 0;
  for (const QString& layout : layouts) {
    // The index is taken from the list before the append, giving chunk_0.aac, chunk_1.aac and so
    // on; the returned order is the order of the session's chunks.
    paths.append(writeFixture(dir + QStringLiteral("/chunk_%1.aac").arg(paths.size()),
                              vadFile(layout, number).bytes));
  }
  return paths;
}

}  // namespace

class RecordingFinisherTest final : public QObject {
  Q_OBJECT

private slots:
  void finishesASession_data() {
    QTest::addColumn<QStringList>("layouts");
    QTest::addColumn<QString>("sessionSource");
    // For the first row, 100 frames of 1024 samples at 48 kHz last 2133.3 ms, entered as 2134. The
    // note's original length is then (2134 + 999) / 1000 = 3 s, while its trimmed upload is 1 s.
    QTest::addColumn<qint64>("recordedMs");
    QTest::addColumn<bool>("packsTrimmed");
    QTest::addColumn<int>("droppedIntervals");
    QTest::addColumn<int>("uploadSec");
    QTest::addColumn<QString>("noteSource");
    // A non-empty text selects the failure branch of the test, which returns before the interval,
    // upload length and note source columns are used.
    QTest::addColumn<QString>("error");

    // 20 + 20 speech frames at 48 kHz around 60 silent ones (1.28 s): the pause goes, the
    // 40 kept frames last 0.85 s → 1 s; the original is the recorded total rounded up.
    QTest::newRow("speech with a long pause")
        << QStringList{"48000: s20 .60 s20"} << "mic" << qint64(2134) << true << 1 << 1 << "mic"
        << QString();
    // Silence throughout is kept whole: 90 frames over two chunks, 1.92 s → 2 s.
    QTest::newRow("desktop session, silence throughout")
        << QStringList{"48000: .45", "48000: .45"} << "desktop_sys" << qint64(1920) << true << 0
        << 2 << "desktop_sys" << QString();
    // No frame anywhere: trimming keeps nothing, the chunks themselves go to the packer, which
    // finds nothing either; the server is never asked.
    QTest::newRow("trimming kept nothing")
        << QStringList{"48000: ", "48000: "} << "mic" << qint64(0) << false << 0 << 0 << "mic"
        << QStringLiteral("No valid ADTS frames found in input AAC chunks.");
  }
  void finishesASession() {
    QFETCH(QStringList, layouts);
    QFETCH(QString, sessionSource);
    QFETCH(qint64, recordedMs);
    QFETCH(bool, packsTrimmed);
    QFETCH(int, droppedIntervals);
    QFETCH(int, uploadSec);
    QFETCH(QString, noteSource);
    QFETCH(QString, error);

    // Each row gets its own folder, named after its tag with the spaces replaced, so files from
    // one row cannot satisfy another.
    Fixture f(QStringLiteral("finish_%1").arg(QTest::currentDataTag()).replace(' ', '_'));
    RecordingSessionSummary summary;
    summary.sessionId = QStringLiteral("s_1");
    summary.title = QStringLiteral("Rapat Anggaran");
    summary.sourceType = sessionSource;
    summary.chunkPaths = writeChunks(f.dir, layouts);
    summary.totalDurationMs = recordedMs;
    // One gap, 500 to 750 ms, goes in with the session and has to come out unchanged in the note's
    // audio_gaps_json.
    summary.gaps = {AudioGapDto{500, 750, QStringLiteral("device_switch")}};

    RecordingFinishRequest request =
        RecordingFinishRequest::forSession(summary, kWs, f.dir + QStringLiteral("/s_1_trimmed.aac"),
                                           f.dir + QStringLiteral("/s_1.m4a"));
    QList<RecordingFinishStage> stages;
    // Records the stages in a local list by reference; waitFor blocks until the work has ended, so
    // the list is still alive at each call.
    request.onStage = [&stages](RecordingFinishStage stage) { stages.append(stage); };
    const RecordingFinishServices services = RecordingFinishServices::fromRegistry(*f.registry);

    // Predicts what the packer will log: the trimmed file, or the original chunk paths joined with
    // commas when trimming kept nothing.
    const QString packed =
        packsTrimmed ? request.trimmedPath : summary.chunkPaths.join(QStringLiteral(", "));
    // Must be registered before the run. It also works as a check, since Qt Test fails a test
    // whose expected message never arrives, so this line proves which files were packed and where
    // to.
    QTest::ignoreMessage(
        QtInfoMsg, qPrintable(QStringLiteral("Packing %1 into %2").arg(packed, request.m4aPath)));

    if (!error.isEmpty()) {
      try {
        (void)kivo::test::waitFor(finishRecording(services, request));
        // Reached when no exception was thrown; QFAIL then returns from the test.
        QFAIL("the road went through without a single frame");
      } catch (...) {
        QCOMPARE(errorText(std::current_exception()), error);
      }
      // The missing syncing stage shows that the failure stopped the work before the upload step.
      // The extra parentheses keep the commas in the braces from splitting the macro's arguments.
      QCOMPARE(stages, (QList{RecordingFinishStage::trimming, RecordingFinishStage::packing}));
      QCOMPARE(f.server.countOf("POST", QStringLiteral("/v1/notes")), 0);
      QVERIFY(!QFile::exists(request.trimmedPath));  // the intermediate goes even on failure
      return;
    }

    const FinishedRecording finished = kivo::test::waitFor(finishRecording(services, request));
    QCOMPARE(stages, (QList{RecordingFinishStage::trimming, RecordingFinishStage::packing,
                            RecordingFinishStage::syncing}));
    QCOMPARE(finished.packed.packedPaths, QStringList{request.trimmedPath});
    // The trimmed file is only an intermediate; after a successful run just the M4A may remain.
    QVERIFY(!QFile::exists(request.trimmedPath));
    // Masks out read and write for the owner and requires nothing else to be left. Mode 0600
    // passes, while 0644 leaves the group and other read bits and fails.
    QCOMPARE(QFile::permissions(request.m4aPath) & ~(QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                     QFileDevice::ReadUser | QFileDevice::WriteUser),
             QFileDevice::Permissions());
    QCOMPARE(finished.sync.deduplicated, false);

    const Json body = f.createdNote();
    QCOMPARE(QString::fromStdString(body["source_type"].get<std::string>()), noteSource);
    QCOMPARE(QString::fromStdString(body["title"].get<std::string>()), summary.title);
    // Length of the packed audio, not of the recording; the original length is checked separately
    // on the next line with the same round-up, so 1920 ms gives 2.
    QCOMPARE(body["duration_sec"].get<int>(), uploadSec);
    QCOMPARE(body["original_duration_sec"].get<qint64>(), (recordedMs + 999) / 1000);
    // The offset map and the gaps are sent as strings that themselves contain JSON, so each needs
    // a second parse.
    const Json map = Json::parse(body["vad_offset_map_json"].get<std::string>());
    QCOMPARE(int(map["dropped_intervals"].size()), droppedIntervals);
    QCOMPARE(
        Json::parse(body["audio_gaps_json"].get<std::string>()),
        (Json::array({Json{{"start_ms", 500}, {"end_ms", 750}, {"reason", "device_switch"}}})));
    // What went up is the packed M4A, byte for byte.
    const QList<RecordedRequest> uploads = f.server.requestsTo("PUT", kUploadPath);
    // One PUT exactly: a repeated upload of the same audio would fail here.
    QCOMPARE(uploads.size(), 1);
    QCOMPARE(uploads.first().body, readFixture(request.m4aPath));
  }

  // The durations when the packer reports nothing: the upload falls back to the original.
  void sessionDurationsFallBackToTheRecordedTotal() {
    // 2001 ms is just over two seconds and rounds up to 3. With 0 packed seconds the upload takes
    // that value too; with 2 it keeps 2.
    QCOMPARE(sessionDurations(2001, 0).uploadSec, 3);
    QCOMPARE(sessionDurations(2001, 0).originalSec, 3);
    QCOMPARE(sessionDurations(2001, 2).uploadSec, 2);
    // An empty recording stays at 0; rounding up must not invent a second.
    QCOMPARE(sessionDurations(0, 0).originalSec, 0);
  }

  // The home's recovery sends the session as it was recorded: a crashed desktop recording
  // becomes a desktop note, a microphone one a microphone note, packed where recovery packs.
  void recoveryKeepsTheSessionsSourceType_data() {
    QTest::addColumn<QString>("sessionSource");
    QTest::addColumn<QString>("noteSource");
    QTest::newRow("desktop") << "desktop_sys"
                             << "desktop_sys";
    QTest::newRow("microphone") << "mic"
                                << "mic";
  }
  void recoveryKeepsTheSessionsSourceType() {
    QFETCH(QString, sessionSource);
    QFETCH(QString, noteSource);
    Fixture f(QStringLiteral("recover_") + sessionSource);
    QString sessionId;
    {
      // Lives in its own scope so that it is destroyed before the controller looks for interrupted
      // sessions. Only the database and the files under recordings carry the session across.
      CrashSafeAacRecorder recorder(f.db, f.dir + QStringLiteral("/recordings"));
      sessionId = kivo::test::waitFor(
          recorder.startSession(sessionSource, QStringLiteral("Rapat Terputus"), kWs));
      int number = 0;
      // 30 speech, 40 silent and 30 speech frames make 100 frames, which is where the 2134 ms come
      // from.
      kivo::test::waitFor(recorder.appendAdtsData(
          vadFile(QStringLiteral("48000: s30 .40 s30"), number).bytes, 2134));
      // No stop will follow to finish the part, so its audio is flushed explicitly; recovery needs
      // it on disk.
      kivo::test::waitFor(recorder.flushActivePart());
      // Dropped without stopping, as a crash leaves it.
    }

    KivoHomeController c(*f.registry);
    // Connected before start(), so the count of 1 below also shows that starting up raised no
    // message of its own.
    QSignalSpy snack(&c, &KivoHomeController::snackbarRequested);
    c.start();
    // Loading runs asynchronously, so the test waits up to ten seconds for it to end with exactly
    // one session; first() below depends on that.
    QVERIFY(QTest::qWaitFor([&] { return !c.isLoading() && c.recoverableSessions().size() == 1; },
                            10000));
    kivo::test::waitFor(c.recoverSession(c.recoverableSessions().first()));

    // Exactly one message, and it is the success text; a failed recovery would be caught here
    // before the server's requests are examined.
    QCOMPARE(snack.count(), 1);
    QCOMPARE(snack.first().at(0).toString(),
             QStringLiteral("Sesi rekaman berhasil dipulihkan & disinkronkan!"));
    const Json body = f.createdNote();
    QCOMPARE(QString::fromStdString(body["source_type"].get<std::string>()), noteSource);
    // The title given at startSession has to survive the interruption, since the controller is
    // handed nothing but the stored session.
    QCOMPARE(QString::fromStdString(body["title"].get<std::string>()),
             QStringLiteral("Rapat Terputus"));
    // Packed into the app data directory, where it stays as the note's local copy; the
    // trimmed intermediate is gone, and so is the owed upload.
    const QString audioDir = kivo::paths::appDataDir() + QStringLiteral("/audio/");
    // Named after the session id and not the server's note id, which does not exist yet when the
    // audio is packed.
    const QString m4a = audioDir + sessionId + QStringLiteral(".m4a");
    QVERIFY(!QFile::exists(audioDir + sessionId + QStringLiteral("_trimmed.aac")));
    QCOMPARE(f.server.requestsTo("PUT", kUploadPath).first().body, readFixture(m4a));
    // The local note is stored under the id the server assigned and points at the packed file,
    // linking the session's audio to the note.
    QCOMPARE(kivo::test::waitFor(f.db->getLocalNote(QStringLiteral("n_1"), kWs))->localAudioPath,
             std::optional<QString>(m4a));
    // An entry left here would mean the upload is still owed although the server already has the
    // audio.
    QVERIFY(kivo::test::waitFor(f.db->listPendingUploads()).isEmpty());
  }
};

KIVO_TEST_MAIN_GUI(RecordingFinisherTest)
#include "recording_finisher_test.moc"
