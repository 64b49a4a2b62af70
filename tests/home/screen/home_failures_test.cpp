// What the home screen tells the user when the server will not help, against a running
// kivo-devserver: a workspace the session has no access to, a note list that cannot be
// read, and a recovered recording that cannot be finished. Each shows the mapped words with
// the step that helps, never the transport's text.
#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QStackedWidget>
#include <QTcpServer>
#include <QtTest>

#include "core/ui/snackbar.h"
#include "core/ui/theme.h"
#include "devserver/devserver_process.h"
#include "features/home/screen/kivo_home_screen.h"
#include "features/recorder/adts_frame_parser.h"
#include "features/recorder/crash_safe_aac_recorder.h"
#include "home_fixture.h"
#include "screenshot_check.h"

using namespace kivo;
using namespace kivo::test;

namespace {

template <class T = QWidget>
T* child(QWidget* root, const QString& name) {
  return root->findChild<T*>(name);
}

bool shown(QWidget* root, const QString& name) {
  QWidget* w = child(root, name);
  return w && w->isVisible();
}

QString noticeText(QWidget* root, const char* part) {
  QWidget* notice = child(root, QStringLiteral("home_notes_notice"));
  auto* label = notice ? notice->findChild<QLabel*>(QString::fromLatin1(part)) : nullptr;
  return label ? label->text() : QString();
}

// Spoken words as stereo 48 kHz AAC-LC in ADTS framing, as the recorder writes its chunks.
QByteArray spokenAdts(const QString& dir, const QString& words) {
  const QString wav = dir + QStringLiteral("/speech.wav");
  const QString aac = dir + QStringLiteral("/speech.aac");
  QProcess speak;
  speak.start(QStringLiteral("espeak-ng"), {"-v", "en-us", "-w", wav, words});
  if (!speak.waitForFinished(20000) || speak.exitCode() != 0) return {};
  QProcess encode;
  encode.start(QStringLiteral("ffmpeg"), {"-nostdin", "-loglevel", "error", "-y", "-i", wav, "-af",
                                          "pan=stereo|c0=c0|c1=0*c0", "-ar", "48000", "-c:a", "aac",
                                          "-b:a", "64k", "-f", "adts", aac});
  if (!encode.waitForFinished(20000) || encode.exitCode() != 0) return {};
  QFile file(aac);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

quint16 freePort() {
  QTcpServer probe;
  if (!probe.listen(QHostAddress::LocalHost)) qFatal("no free port");
  return probe.serverPort();
}

// A note the dev server lists for the workspace (created, never uploaded).
void createServerNote(const QUrl& base, const QString& token, const char* workspace,
                      const char* title) {
  const QByteArray body =
      QStringLiteral(R"({"workspace_id":"%1","title":"%2","source_type":"mic",)"
                     R"("source_checksum":"%3","content_type":"audio/mp4",)"
                     R"("audio_size_bytes":1000,"duration_sec":65,"original_duration_sec":70})")
          .arg(QString::fromLatin1(workspace), QString::fromLatin1(title),
               QString(64, QLatin1Char('a')))
          .toUtf8();
  const HttpAnswer answer = sendHttp(base, "POST", QStringLiteral("/v1/notes"), token, body);
  QVERIFY2(answer.status == 200 || answer.status == 201, answer.body.constData());
}

}  // namespace

class HomeFailuresTest final : public QObject {
  Q_OBJECT
private slots:
  void initTestCase() { ui::applyAppTheme(*qApp); }

