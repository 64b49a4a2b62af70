// The watch ingest end to end: a companion served on the real channels, the real silence
// trimmer and remuxer, the real sync engine against the scripted HTTP server and a store on
// disk, all wired through the service registry as the app wires them.
#include "features/watch_companion/wear_companion_sync_service.h"
#include "core/paths/app_paths.h"
#include "core/channels/binary_messenger.h"
#include "core/database/local_kivo_database.h"
#include "core/errors/error_text.h"
#include "core/errors/kivo_api_exception.h"
#include "core/network/network_providers.h"
#include "core/providers/core_providers.h"
#include "core/crypto/sha256.h"
#include "features/watch_companion/watch_companion_providers.h"
#include "features/watch_companion/watch_ingest_rules.h"
#include "features/watch_companion/wear_companion_sync_exception.h"
#include "network_test_support.h"
#include "recorder/adts_test_frames.h"
#include "test_support.h"
#include "test_watch_companion.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QtTest>

using namespace kivo;
using namespace kivo::test;

namespace {

const QString kWs = QStringLiteral("ws_personal");
const QString kNotePath = QStringLiteral("/v1/notes/note_w1");
const QString kUploadPath = QStringLiteral("/upload/note_w1");
const QString kTranscriptPath = QStringLiteral("/files/note_w1.jsonl");
// 100 frames of 1024 samples at 48 kHz: 2133 ms, so 3 s once rounded up.
constexpr int kFrames = 100;
// Integer division drops the fraction: 100 * 1024 * 1000 / 48000 is 2133.33, kept as 2133. The
// offset map check compares against exactly this value, so the code under test has to truncate in
// the same way.
constexpr qint64 kOriginalMs = kFrames * 1024 * 1000 / 48000;

// Accepts a UTC time with either three or six fractional digits, such as 2026-01-01T00:00:00.000Z.
// Four or five digits, a missing fraction or an offset in place of Z do not match.
const QRegularExpression kIsoUtc(
    QStringLiteral(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}(\d{3})?Z$)"));

// The answer to the create call. A deduplicated note is already "ready" and carries no upload
// address, so uploadUrl is ignored in that case; a new note is "uploading" and tells the client
// where to PUT its audio.
Json createdAnswer(bool deduplicated, const QString& uploadUrl) {
  Json answer{{"note_id", "note_w1"},
              {"deduplicated", deduplicated},
              {"status", deduplicated ? "ready" : "uploading"},
              {"r2_audio_key", "audio/note_w1.m4a"}};
  if (!deduplicated) answer["presigned_put_url"] = uploadUrl.toStdString();
  return answer;
}

// A server that takes a note through every stage (or, deduplicated, straight to ready).
void scriptServer(ScriptedHttpServer& s, bool deduplicated) {
  s.always("POST", QStringLiteral("/v1/notes"),
           ScriptedResponse::json(201, createdAnswer(deduplicated, s.url(kUploadPath))));
  s.always("PUT", kUploadPath, ScriptedResponse::empty(200));
  s.always("POST", kNotePath + "/transcribe",
           ScriptedResponse::json(200, Json{{"note_id", "note_w1"},
                                            {"status", "transcribed"},
                                            {"r2_transcript_key", "tr/note_w1.jsonl"},
                                            {"ai_key_source_used", "pool"}}));
  s.always("GET", kNotePath + "/playback-url",
           ScriptedResponse::json(200, Json{{"url", s.url(kTranscriptPath).toStdString()},
                                            {"expires_in_sec", 300},
                                            {"key", "tr/note_w1.jsonl"}}));
  s.always("GET", kTranscriptPath, ScriptedResponse::text(200, ""));
  s.always("POST", kNotePath + "/summarize",
           ScriptedResponse::json(200, Json{{"note_id", "note_w1"},
                                            {"status", "summarized"},
                                            {"summary_text", "Ringkas."},
                                            {"action_items_count", 0},
                                            {"model_used", "m"},
                                            {"ai_key_source_used", "pool"}}));
  s.always("POST", kNotePath + "/embed",
           ScriptedResponse::json(200, Json{{"note_id", "note_w1"},
                                            {"status", "ready"},
                                            {"chunks_saved", 1},
                                            {"embedding_dimensions", 256},
                                            {"ai_key_source_used", "pool"}}));
  s.always("GET", kNotePath,
           ScriptedResponse::json(200, Json{{"note",
                                             {{"id", "note_w1"},
                                              {"workspace_id", "ws_personal"},
                                              {"status", "ready"},
                                              {"source_type", "watch"}}}}));
}

// Builds a directory name from the running test and its data row, so rows of one test do not share
// a store on disk. Anything outside letters, digits and underscore becomes an underscore: the row
// "new note" of ingestsSyncsAndAcknowledges gives "ingestsSyncsAndAcknowledges_new_note". Outside
// a data row there is no tag and the function name stands alone.
QString scratchName() {
  QString name = QString::fromLatin1(QTest::currentTestFunction());
  if (const char* tag = QTest::currentDataTag())
    name += QLatin1Char('_') + QString::fromLatin1(tag);
  return name.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9_]")), QStringLiteral("_"));
}

