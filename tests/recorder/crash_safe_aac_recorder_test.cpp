#include "features/recorder/crash_safe_aac_recorder.h"

#include "adts_test_frames.h"
#include "core/database/local_kivo_database.h"
#include "core/errors/kivo_error.h"
#include "core/paths/app_paths.h"
#include "features/recorder/adts_frame_parser.h"
#include "features/recorder/recording_recovery_service.h"
#include "test_support.h"

#include <QDir>
#include <QFile>
#include <QtTest>

#include <csignal>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/stat.h>

using kivo::AdtsFrameParser;
using kivo::AudioGapDto;
using kivo::CrashSafeAacRecorder;
using kivo::LocalKivoDatabase;
using kivo::RecordingRecoveryService;
using kivo::StateError;

using kivo::test::adtsFrames;

namespace {

const QString kWs = QStringLiteral("ws_personal");
const char* const kOpenGapJson =
    R"([{"start_ms":30000,"end_ms":30000,"reason":"os_interruption"}])";

struct Rig {
  QString root;
  std::shared_ptr<LocalKivoDatabase> db;
  std::unique_ptr<CrashSafeAacRecorder> recorder;
  qint64 clock = 0;

  explicit Rig(const QString& name) {
    root = kivo::test::freshScratchDir(name);
    db = LocalKivoDatabase::openAt(root + QStringLiteral("/db.sqlite"));
    recorder = std::make_unique<CrashSafeAacRecorder>(db, root + QStringLiteral("/recordings"));
    recorder->setClockForTesting([this] { return clock; });
  }
  ~Rig() { db->closeNow(); }

  QString start(const QString& title = QStringLiteral("Rapat")) {
    return kivo::test::waitFor(recorder->startSession(QStringLiteral("mic"), title, kWs));
  }
  void append(const QByteArray& bytes, qint64 ms) { kivo::test::waitFor(recorder->appendAdtsData(bytes, ms)); }
  kivo::LocalRecordingSessionEntity row(const QString& id) {
    auto r = kivo::test::waitFor(db->getRecordingSession(id, kWs));
    if (!r) qFatal("session row missing");
    return *r;
  }
  QList<kivo::LocalRecordingChunkEntity> chunks(const QString& id) {
    return kivo::test::waitFor(db->getCommittedChunks(id, kWs));
  }
};

// Runs SQL on the recorder's database through a second connection, the way a full disk or a
// broken store would look to it: the recorder's own statements see the change on their next run.
void execOnStore(const QString& path, const char* sql) {
  sqlite3* db = nullptr;
  QCOMPARE(sqlite3_open(path.toUtf8().constData(), &db), SQLITE_OK);
  char* message = nullptr;
  const int status = sqlite3_exec(db, sql, nullptr, nullptr, &message);
  const QString text = QString::fromUtf8(message ? message : "");
  sqlite3_free(message);
  sqlite3_close(db);
  QVERIFY2(status == SQLITE_OK, qPrintable(text));
}

const char* const kFailChunkZero =
    "CREATE TRIGGER fail_chunk_zero BEFORE INSERT ON local_recording_chunks "
    "WHEN NEW.chunk_index = 0 BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END;";
const char* const kHealStore = "DROP TRIGGER fail_chunk_zero;";

unsigned modeOf(const QString& path) {
  struct stat st {};
  if (::lstat(QFile::encodeName(path).constData(), &st) != 0) return 0;
  return st.st_mode & 0777;
}

template <class F>
QString stateErrorOf(F&& f) {
  try {
    f();
  } catch (const StateError& e) {
    return e.toString();
  }
  return QStringLiteral("<no StateError>");
}

}  // namespace

class RecorderTest : public QObject {
  Q_OBJECT

private slots:
  void chunkNames_data() {
    QTest::addColumn<qint64>("index");
    QTest::addColumn<QString>("name");
    QTest::newRow("0") << qint64(0) << "chunk_0000.aac.part";
    QTest::newRow("3") << qint64(3) << "chunk_0003.aac.part";
    QTest::newRow("9999") << qint64(9999) << "chunk_9999.aac.part";
    QTest::newRow("10000") << qint64(10000) << "chunk_10000.aac.part";
    QTest::newRow("12345") << qint64(12345) << "chunk_12345.aac.part";
  }
  void chunkNames() {
    QFETCH(qint64, index);
    QFETCH(QString, name);
    QCOMPARE(CrashSafeAacRecorder::_chunkBaseName(index), name);
  }

