/*
 * Exercises the start-up recovery of recordings whose recorder went away without stopping. Each
 * test builds a scratch folder and database, writes session rows and chunk files in the state a
 * crash or a damaged disk might leave, runs the scan, and then compares the reports, the database
 * rows and the files on disk with one another. Finalizing is tested as the step after the scan,
 * turning a recovered session into a completed one. The remaining tests cover entries that are not
 * regular files, repairs that must be retried, memory use on very large files, and a real recorder
 * cut off mid-frame.
 */
#include "features/recorder/recording_recovery_service.h"

#include "adts_test_frames.h"
#include "core/database/local_kivo_database.h"
#include "core/errors/kivo_error.h"
#include "features/recorder/crash_safe_aac_recorder.h"
#include "test_support.h"

#include "features/recorder/adts_frame_parser.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QtTest>

#include <sys/resource.h>
#include <sys/stat.h>

using kivo::AudioGapDto;
using kivo::CrashSafeAacRecorder;
using kivo::LocalKivoDatabase;
using kivo::LocalRecordingChunkEntity;
using kivo::LocalRecordingSessionEntity;
using kivo::RecordingRecoveryService;
using kivo::AdtsFrameParser;
using kivo::test::adtsFrame;
using kivo::test::adtsFrames;
using kivo::test::noisyAdtsFrames;
using kivo::test::randomBytes;

namespace {

const QString kWs = QStringLiteral("ws_office");
// Stored with each session the rig creates; finalizing() expects the same gap back in parsed form.
const char* const kStoredGaps = R"([{"start_ms":100,"end_ms":900,"reason":"os_interruption"}])";

// Replaces an existing file. The data is flushed and the file closed when f leaves scope, so
// recovery sees it complete. A failed set-up aborts the run instead of letting a test judge the
// wrong files.
void writeFile(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size()) qFatal("cannot write");
}

// A missing file and an empty one both read as empty bytes, so tests that depend on the difference
// also check existence or mode.
QByteArray readFile(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Members are initialised in declaration order, and each needs the one before it: the database
// path is built from root, and the service takes db.
struct Rig {
  QString root;
  std::shared_ptr<LocalKivoDatabase> db;
  RecordingRecoveryService service;

  explicit Rig(const QString& name)
      : root(kivo::test::freshScratchDir(name)),
        db(LocalKivoDatabase::openAt(root + QStringLiteral("/db.sqlite"))),
        service(db) {}
  // Closes explicitly because the service still holds a share of the database at this point, so
  // dropping the rig's own pointer would not end its life.
  ~Rig() { db->closeNow(); }

  // A session row as a crashed recorder leaves it, with its directory.
  QString session(const QString& id, const QString& status = QStringLiteral("recording"),
                  bool makeDir = true) {
    LocalRecordingSessionEntity row;
    row.sessionId = id;
    row.workspaceId = kWs;
    row.title = QStringLiteral("Judul ") + id;
    row.sourceType = QStringLiteral("desktop_sys");
    row.status = status;
    row.directoryPath = root + QLatin1Char('/') + id;
    row.audioGapsJson = QString::fromUtf8(kStoredGaps);
    row.createdAt = QStringLiteral("2026-12-17T10:00:00.000Z");
    row.updatedAt = row.createdAt;
    kivo::test::waitFor(db->createRecordingSession(row));
    // Without makeDir the row points at a path that does not exist, which leaves the name free for
    // a test to put a link there.
    if (makeDir) QDir().mkpath(row.directoryPath);
    return row.directoryPath;
  }
  // The duration is the caller's and need not fit the file, so a test can tell a stored duration
  // from one measured anew. The lengths are fixed at 1 for the same reason.
  void commit(const QString& id, qint64 index, const QString& path, qint64 durationMs) {
    LocalRecordingChunkEntity c;
    c.id = id + QLatin1Char('_') + QString::number(index);
    c.sessionId = id;
    c.workspaceId = kWs;
    c.chunkIndex = index;
    c.aacPath = path;
    c.durationMs = durationMs;
    c.byteLength = 1;
    c.frameCount = 1;
    c.createdAt = QStringLiteral("2026-12-17T10:00:01.000Z");
    kivo::test::waitFor(db->commitRecordingChunk(c));
  }
  // The row must exist, since the result is dereferenced without a check.
  QString status(const QString& id) {
    return kivo::test::waitFor(db->getRecordingSession(id, kWs))->status;
  }
  QList<LocalRecordingChunkEntity> chunks(const QString& id) {
    return kivo::test::waitFor(db->getCommittedChunks(id, kWs));
  }
  QList<kivo::RecoveredRecordingReport> scan() {
    return kivo::test::waitFor(service.scanAndRecoverOnStartup(kWs));
  }
};

unsigned modeOf(const QString& path) {
  // lstat describes a link itself and not its target. A failure returns 0, which none of the
  // expected modes equals, so a missing file fails the comparison.
  struct stat st {};
  if (::lstat(QFile::encodeName(path).constData(), &st) != 0) return 0;
  return st.st_mode & 0777;
}

// A field of /proc/self/status in KiB ("VmRSS", "VmHWM").
qint64 statusKiB(const char* field) {
  QFile status(QStringLiteral("/proc/self/status"));
  if (!status.open(QIODevice::ReadOnly)) return 0;
  // The colon makes the name match as a whole. A line such as "VmRSS:   20480 kB" then yields
  // 20480: the prefix is cut, the blanks are trimmed and the first word is kept.
  const QByteArray prefix = QByteArray(field) + ':';
  for (const QByteArray& line : status.readAll().split('\n')) {
    if (line.startsWith(prefix)) return line.mid(prefix.size()).trimmed().split(' ').first().toLongLong();
  }
  // An absent field reads as 0, the same as an unreadable status file.
  return 0;
}

// Starts the kernel's peak-RSS mark afresh from the current RSS, so VmHWM afterwards is the
// peak of what ran in between.
bool resetPeakResident() {
  QFile clearRefs(QStringLiteral("/proc/self/clear_refs"));
  return clearRefs.open(QIODevice::WriteOnly) && clearRefs.write("5") == 1;
}

qint64 lifetimePeakKiB() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  // Linux reports ru_maxrss in KiB. The value is only logged, for comparison with the measured
  // peak.
  return usage.ru_maxrss;
}

