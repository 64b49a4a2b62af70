// Playing a note's audio for real: the link comes from the playback-url endpoint, the M4A from
// the scripted server (with byte ranges, as a file host answers), the sound goes to a private
// PulseAudio null sink. The player's position drives the shared position, a transcript tap
// moves the player, the keys work outside text fields, and an expired link is asked for again
// exactly once.
#include "core/errors/error_ux_mapper.h"
#include "core/network/network_providers.h"
#include "core/providers/service_registry.h"
#include "features/note_detail/audio_sync_controller.h"
#include "features/note_detail/note_audio_player.h"
#include "features/note_detail/note_playback_bar.h"
#include "features/note_detail/transcript_list_model.h"
#include "features/note_detail/transcript_tab_view.h"
#include "network_test_support.h"
#include "sound_server_fixture.h"
#include "test_support.h"

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QProcess>
#include <QSignalSpy>
#include <QToolButton>
#include <QVBoxLayout>

using namespace kivo;
using kivo::test::ScriptedResponse;
using Json = nlohmann::ordered_json;

namespace {

// Sets the tone's length, the number of segments and the expected time label. It has to stay
// between 24 and 59: the tap test needs row 7, which starts at 21 s, and the label is written as
// "0:%1" with two digits.
constexpr int kAudioSeconds = 30;
// Starting a pipeline in a sanitized build on a busy machine takes a while.
constexpr int kPlaybackWaitMs = 30000;
// The player asks this path for a link. The two paths below are the files such links point to, on
// the same scripted server.
const QString kPlaybackPath = QStringLiteral("/v1/notes/n_1/playback-url");
const QString kAudioPath = QStringLiteral("/r2/notes/n_1/audio.m4a");
const QString kExpiredPath = QStringLiteral("/r2/notes/n_1/expired.m4a");

TranscriptSegmentDto seg(const QString& speaker, qint64 start, qint64 end) {
  TranscriptSegmentDto s;
  s.speaker = speaker;
  s.startMs = start;
  s.endMs = end;
  // The text carries the start in whole seconds, so the segment at 21000 ms reads "Bagian 21".
  s.text = QStringLiteral("Bagian %1").arg(start / 1000);
  return s;
}

// One segment every three seconds of the original recording.
QList<TranscriptSegmentDto> transcript() {
  QList<TranscriptSegmentDto> out;
  // 30 / 3 gives ten segments with alternating speakers, the last from 27000 to 30000 ms. The LL
  // suffix keeps the arithmetic in 64 bits.
  for (int i = 0; i < kAudioSeconds / 3; ++i) {
    out << seg(i % 2 ? QStringLiteral("Budi") : QStringLiteral("Ana"), i * 3000LL,
               i * 3000LL + 3000);
  }
  return out;
}

}  // namespace

class NoteAudioPlaybackTest : public QObject {
  Q_OBJECT

  kivo::test::SoundServerFixture m_sound;
  // Encoded once in initTestCase and served by every Fixture, so the tests do not each pay for an
  // ffmpeg run.
  QByteArray m_m4a;

  // One signed-in client, server and player per test. Members are destroyed in reverse order, so
  // the player goes before the controller, registry and server it works with; keep it last.
  struct Fixture {
    kivo::test::ApiFixture api;
    ServiceRegistry registry;
    AudioSyncController controller;
    std::unique_ptr<NoteAudioPlayer> player;