  // The whole life of a session: row at start, one flush per second of audio, the 30th
  // second seals chunk 0 and opens chunk 1, stop seals the rest and sums the chunk rows.
  void sessionLifecycle() {
    Rig rig(QStringLiteral("lifecycle"));
    const QString id = rig.start(QStringLiteral("Rapat Mingguan"));
    QVERIFY(id.startsWith(QStringLiteral("rec_")));
    QVERIFY(rig.recorder->isActive());
    const auto startRow = rig.row(id);
    QCOMPARE(startRow.status, QStringLiteral("recording"));
    QCOMPARE(startRow.sourceType, QStringLiteral("mic"));
    QCOMPARE(startRow.title, QStringLiteral("Rapat Mingguan"));
    QCOMPARE(startRow.directoryPath, rig.root + QStringLiteral("/recordings/") + id);
    QCOMPARE(startRow.sampleRate, qint64(24000));
    QCOMPARE(startRow.bitrateKbps, qint64(64));
    QCOMPARE(startRow.audioGapsJson, QStringLiteral("[]"));
    QCOMPARE(startRow.createdAt, startRow.updatedAt);
    QVERIFY(QFile::exists(startRow.directoryPath + QStringLiteral("/chunk_0000.aac.part")));

    const QByteArray second = adtsFrames(47);  // 47 frames at 48 kHz ≈ 1 s
    for (int i = 0; i < 29; ++i) rig.append(second, 1000);
    QCOMPARE(rig.recorder->flushCount(), qint64(29));
    QVERIFY(rig.chunks(id).isEmpty());
    // What was flushed is on disk, whole frames only, while the part is still open.
    QFile part(startRow.directoryPath + QStringLiteral("/chunk_0000.aac.part"));
    QCOMPARE(part.size(), qint64(29) * second.size());

    rig.append(second, 1000);
    QCOMPARE(rig.recorder->flushCount(), qint64(31));  // its own flush, then the seal's
    auto committed = rig.chunks(id);
    QCOMPARE(committed.size(), 1);
    const auto& c0 = committed.first();
    QCOMPARE(c0.id, id + QStringLiteral("_0"));
    QCOMPARE(c0.chunkIndex, qint64(0));
    QCOMPARE(c0.aacPath, startRow.directoryPath + QStringLiteral("/chunk_0000.aac"));
    QCOMPARE(c0.durationMs, qint64(30000));
    QCOMPARE(c0.byteLength, qint64(30) * second.size());
    QCOMPARE(c0.frameCount, qint64(30 * 47));
    QVERIFY(QFile::exists(c0.aacPath));
    QVERIFY(!QFile::exists(part.fileName()));
    QCOMPARE(rig.recorder->activePartPath(),
             startRow.directoryPath + QStringLiteral("/chunk_0001.aac.part"));

    rig.append(second, 1000);
    const auto summary = kivo::test::waitFor(rig.recorder->stopSession());
    QVERIFY(!rig.recorder->isActive());
    QCOMPARE(summary.sessionId, id);
    QCOMPARE(summary.title, QStringLiteral("Rapat Mingguan"));
    QCOMPARE(summary.chunkPaths,
             QStringList({c0.aacPath, startRow.directoryPath + QStringLiteral("/chunk_0001.aac")}));
    QCOMPARE(summary.totalDurationMs, qint64(31000));
    QCOMPARE(summary.audioGapsJson(), QStringLiteral("[]"));
    const auto endRow = rig.row(id);
    QCOMPARE(endRow.status, QStringLiteral("completed"));
    QCOMPARE(endRow.totalRecordedMs, qint64(31000));
    // Sealed chunks are exactly what was appended: the concatenated frames scan clean.
    QFile sealed(summary.chunkPaths.first());
    QVERIFY(sealed.open(QIODevice::ReadOnly));
    const auto scan = AdtsFrameParser::scanValidAdtsBytes(sealed.readAll());
    QCOMPARE(scan.frameCount, qint64(30 * 47));
    QCOMPARE(scan.discardedTail, qint64(0));

    // The recorder runs the next session from a clean slate.
    const QString next = rig.start();
    QVERIFY(next != id);
    QCOMPARE(rig.recorder->currentChunkIndex(), qint64(0));
    QCOMPARE(rig.recorder->totalRecordedMs(), qint64(0));
  }