template <class F>
QString errorOf(F&& f) {
  // Only KivoError is turned into text; any other exception goes on to the test framework. When
  // nothing is thrown the marker below fails the comparison with a readable value.
  try {
    f();
  } catch (const kivo::KivoError& e) {
    return e.toString();
  }
  return QStringLiteral("<no error>");
}

}  // namespace

class RecoveryTest : public QObject {
  Q_OBJECT

private slots:
  void pattern_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("matches");
    // The rows fix the accepted names: sealed or open, with four or five digits, in lower case,
    // and with nothing after the ending.
    QTest::newRow("sealed") << "chunk_0001.aac" << true;
    QTest::newRow("part") << "chunk_12345.aac.part" << true;
    QTest::newRow("m4a") << "chunk_0001.m4a" << false;
    QTest::newRow("upper") << "CHUNK_0001.aac" << false;
    QTest::newRow("suffix") << "chunk_0001.aac.bak" << false;
    QTest::newRow("no digits") << "chunk_.aac" << false;
  }
  void pattern() {
    QFETCH(QString, name);
    QFETCH(bool, matches);
    QCOMPARE(RecordingRecoveryService::_chunkIndexPattern.match(name).hasMatch(), matches);
  }

  // One abandoned session with every kind of file recovery meets.
  void repairsAnAbandonedSession() {
    Rig rig(QStringLiteral("repair"));
    const QString id = QStringLiteral("rec_1000");
    const QString dir = rig.session(id);
    // chunk 0: sealed and committed; its row must not be rewritten (the row says 777 ms).
    writeFile(dir + QStringLiteral("/chunk_0000.aac"), adtsFrames(10));
    // Ten frames of 1024 samples at 48 kHz last 213 ms, so a total containing 777 proves that the
    // stored row was used and the file not measured again.
    rig.commit(id, 0, dir + QStringLiteral("/chunk_0000.aac"), 777);
    // chunk 1: sealed, no row (crash between rename and commit).
    writeFile(dir + QStringLiteral("/chunk_0001.aac"), adtsFrames(47) + QByteArray("junk"));
    // chunk 7: an open part ending in half a frame, plus a stray sealed twin chunk_7.aac.
    const QByteArray half = adtsFrame(32).left(20);
    // Both files claim index 7. The open part wins: 94 frames are expected below, not the twin's
    // 3.
    writeFile(dir + QStringLiteral("/chunk_0007.aac.part"), adtsFrames(94) + half);
    writeFile(dir + QStringLiteral("/chunk_7.aac"), adtsFrames(3));
    // Not ours: left alone.
    writeFile(dir + QStringLiteral("/chunk_0001.m4a"), "x");
    writeFile(dir + QStringLiteral("/notes.txt"), "y");

    const auto reports = rig.scan();
    QCOMPARE(reports.size(), 1);
    QCOMPARE(reports.first().sessionId, id);
    QCOMPARE(reports.first().committedChunkCount, qint64(3));
    // 47 * 1024 / 48000 s is 1002.67 ms, rounded to 1003; 94 frames are 2005.33 ms, rounded to
    // 2005. Rounding happens once per chunk, as twice 1003 would be 2006.
    QCOMPARE(reports.first().totalDurationMs, qint64(777 + 1003 + 2005));
    QCOMPARE(rig.status(id), QStringLiteral("recoverable"));

    const auto chunks = rig.chunks(id);
    QCOMPARE(chunks.size(), 3);
    QCOMPARE(chunks[0].durationMs, qint64(777));
    QCOMPARE(chunks[1].chunkIndex, qint64(1));
    QCOMPARE(chunks[1].aacPath, dir + QStringLiteral("/chunk_0001.aac"));
    QCOMPARE(chunks[1].durationMs, qint64(1003));  // 47 frames at the header's 48 kHz
    // Counts the file after the four junk bytes were removed, so the row and the file on disk
    // agree.
    QCOMPARE(chunks[1].byteLength, qint64(adtsFrames(47).size()));
    QCOMPARE(chunks[1].frameCount, qint64(47));
    QCOMPARE(chunks[1].id, id + QStringLiteral("_1"));
    // The bytes after the last frame are not audio: moved aside, not kept in the chunk.
    QCOMPARE(readFile(chunks[1].aacPath), adtsFrames(47));
    QCOMPARE(readFile(dir + QStringLiteral("/chunk_0001.aac.quarantine")), QByteArray("junk"));
    QCOMPARE(chunks[2].chunkIndex, qint64(7));
    // The sealed name is the part's name without its last suffix; the zero padding is kept.
    QCOMPARE(chunks[2].aacPath, dir + QStringLiteral("/chunk_0007.aac"));
    QCOMPARE(chunks[2].durationMs, qint64(2005));
    QCOMPARE(chunks[2].frameCount, qint64(94));
    QCOMPARE(readFile(chunks[2].aacPath), adtsFrames(94));  // cut back to the last whole frame
    QVERIFY(!QFile::exists(dir + QStringLiteral("/chunk_0007.aac.part")));
    // The losing twin is neither deleted nor given a row.
    QVERIFY(QFile::exists(dir + QStringLiteral("/chunk_7.aac")));
    QVERIFY(QFile::exists(dir + QStringLiteral("/chunk_0001.m4a")));
    QVERIFY(QFile::exists(dir + QStringLiteral("/notes.txt")));

    // Idempotent: a second run finds only sealed, committed files.
    QCOMPARE(rig.scan().size(), 1);
    // Whole rows are compared, so a second scan may not add, drop or alter one.
    QCOMPARE(rig.chunks(id), chunks);
    const auto listed = kivo::test::waitFor(rig.service.listRecoverableSessions(kWs));
    QCOMPARE(listed.size(), 1);
    QCOMPARE(listed.first().sessionId, id);
  }

  void sessionsWithNothingUsableFail() {
    Rig rig(QStringLiteral("failed"));
    // An empty part has no bytes worth keeping, so it is expected to be deleted and not moved
    // aside.
    const QString emptyPart = rig.session(QStringLiteral("rec_1"));
    writeFile(emptyPart + QStringLiteral("/chunk_0000.aac.part"), QByteArray());
    // The "interrupted" status is scanned as well as "recording".
    const QString garbage = rig.session(QStringLiteral("rec_2"), QStringLiteral("interrupted"));
    writeFile(garbage + QStringLiteral("/chunk_0003.aac.part"), "ID3 not adts at all");
    writeFile(garbage + QStringLiteral("/chunk_0002.aac"), "neither is this");
    rig.session(QStringLiteral("rec_3"), QStringLiteral("recording"), /*makeDir=*/false);
    // Finished sessions are never scanned again.
    const QString done = rig.session(QStringLiteral("rec_4"), QStringLiteral("completed"));
    // This part holds valid frames, so a scan that looked into the completed session would leave a
    // visible trace.
    writeFile(done + QStringLiteral("/chunk_0000.aac.part"), adtsFrames(2));

    // Failed sessions are not reported; their outcome shows only in the status.
    QVERIFY(rig.scan().isEmpty());
    QCOMPARE(rig.status(QStringLiteral("rec_1")), QStringLiteral("failed"));
    QVERIFY(!QFile::exists(emptyPart + QStringLiteral("/chunk_0000.aac.part")));
    QCOMPARE(rig.status(QStringLiteral("rec_2")), QStringLiteral("failed"));
    // Not audio, but not ours to destroy either: moved aside as it was.
    QVERIFY(!QFile::exists(garbage + QStringLiteral("/chunk_0003.aac.part")));
    QCOMPARE(readFile(garbage + QStringLiteral("/chunk_0003.aac.quarantine")),
             QByteArray("ID3 not adts at all"));
    QVERIFY(QFile::exists(garbage + QStringLiteral("/chunk_0002.aac")));  // left, without row
    QCOMPARE(rig.status(QStringLiteral("rec_3")), QStringLiteral("failed"));
    QCOMPARE(rig.status(QStringLiteral("rec_4")), QStringLiteral("completed"));
    QVERIFY(QFile::exists(done + QStringLiteral("/chunk_0000.aac.part")));
  }

  void finalizing() {
    Rig rig(QStringLiteral("finalize"));
    // A recoverable session is not rescanned: a part file that appeared since stays unread.
    const QString dirA = rig.session(QStringLiteral("rec_a"), QStringLiteral("recoverable"));
    writeFile(dirA + QStringLiteral("/chunk_0000.aac"), adtsFrames(47));
    rig.commit(QStringLiteral("rec_a"), 0, dirA + QStringLiteral("/chunk_0000.aac"), 1003);
    // Valid audio on purpose: if finalizing rescanned the folder, a second path and another 1003
    // ms would turn up in the summary.
    writeFile(dirA + QStringLiteral("/chunk_0001.aac.part"), adtsFrames(47));
    const auto a = kivo::test::waitFor(rig.service.finalizeRecoveredSession(QStringLiteral("rec_a"), kWs));
    QCOMPARE(a.sessionId, QStringLiteral("rec_a"));
    QCOMPARE(a.title, QStringLiteral("Judul rec_a"));
    QCOMPARE(a.chunkPaths, QStringList({dirA + QStringLiteral("/chunk_0000.aac")}));
    QCOMPARE(a.totalDurationMs, qint64(1003));
    QCOMPARE(a.gaps, QList<AudioGapDto>({{100, 900, QStringLiteral("os_interruption")}}));
    QCOMPARE(rig.status(QStringLiteral("rec_a")), QStringLiteral("completed"));
    QVERIFY(QFile::exists(dirA + QStringLiteral("/chunk_0001.aac.part")));

    // An interrupted one is repaired first.
    const QString dirB = rig.session(QStringLiteral("rec_b"), QStringLiteral("interrupted"));
    // The two extra bytes are the start of a frame header with nothing behind it, the shortest
    // kind of torn write that still looks like a frame.
    writeFile(dirB + QStringLiteral("/chunk_0002.aac.part"), adtsFrames(20) + "\xFF\xF1");
    const auto b = kivo::test::waitFor(rig.service.finalizeRecoveredSession(QStringLiteral("rec_b"), kWs));
    // The chunk keeps index 2 although no 0 or 1 exists; recovery does not renumber.
    QCOMPARE(b.chunkPaths, QStringList({dirB + QStringLiteral("/chunk_0002.aac")}));
    // 20 * 1024 / 48000 s is 426.67 ms, rounded to 427.
    QCOMPARE(b.totalDurationMs, qint64(427));

    QCOMPARE(errorOf([&] {
               kivo::test::waitFor(rig.service.finalizeRecoveredSession(QStringLiteral("rec_x"), kWs));
             }),
             QStringLiteral("Recoverable session rec_x not found in workspace ws_office."));
    // Its folder exists but is empty, so the repair finds nothing and the call must throw.
    rig.session(QStringLiteral("rec_c"), QStringLiteral("recording"));
    QCOMPARE(errorOf([&] {
               kivo::test::waitFor(rig.service.finalizeRecoveredSession(QStringLiteral("rec_c"), kWs));
             }),
             QStringLiteral("Session rec_c has no valid recovered ADTS chunks."));
    // The failure is stored as well as thrown, so the session does not stay in the "recording"
    // state.
    QCOMPARE(rig.status(QStringLiteral("rec_c")), QStringLiteral("failed"));
  }

  // Damage a crash or a failing disk leaves in a part file. Every frame the scan can find again
  // survives; bytes that are not audio are moved aside, so chunk + quarantine hold every byte.
  void damagedPartsKeepEveryValidFrame_data() {
    QTest::addColumn<QByteArray>("part");
    QTest::addColumn<qint64>("survivingFrames");
    const auto clean = noisyAdtsFrames(252);  // 5376 ms at 48 kHz
    // Byte offset at which the given frame starts. The frames are located by this table because a
    // fixed stride would not suit frames of varying size.
    const auto at = [&](int frame) { return clean.offsets[frame]; };
    QByteArray header = clean.bytes;
    // Wipes the sync word of the very first frame, so the scan has to find its start at the
    // second: 251 frames remain.
    header.replace(0, 3, QByteArray(3, '\0'));
    QByteArray zeros = clean.bytes;
    // Breaks the sync word in mid-file. Frame 20 is lost, and the scan has to pick up again at
    // frame 21.
    zeros[at(20)] = 0;
    zeros[at(20) + 1] = 0;
    QByteArray cut = clean.bytes;
    // Takes out as many bytes as frames 100 to 109 occupy, but starting 60 bytes into frame 100,
    // so its beginning runs straight into the rest of frame 110. That leaves 252 - 10 = 242 frames
    // if the spliced one still counts, one fewer if it does not.
    cut.remove(at(100) + 60, at(110) - at(100));
    QTest::newRow("header bytes at offset 0") << header << qint64(251);
    QTest::newRow("zeros in frame 20") << zeros << qint64(251);
    QTest::newRow("truncated middle") << cut << qint64(242);
    QTest::newRow("garbage tail") << clean.bytes + randomBytes(4000, 11) << qint64(252);
    // The first real frame no longer starts at offset 0, so neither the scan nor the sealed chunk
    // may assume that it does.
    QTest::newRow("garbage head") << randomBytes(3000, 12) + clean.bytes << qint64(252);
  }
  void damagedPartsKeepEveryValidFrame() {
    QFETCH(QByteArray, part);
    QFETCH(qint64, survivingFrames);
    Rig rig(QStringLiteral("damage"));
    const QString id = QStringLiteral("rec_5000");
    const QString dir = rig.session(id);
    writeFile(dir + QStringLiteral("/chunk_0003.aac.part"), part);

    const auto reports = rig.scan();
    QCOMPARE(reports.size(), 1);
    const qint64 survivedMs = reports.first().totalDurationMs;
    qInfo("%s: %lld of 5376 ms survive", QTest::currentDataTag(), survivedMs);
    // A frame lasts 21.33 ms, rounded up. The margin allows for one frame more or less, as random
    // bytes or a splice can affect what passes for a frame.
    const qint64 oneFrameMs = 22;
    QVERIFY2(qAbs(survivedMs - AdtsFrameParser::durationMsFor(survivingFrames, 48000)) <= oneFrameMs,
             qPrintable(QString::number(survivedMs)));
    // The total is stored with the session too, and must equal the reported one.
    QCOMPARE(kivo::test::waitFor(rig.db->getRecordingSession(id, kWs))->totalRecordedMs, survivedMs);

    const QString chunk = dir + QStringLiteral("/chunk_0003.aac");
    const QString quarantine = chunk + QStringLiteral(".quarantine");
    const QByteArray kept = readFile(chunk);
    // The chunk is parsed again from disk, independently of what recovery reported about it.
    const auto scan = AdtsFrameParser::scanValidAdtsBytes(kept);
    QCOMPARE(scan.discardedTail, 0);  // the chunk holds whole frames only
    QCOMPARE(rig.chunks(id).first().frameCount, qint64(scan.frameCount));
    // With the part gone, the two files together must account for its full length.
    QCOMPARE(kept.size() + readFile(quarantine).size(), part.size());
    QVERIFY(!QFile::exists(dir + QStringLiteral("/chunk_0003.aac.part")));
    // The set-up asks for no particular modes, so under a common umask such as 022 the owner-only
    // bits have to come from recovery.
    QCOMPARE(modeOf(chunk), 0600u);
    QCOMPARE(modeOf(quarantine), 0600u);
    QCOMPARE(modeOf(dir), 0700u);
  }

  // Links (out of the folder, within it, dangling), a FIFO and a folder named like chunks are
  // never opened nor changed; each is skipped on its own and the rest is recovered.
  void onlyRegularFilesAreOpened() {
    Rig rig(QStringLiteral("hostile"));
    // The tail that is not audio serves as a trap: repairing through the link would cut it off,
    // and the comparison at the end would notice.
    const QByteArray outsideBytes = adtsFrames(47) + QByteArray("half a frame");
    const QString outside = rig.root + QStringLiteral("/outside.aac");
    writeFile(outside, outsideBytes);
    const QString elsewhere = rig.root + QStringLiteral("/elsewhere");
    QDir().mkpath(elsewhere);
    // Same idea behind a linked folder: following it would seal this part and drop its last two
    // bytes.
    writeFile(elsewhere + QStringLiteral("/chunk_0000.aac.part"), adtsFrames(10) + "\xFF\xF1");

    const QString older = rig.session(QStringLiteral("rec_1000"));
    QVERIFY(QFile::link(outside, older + QStringLiteral("/chunk_0000.aac.part")));
    // The target is created a few lines further down, which is fine since a symbolic link may
    // point at nothing yet. Following it would count the audio of chunk 4 twice.
    QVERIFY(QFile::link(older + QStringLiteral("/chunk_0004.aac.part"),
                        older + QStringLiteral("/chunk_0001.aac")));
    // Opening a FIFO for reading normally blocks until a writer appears, so a scan that opened
    // this one could hang.
    QCOMPARE(::mkfifo(QFile::encodeName(older + QStringLiteral("/chunk_0002.aac.part")).constData(), 0600), 0);
    QVERIFY(QDir().mkdir(older + QStringLiteral("/chunk_0003.aac")));
    writeFile(older + QStringLiteral("/chunk_0004.aac.part"), adtsFrames(47));
    const QString newest = rig.session(QStringLiteral("rec_2000"));
    QVERIFY(QFile::link(rig.root + QStringLiteral("/nowhere.aac"),
                        newest + QStringLiteral("/chunk_0000.aac.part")));
    // Here the session folder itself is to be the link, so the rig must not create a real one at
    // that path.
    const QString linked = rig.session(QStringLiteral("rec_3000"), QStringLiteral("recording"),
                                       /*makeDir=*/false);
    QVERIFY(QFile::link(elsewhere, linked));

    const auto reports = rig.scan();
    QCOMPARE(reports.size(), 1);
    QCOMPARE(reports.first().sessionId, QStringLiteral("rec_1000"));
    const auto chunks = rig.chunks(QStringLiteral("rec_1000"));
    QCOMPARE(chunks.size(), 1);
    QCOMPARE(chunks.first().aacPath, older + QStringLiteral("/chunk_0004.aac"));
    QCOMPARE(chunks.first().durationMs, qint64(1003));
    // A session holding nothing but a skipped entry ends as failed; it is not kept for another
    // attempt.
    QCOMPARE(rig.status(QStringLiteral("rec_2000")), QStringLiteral("failed"));
    QCOMPARE(rig.status(QStringLiteral("rec_3000")), QStringLiteral("failed"));

    QCOMPARE(readFile(outside), outsideBytes);
    QCOMPARE(readFile(elsewhere + QStringLiteral("/chunk_0000.aac.part")), adtsFrames(10) + "\xFF\xF1");
    QVERIFY(QFileInfo(older + QStringLiteral("/chunk_0000.aac.part")).isSymLink());
    QVERIFY(QFileInfo(older + QStringLiteral("/chunk_0001.aac")).isSymLink());
    QVERIFY(QFileInfo(newest + QStringLiteral("/chunk_0000.aac.part")).isSymLink());
    QVERIFY(QFileInfo(older + QStringLiteral("/chunk_0003.aac")).isDir());
    struct stat fifo {};
    // lstat again, so that the entry is examined without opening it.
    QCOMPARE(::lstat(QFile::encodeName(older + QStringLiteral("/chunk_0002.aac.part")).constData(), &fifo), 0);
    QVERIFY(S_ISFIFO(fifo.st_mode));
  }

  // A file that cannot be repaired now (its sealed name is taken by a folder) keeps its
  // session as it was for the next start; the session's other files and the other sessions
  // are still recovered.
  void aFailureLeavesTheSessionForTheNextStart() {
    Rig rig(QStringLiteral("retry"));
    const QString stuck = rig.session(QStringLiteral("rec_1"));
    // A file cannot be renamed over a directory, so sealing chunk 0 fails. The inner folder also
    // keeps it from being removed as an empty one.
    QVERIFY(QDir().mkpath(stuck + QStringLiteral("/chunk_0000.aac/inside")));
    writeFile(stuck + QStringLiteral("/chunk_0000.aac.part"), adtsFrames(47));
    writeFile(stuck + QStringLiteral("/chunk_0001.aac.part"), adtsFrames(47));
    const QString fine = rig.session(QStringLiteral("rec_2"));
    writeFile(fine + QStringLiteral("/chunk_0000.aac.part"), adtsFrames(47));

    auto reports = rig.scan();
    QCOMPARE(reports.size(), 1);
    QCOMPARE(reports.first().sessionId, QStringLiteral("rec_2"));
    // The session keeps its old status because one file is still unrepaired, and it is missing
    // from the reports although chunk 1 already has its row.
    QCOMPARE(rig.status(QStringLiteral("rec_1")), QStringLiteral("recording"));
    QCOMPARE(rig.chunks(QStringLiteral("rec_1")).size(), 1);
    // The part keeps its name, so the next scan can find it again.
    QVERIFY(QFile::exists(stuck + QStringLiteral("/chunk_0000.aac.part")));

    // Removes the obstacle; the scan after it plays the next start.
    QVERIFY(QDir(stuck + QStringLiteral("/chunk_0000.aac")).removeRecursively());
    reports = rig.scan();
    QCOMPARE(rig.status(QStringLiteral("rec_1")), QStringLiteral("recoverable"));
    QCOMPARE(rig.chunks(QStringLiteral("rec_1")).size(), 2);
    // rec_2 was recovered by the first scan and is reported again, as sessions stay listed until
    // they are finalized.
    QCOMPARE(reports.size(), 2);
  }

  // A 2 GiB sparse part is far beyond any chunk: it is left alone unread. A 48 MiB one is within
  // the size check and is streamed through the scan in bounded pieces, then moved aside.
  void hugePartsAreNeverReadWhole() {
    Rig rig(QStringLiteral("sparse"));
    const QString id = QStringLiteral("rec_7000");
    const QString dir = rig.session(id);
    // One good chunk makes the session recoverable, so skipping the oversized part shows up as a
    // report and not as a failed session.
    writeFile(dir + QStringLiteral("/chunk_0000.aac"), adtsFrames(47));
    const QString huge = dir + QStringLiteral("/chunk_0001.aac.part");
    const QString large = dir + QStringLiteral("/chunk_0002.aac.part");
    const qint64 hugeSize = 2ll * 1024 * 1024 * 1024;
    writeFile(huge, QByteArray());
    writeFile(large, QByteArray());
    QVERIFY(QFile(huge).resize(hugeSize));  // sparse: no disk space taken
    // The unwritten range reads as zeros, which contain no sync word, so the scan has to pass
    // through all 48 MiB without finding a frame.
    QVERIFY(QFile(large).resize(48ll * 1024 * 1024));

    // The order matters: the peak is reset first, then the current size is noted, and only then
    // does the scan run, so the difference read afterwards belongs to the scan.
    QVERIFY(resetPeakResident());
    const qint64 residentBefore = statusKiB("VmRSS");
    QElapsedTimer timer;
    timer.start();
    const auto reports = rig.scan();
    const qint64 elapsedMs = timer.elapsed();
    const qint64 peakGrowthKiB = statusKiB("VmHWM") - residentBefore;
    qInfo("2 GiB + 48 MiB sparse parts: scan took %lld ms; peak RSS %lld KiB over the %lld KiB "
          "resident before (process peak by getrusage %lld KiB)",
          elapsedMs, peakGrowthKiB, residentBefore, lifetimePeakKiB());
    // The limit is 16 MiB, a third of the smaller part, so loading even that one whole would
    // exceed it. The elapsed time is only logged.
    QVERIFY2(peakGrowthKiB < 16 * 1024, qPrintable(QString::number(peakGrowthKiB)));

    QCOMPARE(reports.size(), 1);
    QCOMPARE(rig.chunks(id).size(), 1);
    // Checks size and name together: the part was neither cut nor moved.
    QCOMPARE(QFileInfo(huge).size(), hugeSize);
    QVERIFY(!QFile::exists(large));
    QCOMPARE(QFileInfo(dir + QStringLiteral("/chunk_0002.aac.quarantine")).size(), 48ll * 1024 * 1024);
  }

  // The real thing: a recorder that dies mid-frame (its object simply goes away without
  // stop) is recovered to every whole frame it flushed.
  void recoversWhatACrashedRecorderLeft() {
    Rig rig(QStringLiteral("crashed"));
    QString id;
    QString dir;
    {
      // The recorder is destroyed at the end of this block without a stop. The database outlives
      // it because the rig holds its own share.
      CrashSafeAacRecorder recorder(rig.db, rig.root + QStringLiteral("/recordings"));
      id = kivo::test::waitFor(recorder.startSession(QStringLiteral("mic"), QStringLiteral("t"), kWs));
      // Each append hands over 47 frames and declares them as 1000 ms, although by their headers
      // they last 1003. The total below depends on that difference.
      for (int i = 0; i < 31; ++i) kivo::test::waitFor(recorder.appendAdtsData(adtsFrames(47), 1000));
      kivo::test::waitFor(recorder.appendAdtsData(adtsFrame(32).left(11), 0));
      // Has to be read while the recorder is alive; dropping the last path component leaves the
      // session folder.
      dir = recorder.activePartPath().section(QLatin1Char('/'), 0, -2);
    }
    QCOMPARE(rig.status(id), QStringLiteral("recording"));
    const auto reports = rig.scan();
    QCOMPARE(reports.size(), 1);
    QCOMPARE(reports.first().committedChunkCount, qint64(2));
    const auto summary = kivo::test::waitFor(rig.service.finalizeRecoveredSession(id, kWs));
    QCOMPARE(summary.chunkPaths,
             QStringList({dir + QStringLiteral("/chunk_0000.aac"), dir + QStringLiteral("/chunk_0001.aac")}));
    // The first chunk was sealed by the recorder and keeps the declared 30 * 1000 ms. The second
    // was still open, so recovery measures its 47 frames from the headers and gets 1003.
    QCOMPARE(summary.totalDurationMs, qint64(30000 + 1003));
    // The 11 bytes of the unfinished frame are gone from the sealed chunk.
    QCOMPARE(readFile(summary.chunkPaths.last()), adtsFrames(47));
  }
};

KIVO_TEST_MAIN_CORE(RecoveryTest)
#include "recording_recovery_service_test.moc"