    explicit Fixture(const QByteArray& m4a) {
      api.signIn();
      // The deleter does nothing because `api` keeps ownership of the client; a normal shared_ptr
      // would delete it a second time. The registry is declared after `api`, so the pointer does
      // not outlive the client.
      registry.overrideValue(kivoApiClientProvider, std::shared_ptr<KivoApiClient>(
                                                        api.client.get(), [](KivoApiClient*) {}));
      // A standing answer, not a queued one, since a player may fetch the file in several ranged
      // requests and each must succeed.
      api.server.always("GET", kAudioPath,
                        ScriptedResponse::text(200, m4a, "audio/mp4").withByteRanges());
      player = std::make_unique<NoteAudioPlayer>(registry, QStringLiteral("ws_a"),
                                                 QStringLiteral("n_1"));
      player->setController(&controller);
    }
    ~Fixture() {
      // The player is destroyed first, and the event loop then runs for 100 ms, so that whatever
      // it left queued is handled while the server and client still exist.
      player.reset();
      QTest::qWait(100);
    }
    // Queues exactly one link. Each request to the endpoint uses one up, and a request beyond the
    // queue gets the server's 599, so the number of calls sets how many links a test can hand out.
    void answerLink(const QString& path) {
      api.server.enqueue("GET", kPlaybackPath,
                         ScriptedResponse::json(200, Json{{"url", api.server.url(path).toStdString()},
                                                          {"expires_in_sec", 300},
                                                          {"key", "audio/n_1.m4a"}}));
    }
  };

private slots:
  void initTestCase() {
    QString error;
    if (!m_sound.start(&error)) {
      // A machine without the sound programs skips the tests; a sound server that is installed but
      // fails to start is a real failure. Either way no test function runs after this.
      if (m_sound.missingProgram()) QSKIP(qPrintable(error));
      QFAIL(qPrintable(error));
    }
    // A plain tone, moov up front as a recorder's upload has it.
    const QString path = m_sound.workDir() + QStringLiteral("/tone.m4a");
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {"-loglevel", "error", "-y", "-f", "lavfi", "-i",
                  QStringLiteral("sine=frequency=440:duration=%1").arg(kAudioSeconds), "-c:a",
                  "aac", "-b:a", "48k", "-movflags", "+faststart", path});
    // This is also false when ffmpeg could not be started at all, so the exit code below is read
    // only after a real run.
    QVERIFY(ffmpeg.waitForFinished(60000));
    QCOMPARE(ffmpeg.exitCode(), 0);
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    m_m4a = file.readAll();
    // 30 s at 48 kbit/s is nominally about 180,000 bytes, so this bound only rules out an empty or
    // badly truncated file.
    QVERIFY(m_m4a.size() > 10000);
  }

  void playsInStepWithTheTranscript() {
    Fixture f(m_m4a);
    f.answerLink(kAudioPath);
    TranscriptTabView tab;
    tab.setAudioController(&f.controller);
    tab.setSegments(transcript());
    // The tab and the player are joined in both directions: the player tells the tab whether sound
    // is running, and an activated segment starts playback. The position itself travels through
    // the shared controller.
    connect(f.player.get(), &NoteAudioPlayer::playingChanged, &tab,
            &TranscriptTabView::setPlaybackActive);
    connect(&tab, &TranscriptTabView::segmentActivated, f.player.get(), &NoteAudioPlayer::play);
    tab.resize(420, 500);
    tab.show();
    QSignalSpy failed(f.player.get(), &NoteAudioPlayer::failed);

    f.player->play();
    QTRY_VERIFY_WITH_TIMEOUT(f.player->isPlaying(), kPlaybackWaitMs);
    // value(0) gives an empty record when no request was made, so the checks below fail cleanly
    // instead of reading out of range.
    const kivo::test::RecordedRequest link = f.api.server.requestsTo("GET", kPlaybackPath).value(0);
    QCOMPARE(link.queryValue("asset"), QString("audio"));
    QCOMPARE(link.queryValue("workspace_id"), QString("ws_a"));

    // The audio runs and carries the shared position along.
    QTRY_VERIFY_WITH_TIMEOUT(f.controller.currentTrimmedMs() >= 1200, kPlaybackWaitMs);
    // The upper bound tells steady playback from a jump towards the end.
    QVERIFY(f.controller.currentTrimmedMs() < 12000);
    // Whole seconds are compared because encoding can add a few milliseconds: 30,021 / 1000 is
    // still 30.
    QTRY_COMPARE_WITH_TIMEOUT(f.player->durationMs() / 1000, qint64(kAudioSeconds), 5000);

    // A tap on the segment at 21 s moves the player there; the tile being heard is marked.
    QListView* list = tab.findChild<QListView*>();
    // Row 7 starts at 7 × 3000 = 21000 ms.
    const QModelIndex tile = list->model()->index(7, 0);
    QCOMPARE(tile.data(TranscriptListModel::StartMsRole).toLongLong(), 21000);
    // Without scrolling, the tile may lie outside the viewport and the click at its centre would
    // miss it.
    list->scrollTo(tile);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(tile).center());
    // Playback goes on while the test polls, so the position is checked against a window of six
    // seconds, not an exact value.
    QTRY_VERIFY_WITH_TIMEOUT(f.player->positionMs() >= 21000 && f.player->positionMs() < 27000,
                             kPlaybackWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(f.controller.currentTrimmedMs() > 21000, kPlaybackWaitMs);
    QVERIFY(f.player->isPlaying());
    QTRY_VERIFY(tile.data(TranscriptListModel::PlayingRole).toBool());
    QCOMPARE(failed.count(), 0);
    // Moving within the audio must reuse the link already fetched.
    QCOMPARE(f.api.server.countOf("GET", kPlaybackPath), 1);
  }

  void keysMoveAndToggleOutsideTextFields() {
    Fixture f(m_m4a);
    f.answerLink(kAudioPath);
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* bar = new NotePlaybackBar(f.player.get(), &window);
    auto* field = new QLineEdit(&window);
    // A widget that takes focus but is no text field, so that keys sent to it should reach the
    // bar's shortcuts.
    auto* other = new QListView(&window);
    layout->addWidget(bar);
    layout->addWidget(field);
    layout->addWidget(other);
    bar->installShortcuts(&window);
    window.show();
    // Shortcuts work only in the active window; keys sent earlier could be lost.
    QVERIFY(QTest::qWaitForWindowActive(&window));
    auto* button = window.findChild<QToolButton*>(QStringLiteral("note_play_pause_btn"));
    QVERIFY(button);
    QCOMPARE(button->accessibleName(), QString("Putar"));
    // Loaded ahead of the first play: the duration shows, nothing plays.
    f.player->load();
    QTRY_VERIFY_WITH_TIMEOUT(f.player->durationMs() > 0, kPlaybackWaitMs);
    QVERIFY(!f.player->isPlaying());
    QCOMPARE(window.findChild<QLabel*>(QStringLiteral("note_playback_time"))->text(),
             QStringLiteral("0:00 / 0:%1").arg(kAudioSeconds));

    other->setFocus();
    QTest::keyClick(other, Qt::Key_Space);
    QTRY_VERIFY_WITH_TIMEOUT(f.player->isPlaying(), kPlaybackWaitMs);
    QTRY_COMPARE(button->accessibleName(), QString("Jeda"));
    // Playback has to be past the start, or the Left key below would have nothing to go back from.
    QTRY_VERIFY_WITH_TIMEOUT(f.player->positionMs() > 300, kPlaybackWaitMs);

    // Left near the start stops at 0; Right moves five seconds on.
    QTest::keyClick(other, Qt::Key_Left);
    // Read without waiting, so the seek must show in positionMs() at once. Five seconds back from
    // here would be negative; the position is held at 0, and the second of slack covers sound that
    // plays on.
    QVERIFY(f.player->positionMs() < 1000);
    QTest::keyClick(other, Qt::Key_Right);
    QTRY_VERIFY_WITH_TIMEOUT(f.player->positionMs() >= 5000, kPlaybackWaitMs);
    // From below 1000 ms the step lands under 6000; the rest up to 9000 allows for playback during
    // the polling.
    QVERIFY(f.player->positionMs() < 9000);
    QTRY_VERIFY_WITH_TIMEOUT(f.controller.currentTrimmedMs() >= 5000, kPlaybackWaitMs);

    // In a text field the keys type and move the cursor; the player is left alone.
    field->setFocus();
    // The text contains a space on purpose: if the shortcut took it, the field would read "ab" and
    // playback would pause.
    QTest::keyClicks(field, "a b");
    QTest::keyClick(field, Qt::Key_Left);
    QCOMPARE(field->text(), QString("a b"));
    // Typing leaves the cursor at 3, and Left moves it to 2 in the field instead of seeking.
    QCOMPARE(field->cursorPosition(), 2);
    QVERIFY(f.player->isPlaying());

    // Space pauses; Right near the end stops at the duration.
    other->setFocus();
    QTest::keyClick(other, Qt::Key_Space);
    QTRY_VERIFY_WITH_TIMEOUT(!f.player->isPlaying(), kPlaybackWaitMs);
    QCOMPARE(button->accessibleName(), QString("Putar"));
    // Two seconds before the end, a step of five would overshoot by three. The player is paused,
    // so the position cannot drift and the exact comparison below holds.
    f.player->seekToMs(f.player->durationMs() - 2000);
    QTest::keyClick(other, Qt::Key_Right);
    QCOMPARE(f.player->positionMs(), f.player->durationMs());
    QCOMPARE(f.controller.currentTrimmedMs(), f.player->durationMs());
  }

  void expiredLinkIsFetchedAgainOnce_data() {
    QTest::addColumn<int>("expiredStatus");
    // Tells which file the second link points to: the real audio, or the same expired path again.
    QTest::addColumn<bool>("secondLinkWorks");
    QTest::newRow("403, fresh link plays") << 403 << true;
    QTest::newRow("404, fresh link plays") << 404 << true;
    QTest::newRow("fresh link fails too: one failure, no third request") << 403 << false;
  }
  void expiredLinkIsFetchedAgainOnce() {
    QFETCH(int, expiredStatus);
    QFETCH(bool, secondLinkWorks);
    Fixture f(m_m4a);
    f.api.server.always("GET", kExpiredPath,
                        ScriptedResponse::text(expiredStatus, "<Error>AccessDenied</Error>",
                                               "application/xml"));
    f.answerLink(kExpiredPath);
    // Links are handed out in the order queued, so this is the answer to the player's second
    // request.
    f.answerLink(secondLinkWorks ? kAudioPath : kExpiredPath);
    f.answerLink(kAudioPath);  // would only be asked for by a player that loops
    // Where the user had got to survives the new link.
    f.controller.seekTrimmedMs(6000);
    QSignalSpy failed(f.player.get(), &NoteAudioPlayer::failed);

    f.player->play();
    if (secondLinkWorks) {
      // Both conditions together show that playback resumed from the earlier 6 s; a player that
      // restarted at 0 would first be seen playing below that.
      QTRY_VERIFY_WITH_TIMEOUT(f.player->isPlaying() && f.player->positionMs() >= 6000,
                               kPlaybackWaitMs);
      QTRY_VERIFY_WITH_TIMEOUT(f.controller.currentTrimmedMs() > 6000, kPlaybackWaitMs);
      QCOMPARE(failed.count(), 0);
    } else {
      QTRY_COMPARE_WITH_TIMEOUT(failed.count(), 1, kPlaybackWaitMs);
      // The expected text is taken from the mapper, so a change of wording there does not break
      // this test.
      QCOMPARE(failed.at(0).at(0).toString(),
               ErrorUxMapper::mapErrorCode(ErrorCode::fileExpired).message);
      // The first failure has only just arrived. The pause gives a player that keeps retrying time
      // to report another failure or ask for the third link.
      QTest::qWait(1500);
      QCOMPARE(failed.count(), 1);
      QVERIFY(!f.player->isPlaying());
    }
    // Two requests in either case: the original link and one replacement.
    QCOMPARE(f.api.server.countOf("GET", kPlaybackPath), 2);
  }

  void linkRequestFailureIsToldInTheUsersWords() {
    Fixture f(m_m4a);
    f.api.server.enqueue("GET", kPlaybackPath,
                         ScriptedResponse::apiError(404, "NOT_FOUND", "Catatan tidak ditemukan"));
    QSignalSpy failed(f.player.get(), &NoteAudioPlayer::failed);
    f.player->play();
    QTRY_COMPARE_WITH_TIMEOUT(failed.count(), 1, kPlaybackWaitMs);
    // Checks that the server's own message reaches the user, whatever text surrounds it.
    QVERIFY(failed.at(0).at(0).toString().contains(QStringLiteral("Catatan tidak ditemukan")));
    QVERIFY(!f.player->isPlaying());
  }

  void givenLinkPlaysAndIsNeverRefetched() {
    Fixture f(m_m4a);
    f.api.server.always("GET", kExpiredPath,
                        ScriptedResponse::text(403, "denied", "application/xml"));
    // Built without a registry, workspace or note, so it has only the URLs it is given. It is
    // declared after `f` and therefore destroyed while the server still exists.
    NoteAudioPlayer spoken;
    QSignalSpy failed(&spoken, &NoteAudioPlayer::failed);
    spoken.playUrl(QUrl(f.api.server.url(kAudioPath)));
    QTRY_VERIFY_WITH_TIMEOUT(spoken.isPlaying() && spoken.positionMs() > 200, kPlaybackWaitMs);
    spoken.playUrl(QUrl(f.api.server.url(kExpiredPath)));
    // The same 403 that makes a note's player ask for a new link is reported directly here.
    QTRY_COMPARE_WITH_TIMEOUT(failed.count(), 1, kPlaybackWaitMs);
    QCOMPARE(f.api.server.countOf("GET", kPlaybackPath), 0);
  }
};

KIVO_TEST_MAIN_GUI(NoteAudioPlaybackTest)
#include "note_audio_playback_test.moc"