  // The session belongs to ws_personal; the server refuses ws_office with 403. The user is
  // told plainly, stays in ws_personal with its notes, and never sees an empty office list.
  void refusedWorkspaceSendsTheUserBack() {
    const QString data = freshScratchDir(QStringLiteral("refused_server")) + "/data";
    DevServerProcess server(data);
    QVERIFY2(server.error().isEmpty(), qPrintable(server.error()));
    const QJsonObject session = mintDevSession(data, QStringLiteral("ws_personal"));
    QVERIFY(!session.isEmpty());
    HomeFixture f(QStringLiteral("refused"), server.baseUrl().toString());
    f.signIn(QStringLiteral("ws_personal"), session.value("access_token").toString(),
             session.value("refresh_token").toString());
    f.seed({homeNote("n1", "ws_personal", 61, QStringLiteral("Rapat Pribadi"))});

    KivoHomeScreen screen(*f.registry, KivoHomeScreen::defaultBuilders(*f.registry));
    screen.resize(1280, 800);
    screen.show();
    QTRY_VERIFY(shown(&screen, "note_item_n1"));
    QTRY_VERIFY(!screen.controller().isAwaitingServerNotes());

    // Whatever the screen shows on the way, the office's (empty) list is never among it.
    bool officeListShown = false;
    QObject::connect(&screen.controller(), &KivoHomeController::changed, &screen, [&] {
      QCoreApplication::processEvents();
      auto* empty = child<QLabel>(&screen, "home_notes_empty_text");
      if (empty && empty->isVisible() && empty->text().contains(QStringLiteral("ws_office")))
        officeListShown = true;
    });
    QTest::mouseClick(child<QAbstractButton>(&screen, "switch_to_office_btn"), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(shown(&screen, "home_notes_notice"), 10000);
    QCOMPARE(noticeText(&screen, "error_ux_title"), QStringLiteral("Bukan Anggota Workspace"));
    QCOMPARE(noticeText(&screen, "error_ux_message"),
             QStringLiteral("Anda bukan anggota workspace ws_office. Minta admin workspace untuk "
                            "mengundang Anda, atau pilih workspace lain."));
    QTRY_COMPARE(screen.controller().activeWorkspaceId(), QStringLiteral("ws_personal"));
    QCOMPARE(f.registry->state(activeWorkspaceIdProvider).get(),
             std::optional<QString>(QStringLiteral("ws_personal")));
    QTRY_VERIFY(shown(&screen, "note_item_n1"));
    QVERIFY(child<QAbstractButton>(&screen, "switch_to_personal_btn")->isChecked());
    QVERIFY(!officeListShown);
    KIVO_VERIFY_SCREENSHOT(screen, QStringLiteral("home_refused_workspace"),
                           {"home_notes_notice", "note_item_n1"});

    // Its button opens the chooser, where another workspace can be picked.
    auto* action =
        child<QPushButton>(child(&screen, QStringLiteral("home_notes_notice")), "error_ux_action");
    QCOMPARE(action->text(), QStringLiteral("Ganti Workspace"));
    QVERIFY(action->isEnabled());
    action->click();
    QTRY_VERIFY(child(screen.window(), "workspace_option_ws_orvelle"));
  }

  // The server cannot be reached: the local list stays, the banner says so and offers
  // "Coba Lagi", which, once the server is up, brings its notes and takes the banner away.
  void unreachableNoteListOffersARetry() {
    const quint16 port = freePort();
    const QString data = freshScratchDir(QStringLiteral("retry_server")) + "/data";
    const QJsonObject session = mintDevSession(data, QStringLiteral("ws_personal"));
    QVERIFY(!session.isEmpty());
    HomeFixture f(QStringLiteral("retry"), QStringLiteral("http://127.0.0.1:%1").arg(port));
    f.signIn(QStringLiteral("ws_personal"), session.value("access_token").toString(),
             session.value("refresh_token").toString());
    f.seed({homeNote("n_local", "ws_personal", 30, QStringLiteral("Catatan Lokal"))});

    KivoHomeScreen screen(*f.registry, KivoHomeScreen::defaultBuilders(*f.registry));
    screen.resize(1280, 800);
    screen.show();
    QTRY_VERIFY_WITH_TIMEOUT(shown(&screen, "home_notes_notice"), 10000);
    QCOMPARE(noticeText(&screen, "error_ux_title"),
             QStringLiteral("Tidak Dapat Terhubung ke Server"));
    QCOMPARE(noticeText(&screen, "error_ux_message"),
             QStringLiteral("Tidak dapat terhubung ke server. Periksa koneksi internet Anda lalu "
                            "coba lagi."));
    QVERIFY(shown(&screen, "note_item_n_local"));

    DevServerProcess server(data, {QStringLiteral("--port"), QString::number(port)});
    QVERIFY2(server.error().isEmpty(), qPrintable(server.error()));
    createServerNote(server.baseUrl(), session.value("access_token").toString(), "ws_personal",
                     "Catatan Server");
    auto* action =
        child<QPushButton>(child(&screen, QStringLiteral("home_notes_notice")), "error_ux_action");
    QCOMPARE(action->text(), QStringLiteral("Coba Lagi"));
    action->click();
    QTRY_VERIFY_WITH_TIMEOUT(!shown(&screen, "home_notes_notice"), 10000);
    QTRY_COMPARE(screen.controller().notes().size(), 2);
  }

  // A recovered recording whose chunk went missing cannot be packed: the snackbar keeps its
  // prefix with the mapped words and offers "Coba Lagi", which finishes it once the file is
  // back.
  void failedRecoveryOffersARetry() {
    const QString data = freshScratchDir(QStringLiteral("recover_server")) + "/data";
    DevServerProcess server(data);
    QVERIFY2(server.error().isEmpty(), qPrintable(server.error()));
    const QJsonObject session = mintDevSession(data, QStringLiteral("ws_personal"));
    HomeFixture f(QStringLiteral("recover_retry"), server.baseUrl().toString());
    f.signIn(QStringLiteral("ws_personal"), session.value("access_token").toString(),
             session.value("refresh_token").toString());
    // Real speech, so the server can decode and transcribe what the recovery sends.
    const QByteArray speech = spokenAdts(f.dir, QStringLiteral("The budget meeting starts now."));
    QVERIFY(!speech.isEmpty());
    const AdtsScanResult scan = AdtsFrameParser::scanValidAdtsBytes(speech, 48000);
    QVERIFY(scan.frameCount > 0);
    {
      CrashSafeAacRecorder recorder(f.db, freshScratchDir(QStringLiteral("recover_retry_rec")));
      kivo::test::waitFor(recorder.startSession(QStringLiteral("mic"), QStringLiteral("Terputus"),
                                                QStringLiteral("ws_personal")));
      kivo::test::waitFor(recorder.appendAdtsData(speech, scan.durationMs));
      kivo::test::waitFor(recorder.flushActivePart());
      // Dropped without stopping, as a crash leaves it.
    }
    KivoHomeScreen screen(*f.registry, KivoHomeScreen::defaultBuilders(*f.registry));
    screen.resize(1280, 800);
    screen.show();
    KivoHomeController& c = screen.controller();
    QTRY_VERIFY_WITH_TIMEOUT(!c.isLoading() && c.recoverableSessions().size() == 1, 10000);
    const QString chunk =
        kivo::test::waitFor(f.db->getCommittedChunks(c.recoverableSessions().first().sessionId,
                                                     QStringLiteral("ws_personal")))
            .first()
            .aacPath;
    const QString aside = chunk + QStringLiteral(".aside");
    QVERIFY(QFile::rename(chunk, aside));

    QTest::mouseClick(child<QAbstractButton>(&screen, "recover_first_session_btn"), Qt::LeftButton);
    ui::Snackbar* bar = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((bar = ui::Snackbar::current(&screen)) != nullptr, 10000);
    QVERIFY(!c.isRecovering());
    QVERIFY2(bar->text().startsWith(QStringLiteral("Gagal memulihkan sesi: Kivo AI tidak dapat "
                                                   "membaca atau menulis berkasnya.")),
             qPrintable(bar->text()));
    QVERIFY(!bar->text().contains(chunk));
    QVERIFY(bar->actionButton());
    QCOMPARE(bar->actionButton()->text(), QStringLiteral("Coba Lagi"));
    KIVO_VERIFY_SCREENSHOT(screen, QStringLiteral("home_recovery_failed"), {"snackbar"});

    QVERIFY(QFile::rename(aside, chunk));
    bar->actionButton()->click();
    QTRY_VERIFY_WITH_TIMEOUT(
        ui::Snackbar::current(&screen) && ui::Snackbar::current(&screen)->text() ==
                                              QStringLiteral("Sesi rekaman berhasil dipulihkan & "
                                                             "disinkronkan!"),
        30000);
    QTRY_VERIFY(c.recoverableSessions().isEmpty());
  }
};

KIVO_TEST_MAIN_GUI(HomeFailuresTest)
#include "home_failures_test.moc"