// Scratch directories of ingests still in the temporary directory.
QStringList leftoverScratchDirs() {
  return QDir(QDir::tempPath())
      .entryList({QStringLiteral("zivera_watch_*")},
                 QDir::AllEntries | QDir::Hidden | QDir::System);
}

// The real pipeline over one messenger; the registry builds the watch services from its
// providers. Without `withCompanion` nothing serves the companion's channels.
struct WatchRig {
  ApiFixture api;
  QString dir = freshScratchDir(scratchName());
  std::shared_ptr<LocalKivoDatabase> db =
      LocalKivoDatabase::openAt(dir + QStringLiteral("/zivera_local.sqlite"));
  std::shared_ptr<BinaryMessenger> messenger = std::make_shared<BinaryMessenger>();
  std::unique_ptr<TestWatchCompanion> companion;
  ServiceRegistry registry;
  std::shared_ptr<WearCompanionSyncService> service;

  explicit WatchRig(bool withCompanion = true) {
    api.signIn();
    if (withCompanion) companion = std::make_unique<TestWatchCompanion>(messenger.get());
    // The overrides have to be in place before the read below, because that read is what builds
    // the service from these providers.
    registry.overrideValue(binaryMessengerProvider, messenger);
    registry.overrideValue(localDatabaseProvider, db);
    // The fixture owns the client, so the shared pointer gets a deleter that does nothing. A
    // default deleter would free the client a second time when the fixture goes.
    registry.overrideValue(kivoApiClientProvider,
                           std::shared_ptr<KivoApiClient>(api.client.get(), [](KivoApiClient*) {}));
    service = registry.read(wearCompanionSyncServiceProvider);
  }
  // The service and the registry are released while the companion is still there, so that a cancel
  // sent during teardown finds someone to receive it. The rounds of processEvents then let work
  // already queued on the event loop run before the messenger, the store and the API fixture are
  // destroyed.
  ~WatchRig() {
    service.reset();
    registry.dispose();
    companion.reset();
    for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
  }

  // A staged AAC file of synthetic frames; `fill` makes each recording's audio distinct.
  StagedWatchRecording staged(const QString& id, char fill = 'a', QString title = "Standup",
                              qint64 durationSec = 0) {
    QByteArray bytes;
    for (int i = 0; i < kFrames; ++i) bytes += adtsFrame(96, 3, 2, char(fill + i % 7));
    const QString path = writeTestFile(dir, QStringLiteral("staged_%1.aac").arg(int(fill)), bytes);
    StagedWatchRecording r;
    r.recordingId = id;
    r.workspaceId = kWs;
    r.title = std::move(title);
    r.aacFilePath = path;
    // Taken over the same bytes that were written to the file, so a recording is valid as
    // returned; tests that want a mismatch overwrite the field afterwards.
    r.sourceChecksum = computeSha256Hex(bytes);
    r.audioSizeBytes = bytes.size();
    r.durationSec = durationSec;
    r.nodeId = QStringLiteral("node-7");
    return r;
  }