  // Small appends flush on wall time too, and an empty append touches nothing.
  void flushByWallClockAndEmptyAppend() {
    Rig rig(QStringLiteral("wallclock"));
    rig.start();
    const QByteArray frame = adtsFrames(1);
    rig.append(frame, 21);
    rig.clock += 999;
    rig.append(frame, 21);
    QCOMPARE(rig.recorder->flushCount(), qint64(0));
    rig.clock += 1;
    rig.append(QByteArray(), 0);  // does not flush even though a second has passed
    QCOMPARE(rig.recorder->flushCount(), qint64(0));
    rig.append(frame, 21);
    QCOMPARE(rig.recorder->flushCount(), qint64(1));
    QCOMPARE(rig.recorder->totalRecordedMs(), qint64(63));
    kivo::test::waitFor(rig.recorder->flushActivePart());
    QCOMPARE(rig.recorder->flushCount(), qint64(2));
  }

  void durationFallsBackToFrameCount() {
    Rig rig(QStringLiteral("zeroms"));
    const QString id = rig.start();
    rig.append(adtsFrames(150), 0);
    rig.append(adtsFrames(150), 0);
    rig.append(QByteArray("not adts at all"), 0);  // written, but no frame
    const auto summary = kivo::test::waitFor(rig.recorder->stopSession());
    const auto chunks = rig.chunks(id);
    QCOMPARE(chunks.size(), 1);
    QCOMPARE(chunks.first().durationMs, qint64(12800));  // 300 × 1024 / 24000 s
    QCOMPARE(chunks.first().frameCount, qint64(300));
    QCOMPARE(chunks.first().byteLength, qint64(2 * adtsFrames(150).size() + 15));
    QCOMPARE(summary.totalDurationMs, qint64(12800));
  }

  void interruptions() {
    Rig rig(QStringLiteral("interrupt"));
    const QString id = rig.start();
    const QString dir = rig.row(id).directoryPath;
    const QByteArray second = adtsFrames(47);
    for (int i = 0; i < 30; ++i) rig.append(second, 1000);  // seals chunk 0

    // Right after a seal: the empty part goes, no row, and the index still moves on.
    kivo::test::waitFor(rig.recorder->onAudioInterruptionBegan(30000, QStringLiteral("os_interruption")));
    QVERIFY(rig.recorder->isInterrupted());
    QVERIFY(!QFile::exists(dir + QStringLiteral("/chunk_0001.aac.part")));
    QCOMPARE(rig.chunks(id).size(), 1);
    QCOMPARE(rig.row(id).status, QStringLiteral("interrupted"));
    QCOMPARE(rig.row(id).audioGapsJson, QString::fromUtf8(kOpenGapJson));
    QCOMPARE(stateErrorOf([&] { rig.append(second, 1000); }),
             QStringLiteral("Recorder is not actively capturing audio."));
    // A second "began" changes nothing.
    kivo::test::waitFor(rig.recorder->onAudioInterruptionBegan(31000, QStringLiteral("other")));
    QCOMPARE(rig.recorder->audioGaps().size(), 1);

    kivo::test::waitFor(rig.recorder->onAudioInterruptionEnded(30000 + 4200));
    QVERIFY(!rig.recorder->isInterrupted());
    QCOMPARE(rig.row(id).status, QStringLiteral("recording"));
    QCOMPARE(rig.recorder->activePartPath(), dir + QStringLiteral("/chunk_0002.aac.part"));
    QCOMPARE(rig.recorder->audioGaps(),
             QList<AudioGapDto>({{30000, 34200, QStringLiteral("os_interruption")}}));
    // "Ended" while not interrupted changes nothing.
    kivo::test::waitFor(rig.recorder->onAudioInterruptionEnded(99999));
    QCOMPARE(rig.recorder->audioGaps().size(), 1);

    rig.append(second, 1000);
    kivo::test::waitFor(rig.recorder->onAudioInterruptionBegan(31000, QStringLiteral("os_interruption_simulated")));
    QVERIFY(QFile::exists(dir + QStringLiteral("/chunk_0002.aac")));
    // Stop while interrupted closes the gap at max(total, start) = max(31000, 31000).
    const auto summary = kivo::test::waitFor(rig.recorder->stopSession());
    QCOMPARE(summary.gaps.size(), 2);
    QCOMPARE(summary.gaps.last(),
             (AudioGapDto{31000, 31000, QStringLiteral("os_interruption_simulated")}));
    QCOMPARE(summary.chunkPaths.size(), 2);
    QVERIFY(summary.chunkPaths.last().endsWith(QStringLiteral("chunk_0002.aac")));
    QCOMPARE(rig.row(id).status, QStringLiteral("completed"));
    QCOMPARE(rig.row(id).audioGapsJson, summary.audioGapsJson());
  }