  // The number of create calls tells how many ingests got as far as the server, which is how the
  // tests detect a recording ingested twice or not at all.
  QList<RecordedRequest> createRequests() const {
    return api.server.requestsTo("POST", QStringLiteral("/v1/notes"));
  }
  // Reads the note the sync stored under the server's id, waiting for the store's asynchronous
  // answer. Empty if no such note exists in the workspace.
  std::optional<LocalNoteEntity> localNote() {
    return kivo::test::waitFor(db->getLocalNote(QStringLiteral("note_w1"), kWs));
  }
};

// Keeps the call order and leaves out the other companion calls an ingest makes, so one comparison
// checks both that each call happened once and that the acknowledgement came before the mark. An
// empty result means the companion was told nothing.
QStringList ackAndMarkCalls(const TestWatchCompanion& companion) {
  QStringList out;
  for (const QString& method : companion.methodsCalled()) {
    if (method == "sendWatchAck" || method == "markTransferUploaded") out.append(method);
  }
  return out;
}

}  // namespace

// Qt Test runs each private slot as a test, once per row of the slot with the same name and the
// suffix _data. Each test builds its own WatchRig, so no service, store object or scripted answer
// carries over from one row to the next.
class WearCompanionSyncServiceTest final : public QObject {
  Q_OBJECT

private slots:
  // Runs before every test and every data row. A directory left behind by an earlier one fails
  // here, which keeps the later checks for leftovers from blaming the wrong test.
  void init() { QVERIFY(leftoverScratchDirs().isEmpty()); }

  void ingestsSyncsAndAcknowledges_data() {
    QTest::addColumn<bool>("deduplicated");
    QTest::addColumn<QString>("title");
    QTest::addColumn<qint64>("watchDurationSec");
    QTest::addColumn<QString>("expectedTitle");
    QTest::addColumn<qint64>("expectedOriginalSec");
    QTest::addColumn<QString>("expectedAck");
    QTest::newRow("new note") << false << "Standup" << qint64(0) << "Standup" << qint64(3)
                              << "ACK_OK";
    // A title of nothing but blanks counts as missing and is replaced by one made from the
    // recording id. The acknowledgement also changes, telling the watch that the server had this
    // audio before.
    QTest::newRow("server already has the audio")
        << true << "  " << qint64(0) << "Watch Recording rec-1" << qint64(3)
        << "DUPLICATE_SOURCE_CHECKSUM";
    // A duration of 0 means the watch gave none, and the 2133 ms measured from the frames are
    // rounded up to 3 s, as in the rows above. Any real value from the watch wins, here 600,
    // although the audio is far shorter.
    QTest::newRow("watch duration kept")
        << false << "T" << qint64(600) << "T" << qint64(600) << "ACK_OK";
  }
  void ingestsSyncsAndAcknowledges() {
    QFETCH(bool, deduplicated);
    QFETCH(QString, title);
    QFETCH(qint64, watchDurationSec);
    QFETCH(QString, expectedTitle);
    QFETCH(qint64, expectedOriginalSec);
    QFETCH(QString, expectedAck);
    WatchRig rig;
    scriptServer(rig.api.server, deduplicated);
    const StagedWatchRecording recording = rig.staged("rec-1", 'a', title, watchDurationSec);
    rig.companion->stage(recording);

    const NoteSyncResult result = kivo::test::waitFor(rig.service->ingestStagedRecording(recording));
    QCOMPARE(result.deduplicated, deduplicated);

    // The note is created from the trimmed M4A but under the watch's own checksum.
    QCOMPARE(rig.createRequests().size(), 1);
    const Json body = rig.createRequests().first().json();
    // The server finds duplicates by this checksum, and the watch only knows the hash of the file
    // it recorded. The hash of the trimmed M4A would match neither.
    QCOMPARE(body.at("source_checksum").get<std::string>(), recording.sourceChecksum.toStdString());
    QCOMPARE(body.at("source_type").get<std::string>(), "watch");
    QCOMPARE(body.at("workspace_id").get<std::string>(), kWs.toStdString());
    QCOMPARE(body.at("title").get<std::string>(), expectedTitle.toStdString());
    QCOMPARE(body.at("original_duration_sec").get<qint64>(), expectedOriginalSec);
    // The length after trimming is only bounded, since it depends on how much the silence trimmer
    // removes: at least one second is reported, and never more than the 3 s of the untrimmed
    // audio.
    const qint64 uploadedSec = body.at("duration_sec").get<qint64>();
    QVERIFY(uploadedSec >= 1 && uploadedSec <= 3);
    const Json offsetMap = Json::parse(body.at("vad_offset_map_json").get<std::string>());
    // The map holds the measured length in milliseconds even in the row where the watch claims 600
    // s, because its offsets refer to the real audio and not to the claimed duration.
    QCOMPARE(offsetMap.at("original_duration_ms").get<qint64>(), kOriginalMs);

    // Acknowledged by deduplication, then taken off the companion's list.
    QCOMPARE(ackAndMarkCalls(*rig.companion),
             (QStringList{"sendWatchAck", "markTransferUploaded"}));
    QCOMPARE(rig.companion->calls("sendWatchAck").first().arguments.toMap(),
             (QVariantMap{{"node_id", "node-7"},
                          {"recording_id", "rec-1"},
                          {"source_checksum", recording.sourceChecksum},
                          {"status", expectedAck}}));
    QVERIFY(rig.companion->stagedIds().isEmpty());

    QVERIFY(rig.service->lastSyncAtIso().has_value());
    QVERIFY2(kIsoUtc.match(*rig.service->lastSyncAtIso()).hasMatch(),
             qPrintable(*rig.service->lastSyncAtIso()));
    QCOMPARE(rig.service->syncedCount(), 1);
    QVERIFY(leftoverScratchDirs().isEmpty());
  }

  // The M4A handed to the engine (kept as the note's local audio path) lives in the app data
  // directory's audio folder under a name of our own, whatever the id; nothing of the id
  // reaches a path, and nothing is left in the temporary directory.
  void hostileRecordingIdsNeverReachAPath_data() {
    QTest::addColumn<QString>("recordingId");
    QTest::newRow("a slash b space c") << "a/b c";
    QTest::newRow("parent climb") << "../../escaped";
    QTest::newRow("absolute path") << "/etc/passwd";
    QTest::newRow("only dots") << "..";
    // The zero character is added as a QChar because a C string literal would end at an embedded
    // zero, and the "y" after it would be lost.
    QTest::newRow("control characters") << QString("x\n\t\x01") + QChar(0) + "y";
  }
  void hostileRecordingIdsNeverReachAPath() {
    QFETCH(QString, recordingId);
    WatchRig rig;
    // Answering as deduplicated skips the upload, yet the note and its audio path are still stored
    // locally, which is all this test looks at.
    scriptServer(rig.api.server, true);
    // Taken after the rig has made its own scratch directory, so that only entries added by the
    // ingest can make the final comparison fail. The listing covers the top level of the temporary
    // directory only.
    const QStringList tempBefore =
        QDir(QDir::tempPath()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);

    kivo::test::waitFor(rig.service->ingestStagedRecording(rig.staged(recordingId)));

    const std::optional<LocalNoteEntity> note = rig.localNote();
    QVERIFY(note && note->localAudioPath);
    const QFileInfo m4a(*note->localAudioPath);
    QVERIFY(m4a.isFile());
    QCOMPARE(m4a.absolutePath(), QDir(kivo::paths::appDataDir() + "/audio").absolutePath());
    QVERIFY2(m4a.fileName().startsWith("rec_") && m4a.fileName().endsWith(".m4a"),
             qPrintable(m4a.fileName()));
    // Masks out everything but the read bits of group and others and expects nothing to remain, so
    // the recording is not readable by other accounts through its file mode.
    QCOMPARE(m4a.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther),
             QFileDevice::Permissions());
    // The trimmed intermediate is gone; only the M4A stays.
    QCOMPARE(QDir(m4a.absolutePath()).entryList({"*_trimmed.aac"}, QDir::Files), QStringList());
    QVERIFY(leftoverScratchDirs().isEmpty());
    QCOMPARE(QDir(QDir::tempPath()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), tempBefore);
  }

  // The rows pin the order of the checks: checksum format first, then the file's existence, then
  // the hash of its content. Each row's message shows which check stopped the ingest.
  void badInputIsRejectedBeforeAnythingHappens_data() {
    QTest::addColumn<QString>("checksumCase");
    QTest::addColumn<QString>("pathCase");
    QTest::addColumn<QString>("message");
    const QString format =
        QStringLiteral("Invalid source_checksum format: expected 64 lowercase hex characters.");
    // An upper-case checksum is refused before the (missing) file is even looked at.
    QTest::newRow("upper-case checksum") << "upper"
                                         << "missing" << format;
    QTest::newRow("63 hex digits") << "short"
                                   << "real" << format;
    QTest::newRow("empty checksum") << "empty"
                                    << "real" << format;
    QTest::newRow("missing file") << "real"
                                  << "missing"
                                  << "Staged AAC file does not exist at %1.";
    QTest::newRow("directory, not a file") << "real"
                                           << "directory"
                                           << "Staged AAC file does not exist at %1.";
    QTest::newRow("empty path") << "real"
                                << "empty"
                                << "Staged AAC file does not exist at %1.";
    QTest::newRow("checksum of other audio") << "other"
                                             << "real"
                                             << "SHA-256 checksum mismatch for staged watch audio.";
  }
  void badInputIsRejectedBeforeAnythingHappens() {
    QFETCH(QString, checksumCase);
    QFETCH(QString, pathCase);
    QFETCH(QString, message);
    WatchRig rig;
    // The server is ready to accept a new note, so an empty request list at the end means the
    // ingest stopped by itself and not for want of an answer.
    scriptServer(rig.api.server, false);
    StagedWatchRecording recording = rig.staged("rec-bad");
    const QString real = recording.sourceChecksum;
    if (checksumCase == "upper") recording.sourceChecksum = real.toUpper();
    if (checksumCase == "short") recording.sourceChecksum = real.left(63);
    if (checksumCase == "empty") recording.sourceChecksum.clear();
    // A well-formed hash of different bytes gets past the format check and can only be caught by
    // hashing the file.
    if (checksumCase == "other") recording.sourceChecksum = computeSha256Hex("other audio");
    if (pathCase == "missing") recording.aacFilePath = rig.dir + "/nowhere/none.aac";
    if (pathCase == "directory") recording.aacFilePath = rig.dir;
    if (pathCase == "empty") recording.aacFilePath.clear();
    rig.companion->stage(recording);

    const std::exception_ptr failure = failureOf(rig.service->ingestStagedRecording(recording));
    const auto error = failureAs<WearCompanionSyncException>(failure);
    QVERIFY2(error, qPrintable(failure ? errorText(failure) : "no failure"));
    // Only the messages about the path contain a placeholder. For the empty path the expected text
    // becomes "Staged AAC file does not exist at ." with nothing before the full stop.
    QCOMPARE(error->message(),
             message.contains("%1") ? message.arg(recording.aacFilePath) : message);
    QCOMPARE(error->recordingId(), QStringLiteral("rec-bad"));

    QVERIFY(rig.api.server.requests().isEmpty());
    QVERIFY(ackAndMarkCalls(*rig.companion).isEmpty());
    // The recording has to stay on the companion's list, since a rejected one must not be reported
    // as uploaded and dropped by the watch.
    QCOMPARE(rig.companion->stagedIds(), QStringList{"rec-bad"});
    QVERIFY(leftoverScratchDirs().isEmpty());
    QVERIFY(!rig.service->lastSyncAtIso());
  }

  void failureAfterTheScratchDirectoryCleansUpAndNeverMarks_data() {
    QTest::addColumn<QString>("failing");
    QTest::addColumn<QString>("expectedText");
    // An empty expected text means that only the exception type is checked, here KivoApiException.
    QTest::newRow("server refuses the note") << "create"
                                             << "";
    QTest::newRow("server answer misses a key") << "partial"
                                                << "Invalid response: deduplicated must be bool";
    QTest::newRow("no audio frames in the file")
        << "noframes"
        << "No valid ADTS frames found in input AAC chunks.";
    // The note is already on the server at this point, but the ingest still counts as failed:
    // without the acknowledgement the recording is neither marked as uploaded nor counted as
    // synced, and stays listed for another try.
    QTest::newRow("watch acknowledgement fails")
        << "ack"
        << "PlatformException(ACK_FAILED): Jam tidak terjangkau";
  }
  void failureAfterTheScratchDirectoryCleansUpAndNeverMarks() {
    QFETCH(QString, failing);
    QFETCH(QString, expectedText);
    WatchRig rig;
    ScriptedHttpServer& s = rig.api.server;
    scriptServer(s, false);
    // Relies on the last script for a route replacing the one set up by scriptServer; the other
    // routes keep their good answers.
    if (failing == "create") {
      s.always("POST", "/v1/notes", ScriptedResponse::apiError(500, "INTERNAL_ERROR", "Gagal."));
    } else if (failing == "partial") {
      s.always("POST", "/v1/notes", ScriptedResponse::json(201, Json{{"note_id", "note_w1"}}));
    }
    if (failing == "ack") rig.companion->fail("sendWatchAck", "ACK_FAILED", "Jam tidak terjangkau");
    StagedWatchRecording recording = rig.staged("rec-2");
    if (failing == "noframes") {
      const QByteArray junk("these bytes hold no ADTS frame at all");
      recording.aacFilePath = writeTestFile(rig.dir, "junk.aac", junk);
      // The checksum is made to fit the junk, otherwise the ingest would stop at the mismatch and
      // never reach the search for frames.
      recording.sourceChecksum = computeSha256Hex(junk);
    }
    rig.companion->stage(recording);

    const std::exception_ptr failure = failureOf(rig.service->ingestStagedRecording(recording));
    QVERIFY(failure);
    if (expectedText.isEmpty()) {
      QVERIFY2(failureAs<KivoApiException>(failure), qPrintable(errorText(failure)));
    } else {
      QCOMPARE(errorText(failure), expectedText);
    }
    QVERIFY(leftoverScratchDirs().isEmpty());
    QCOMPARE(rig.companion->calls("markTransferUploaded").size(), 0);
    // Only the "ack" row gets as far as telling the watch, with a single attempt; the other rows
    // fail before that step.
    QCOMPARE(rig.companion->calls("sendWatchAck").size(), failing == "ack" ? 1 : 0);
    QCOMPARE(rig.companion->stagedIds(), QStringList{"rec-2"});
    QVERIFY(!rig.service->lastSyncAtIso());
    QCOMPARE(rig.service->syncedCount(), 0);
  }

  void batchCollectsResultsAndReportsFailures() {
    WatchRig rig;
    scriptServer(rig.api.server, false);
    StagedWatchRecording broken = rig.staged("bad", 'b');
    broken.sourceChecksum = computeSha256Hex("not this file");
    rig.companion->stage(rig.staged("good-1", 'a'));
    // The broken recording sits between two good ones, so the second good result proves that the
    // batch goes on after a failure.
    rig.companion->stage(broken);
    rig.companion->stage(rig.staged("good-2", 'c'));

    QStringList failed;
    const QList<NoteSyncResult> results = kivo::test::waitFor(rig.service->syncPendingTransfers(
        [&](const StagedWatchRecording& r, std::exception_ptr error) {
          // QVERIFY returns from the enclosing function, which here is the callback and not the
          // test. If it fails, the id is not appended and the comparison of failed ids below fails
          // too.
          QVERIFY(failureAs<WearCompanionSyncException>(error));
          failed.append(r.recordingId);
        }));
    QCOMPARE(results.size(), 2);
    QCOMPARE(failed, QStringList{"bad"});
    QCOMPARE(rig.companion->stagedIds(), QStringList{"bad"});
    QCOMPARE(rig.service->syncedCount(), 2);
    const std::optional<QString> syncedAt = rig.service->lastSyncAtIso();
    QVERIFY(syncedAt);
    QVERIFY(!rig.service->isInFlight("bad"));

    // Without a callback the failure is skipped silently; nothing synced keeps the time.
    QTest::qWait(2);
    QVERIFY(kivo::test::waitFor(rig.service->syncPendingTransfers()).isEmpty());
    QCOMPARE(rig.service->lastSyncAtIso(), syncedAt);
    QCOMPARE(rig.service->syncedCount(), 2);
  }

  void batchPropagatesAFailingErrorCallback() {
    WatchRig rig;
    scriptServer(rig.api.server, false);
    StagedWatchRecording broken = rig.staged("bad", 'b');
    broken.sourceChecksum = computeSha256Hex("not this file");
    rig.companion->stage(broken);
    // Staged after the broken one, so that it would be next in the batch. No create request at the
    // end shows that the exception from the callback stopped the batch before reaching it.
    rig.companion->stage(rig.staged("good", 'a'));

    const std::exception_ptr failure = failureOf(
        rig.service->syncPendingTransfers([](const StagedWatchRecording&, std::exception_ptr) {
          throw StateError(QStringLiteral("stop the batch"));
        }));
    QCOMPARE(errorText(failure), QStringLiteral("stop the batch"));
    // The mark that a recording is being worked on must be cleared even when the callback throws,
    // or later syncs would pass over this id.
    QVERIFY(!rig.service->isInFlight("bad"));
    QVERIFY(rig.createRequests().isEmpty());
  }

  // Two events for one recording arriving together, and a batch listing it while it is being
  // ingested: it is ingested once. Failing ingests and a failing callback change nothing.
  void eventsIngestEachRecordingOnce() {
    WatchRig rig;
    scriptServer(rig.api.server, false);
    // The gate holds back the first remux so that rec-x stays in the middle of its ingest while
    // the test starts a batch. Without it the ingest might finish before the batch lists anything,
    // and the overlap would go untested.
    RemuxGate gate(rig.messenger.get());
    QList<NoteSyncResult> delivered;
    rig.service->startListening([&](const NoteSyncResult& result) {
      delivered.append(result);
      throw StateError(QStringLiteral("callback failed"));
    });
    // A second call while already listening is ignored: the companion sees one subscription, and
    // the callback given here is never invoked.
    rig.service->startListening([](const NoteSyncResult&) { QFAIL("second listener"); });
    QTRY_VERIFY(rig.companion->hasListener());
    QCOMPARE(rig.companion->listenCount(), 1);

    const StagedWatchRecording first = rig.staged("rec-x", 'x');
    const StagedWatchRecording second = rig.staged("rec-y", 'y');
    rig.companion->stage(first);
    rig.companion->stage(second);
    rig.companion->emitEvent(first.toMap());
    rig.companion->emitEvent(first.toMap());
    rig.companion->emitEvent(QStringLiteral("not a recording"));
    QTRY_VERIFY(gate.isHolding());
    QVERIFY(rig.service->isInFlight("rec-x"));

    // The batch lists both recordings but passes over rec-x, which is in flight, and returns only
    // rec-y. The gate does not stop rec-y, so this wait ends while rec-x is still held.
    const QList<NoteSyncResult> batch = kivo::test::waitFor(rig.service->syncPendingTransfers());
    QCOMPARE(batch.size(), 1);
    QCOMPARE(rig.companion->stagedIds(), QStringList{"rec-x"});

    gate.release();
    QTRY_COMPARE(delivered.size(), 1);
    QTRY_VERIFY(!rig.service->isInFlight("rec-x"));
    QVERIFY(rig.companion->stagedIds().isEmpty());
    // One create request for rec-x and one for rec-y: neither the repeated event nor the batch
    // sent another for rec-x.
    QCOMPARE(rig.createRequests().size(), 2);

    // A failing ingest from an event is dropped; the listener keeps working.
    StagedWatchRecording broken = rig.staged("rec-z", 'z');
    broken.sourceChecksum = broken.sourceChecksum.toUpper();
    rig.companion->emitEvent(broken.toMap());
    QTRY_VERIFY(!rig.service->isInFlight("rec-z"));
    rig.companion->emitEvent(rig.staged("rec-w", 'w').toMap());
    QTRY_COMPARE(delivered.size(), 2);
    // The callback writes to a local list that is destroyed before the rig, so the test waits
    // until the last ingest has ended before it returns.
    QTRY_VERIFY(!rig.service->isInFlight("rec-w"));
  }

  void statusWithoutCompanionCarriesTheLastSyncTime() {
    WatchRig rig(false);
    scriptServer(rig.api.server, false);
    // With nobody serving the channels the calls fall back to plain values instead of failing: a
    // default status, an empty list and false.
    QCOMPARE(kivo::test::waitFor(rig.service->getWatchConnectionStatus()), WatchConnectionStatusDto{});
    QVERIFY(kivo::test::waitFor(rig.service->listStagedTransfers()).isEmpty());
    QCOMPARE(kivo::test::waitFor(rig.service->requestWatchSync(QStringLiteral("n"))), false);

    // Without a companion the acknowledgement goes nowhere, and the ingest still succeeds.
    kivo::test::waitFor(rig.service->ingestStagedRecording(rig.staged("rec-1")));
    // The companion contributes nothing here, so the whole status must equal the default one with
    // just the service's own last sync time filled in.
    const WatchConnectionStatusDto status = kivo::test::waitFor(rig.service->getWatchConnectionStatus());
    WatchConnectionStatusDto expected;
    expected.lastSyncAtIso = rig.service->lastSyncAtIso();
    QVERIFY(expected.lastSyncAtIso);
    QCOMPARE(status, expected);
  }

  void companionsOwnLastSyncTimeWins() {
    WatchRig rig;
    scriptServer(rig.api.server, false);
    kivo::test::waitFor(rig.service->ingestStagedRecording(rig.staged("rec-1")));
    // Set after the ingest, when the service already has a sync time of its own, so that there are
    // two candidates and the test shows which one is reported.
    rig.companion->answer(
        "getWatchConnectionStatus",
        QVariantMap{{"connected", true}, {"last_sync_at_iso", "2026-01-01T00:00:00.000Z"}});
    const WatchConnectionStatusDto status = kivo::test::waitFor(rig.service->getWatchConnectionStatus());
    QCOMPARE(status.lastSyncAtIso, QStringLiteral("2026-01-01T00:00:00.000Z"));
    QVERIFY(status.connected);
  }

  void teardownCancelsTheSubscription() {
    WatchRig rig;
    rig.service->startListening({});
    QTRY_VERIFY(rig.companion->hasListener());
    // This gives up only the rig's share of the service; the registry is disposed next so that it
    // lets go as well. The rig's destructor repeats both steps later, so disposing the registry
    // twice has to be harmless.
    rig.service.reset();
    rig.registry.dispose();
    // The cancel travels to the companion over the channel and arrives through the event loop,
    // hence the retrying comparison.
    QTRY_COMPARE(rig.companion->cancelCount(), 1);
    QVERIFY(!rig.companion->hasListener());
  }

  void disposeStopsDeliveryAndAllowsListeningAgain() {
    WatchRig rig;
    scriptServer(rig.api.server, false);
    int delivered = 0;
    rig.service->startListening([&](const NoteSyncResult&) { ++delivered; });
    QTRY_VERIFY(rig.companion->hasListener());
    rig.service->dispose();
    QVERIFY(!rig.service->isListening());
    QTRY_COMPARE(rig.companion->cancelCount(), 1);

    // Disposing the service ends the subscription but not the object: listening again opens a
    // second subscription on the companion. Both callbacks raise the same counter, and the single
    // event below is expected to bring it to one.
    rig.service->startListening([&](const NoteSyncResult&) { ++delivered; });
    QTRY_VERIFY(rig.companion->hasListener());
    QCOMPARE(rig.companion->listenCount(), 2);
    rig.companion->emitEvent(rig.staged("rec-1").toMap());
    QTRY_COMPARE(delivered, 1);
  }
};

// The Q_OBJECT class is defined in this source file, so the moc output has to be included here,
// after the class, for its meta-object code to be compiled.
KIVO_TEST_MAIN_CORE(WearCompanionSyncServiceTest)
#include "wear_companion_sync_service_test.moc"