  void stateErrors() {
    Rig rig(QStringLiteral("errors"));
    QCOMPARE(stateErrorOf([&] { rig.append(adtsFrames(1), 21); }),
             QStringLiteral("Recorder is not actively capturing audio."));
    QCOMPARE(stateErrorOf([&] { rig.append(QByteArray(), 0); }),
             QStringLiteral("Recorder is not actively capturing audio."));
    QCOMPARE(stateErrorOf([&] { kivo::test::waitFor(rig.recorder->stopSession()); }),
             QStringLiteral("No active recording session to stop."));
    const QString id = rig.start();
    QCOMPARE(stateErrorOf([&] { rig.start(); }),
             QStringLiteral("A recording session is already active: ") + id);
    // Interruption calls on an idle recorder do nothing.
    kivo::test::waitFor(rig.recorder->stopSession());
    kivo::test::waitFor(rig.recorder->onAudioInterruptionBegan(0, QStringLiteral("x")));
    QVERIFY(!rig.recorder->isInterrupted());
    QVERIFY(!rig.recorder->isActive());
  }

  // A failing disk write surfaces as an error naming the file; the sealed chunk and its row
  // stay as they were, and the bytes that did reach the part file stay for recovery.
  void diskWriteFailure() {
    Rig rig(QStringLiteral("diskfull"));
    const QString id = rig.start();
    const QByteArray second = adtsFrames(47);
    for (int i = 0; i < 30; ++i) rig.append(second, 1000);
    const auto before = rig.chunks(id);
    QCOMPARE(before.size(), 1);

    std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    rlimit small = old;
    small.rlim_cur = 4096;
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);
    QString error;
    try {
      rig.append(adtsFrames(400), 1000);  // > 4 KiB: the write is refused
    } catch (const kivo::FileSystemException& e) {
      error = e.toString();
    }
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, SIG_DFL);
    QVERIFY2(error.startsWith(QStringLiteral("Cannot write ")), qPrintable(error));
    QVERIFY(error.contains(QStringLiteral("chunk_0001.aac.part")));
    QCOMPARE(rig.chunks(id), before);
    QFile sealed(before.first().aacPath);
    QCOMPARE(sealed.size(), before.first().byteLength);
  }

  // A chunk whose seal fails mid-recording keeps its audio: the recording goes on into the
  // next chunk, and stop either commits the stranded chunk (the store works again) or leaves
  // the whole session to recovery instead of calling it "completed" without that audio.
  void sealFailureKeepsTheChunk_data() {
    QTest::addColumn<bool>("healedBeforeStop");
    QTest::newRow("store healed before stop") << true;
    QTest::newRow("store still failing at stop") << false;
  }
  void sealFailureKeepsTheChunk() {
    QFETCH(bool, healedBeforeStop);
    Rig rig(QStringLiteral("sealfail"));
    const QString dbPath = rig.root + QStringLiteral("/db.sqlite");
    const QString id = rig.start();
    execOnStore(dbPath, kFailChunkZero);
    const QByteArray second = adtsFrames(47);
    for (int i = 0; i < 30; ++i) rig.append(second, 1000);  // the 30th append seals chunk 0
    QVERIFY(rig.chunks(id).isEmpty());
    QCOMPARE(rig.recorder->currentChunkIndex(), 1);
    for (int i = 0; i < 5; ++i) rig.append(second, 1000);  // still recording, into chunk 1

    if (healedBeforeStop) {
      execOnStore(dbPath, kHealStore);
      const auto summary = kivo::test::waitFor(rig.recorder->stopSession());
      QCOMPARE(summary.chunkPaths.size(), 2);
      // Chunk 0 is committed from its frames (48 kHz headers), chunk 1 from its appends.
      QCOMPARE(summary.totalDurationMs, AdtsFrameParser::durationMsFor(30 * 47, 48000) + 5000);
      QCOMPARE(rig.row(id).status, QStringLiteral("completed"));
      return;
    }

    bool stopFailed = false;
    try {
      kivo::test::waitFor(rig.recorder->stopSession());
    } catch (const std::exception&) {
      stopFailed = true;
    }
    QVERIFY(stopFailed);
    QVERIFY(!rig.recorder->isActive());
    QVERIFY(rig.row(id).status != QStringLiteral("completed"));

    execOnStore(dbPath, kHealStore);
    RecordingRecoveryService recovery(rig.db);
    const auto reports = kivo::test::waitFor(recovery.scanAndRecoverOnStartup(kWs));
    QCOMPARE(reports.size(), 1);
    QCOMPARE(reports.first().sessionId, id);
    QCOMPARE(reports.first().committedChunkCount, 2);
    const auto chunks = rig.chunks(id);
    QCOMPARE(chunks.first().chunkIndex, 0);
    QCOMPARE(chunks.first().byteLength, qint64(30 * second.size()));
    QCOMPARE(chunks.first().frameCount, 30 * 47);
  }

  // Recordings, the data folder and the store are the user's alone whatever the umask, and
  // folders and files an older version left readable by others are narrowed.
  void privateByDefault() {
    const mode_t oldMask = ::umask(022);
    Rig rig(QStringLiteral("private"));
    const QString base = rig.root + QStringLiteral("/recordings");
    QVERIFY(QDir().mkpath(base));
    QCOMPARE(modeOf(base), 0755u);
    const QString id = rig.start();
    rig.append(adtsFrames(47), 30000);  // seals chunk 0, opens chunk 1
    const QString dir = base + QLatin1Char('/') + id;
    QCOMPARE(modeOf(base), 0700u);
    QCOMPARE(modeOf(dir), 0700u);
    QCOMPARE(modeOf(dir + QStringLiteral("/chunk_0000.aac")), 0600u);
    QCOMPARE(modeOf(dir + QStringLiteral("/chunk_0001.aac.part")), 0600u);

    const QString data = kivo::paths::appDataDir();
    QVERIFY(QDir().mkpath(data));
    const QString store = data + QStringLiteral("/zivera_local.sqlite");
    QFile old(store);
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.close();
    QCOMPARE(modeOf(store), 0644u);
    auto opened = LocalKivoDatabase::openPersistent();
    QVERIFY(kivo::test::waitFor(opened->listSessionsByStatuses({QStringLiteral("recording")}, kWs)).isEmpty());
    opened->closeNow();
    QCOMPARE(modeOf(data), 0700u);
    QCOMPARE(modeOf(store), 0600u);
    QCOMPARE(modeOf(kivo::paths::ensureAudioDir()), 0700u);
    ::umask(oldMask);
  }

  // A base directory that cannot be created fails the start and leaves no row behind.
  void unusableBaseDirectory() {
    const QString root = kivo::test::freshScratchDir(QStringLiteral("badbase"));
    auto db = LocalKivoDatabase::openAt(root + QStringLiteral("/db.sqlite"));
    QFile blocker(root + QStringLiteral("/recordings"));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    CrashSafeAacRecorder recorder(db, blocker.fileName());
    bool failed = false;
    try {
      kivo::test::waitFor(recorder.startSession(QStringLiteral("mic"), QStringLiteral("t"), kWs));
    } catch (const kivo::FileSystemException&) {
      failed = true;
    }
    QVERIFY(failed);
    QVERIFY(!recorder.isActive());
    QVERIFY(kivo::test::waitFor(db->listSessionsByStatuses({QStringLiteral("recording")}, kWs)).isEmpty());
    db->closeNow();
  }
};

KIVO_TEST_MAIN_CORE(RecorderTest)
#include "crash_safe_aac_recorder_test.moc"
