// Live mode over real parts: the API client against the scripted server, the capture service
// on an in-process messenger whose desktop-audio channels a test host answers, the crash-safe
// recorder and the finishing road (trim, pack, sync) over a store on disk.
#include "features/settings/live_mode/gemini_live_mode_screen.h"

#include "core/errors/error_code.h"
#include "core/errors/kivo_error_banner.h"
#include "core/network/network_providers.h"
#include "core/paths/app_paths.h"
#include "core/providers/core_providers.h"
#include "core/providers/service_registry.h"
#include "features/settings/live_mode/live_fallback_recording.h"
#include "features/settings/live_mode/simulated_live_web_socket_session_handler.h"
#include "recorder_sheet_fixture.h"
#include "screenshot_check.h"
#include "core/ui/theme.h"

#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QtTest>

using namespace kivo;
using namespace kivo::test;

namespace {

const QString kNoteId = QStringLiteral("note_live_1");
const QString kTokenPath = QStringLiteral("/v1/notes/note_live_1/live-token");
const QStringList kAllSessionStatuses{QStringLiteral("recording"), QStringLiteral("completed"),
                                      QStringLiteral("recoverable"), QStringLiteral("failed")};

Json tokenAnswer(const QString& token) {
  return Json{{"note_id", kNoteId.toStdString()},
              {"model", "gemini-3.8-live"},
              {"ephemeral_token", token.toStdString()},
              {"expires_at", "2030-01-01T00:00:00.000Z"},
              {"wss_url", "wss://live.example.test/v1/socket"}};
}

// The screen over a registry wired like the app's, with the pieces a test looks at.
struct LiveRig {
  QString dir = freshScratchDir(scratchNameForCurrentTest());
  ApiFixture api;
  std::shared_ptr<BinaryMessenger> messenger = std::make_shared<BinaryMessenger>();
  TestAudioHost host{messenger.get()};
  std::shared_ptr<LocalKivoDatabase> db =
      LocalKivoDatabase::openAt(dir + QStringLiteral("/zivera_local.sqlite"));
  ServiceRegistry registry;
  QPointer<GeminiLiveModeScreen> screen;
  QList<NoteSyncResult> notes;

  LiveRig() {
    api.signIn();
    registry.overrideValue(binaryMessengerProvider, messenger);
    registry.overrideValue(localDatabaseProvider, db);
    registry.overrideValue(kivoApiClientProvider,
                           std::shared_ptr<KivoApiClient>(api.client.get(), [](KivoApiClient*) {}));
  }
  ~LiveRig() {
    delete screen.data();
    // A recording released by the screen's end stops its session before the store goes.
    QTest::qWait(200);
    registry.dispose();
    for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
    db->closeNow();
  }

  GeminiLiveModeScreen* open(int width = 960) {
    GeminiLiveModeConfig config;
    config.workspaceId = kRecorderWs;
    config.noteId = kNoteId;
    config.onNoteCreated = [this](const NoteSyncResult& result) { notes << result; };
    screen = new GeminiLiveModeScreen(registry, std::move(config));
    screen->resize(width, 800);
    screen->show();
    return screen;
  }

  template <class T = QWidget>
  T* find(const char* key) const {
    return screen->findChild<T*>(QString::fromLatin1(key));
  }
  [[nodiscard]] bool shown(const char* key) const {
    QWidget* w = find(key);
    return w != nullptr && w->isVisibleTo(screen);
  }
  [[nodiscard]] QString text(const char* key) const {
    auto* label = find<QLabel>(key);
    return label ? label->text() : QString();
  }
  [[nodiscard]] LiveStreamingStatus status() const { return screen->state().status(); }
  void click(const char* key) const {
    auto* button = find<QPushButton>(key);
    QVERIFY2(button != nullptr && button->isVisibleTo(screen) && button->isEnabled(), key);
    button->click();
  }

  QList<LocalRecordingSessionEntity> sessions() {
    return kivo::test::waitFor(db->listSessionsByStatuses(kAllSessionStatuses, kRecorderWs));
  }
  [[nodiscard]] int hostCalls(const QString& method) const { return int(host.log.count(method)); }

  // Token refused, consent given: the fallback records.
  void startFallback() {
    api.server.always("POST", kTokenPath,
                      ScriptedResponse::apiError(503, QStringLiteral("AI_UPSTREAM_ERROR"),
                                                 QStringLiteral("Live sedang tidak tersedia.")));
    click("btn_start_live_ws");
    QTRY_VERIFY(shown("live_fallback_consent_card"));
    find<QCheckBox>("checkbox_live_fallback_consent")->setChecked(true);
    click("btn_confirm_live_fallback");
    QTRY_COMPARE(status(), LiveStreamingStatus::fallbackLocalAac);
  }
};

}  // namespace

class GeminiLiveModeScreenTest : public QObject {
  Q_OBJECT

private slots:
  void initTestCase() { ui::applyAppTheme(*qApp); }
  void maskedTokenShowsOnlyTheLastFour_data();
  void maskedTokenShowsOnlyTheLastFour();
  void tokenAnswerIsShownAsAConnectionTest();
  void twoStartsSendDistinctIdempotencyKeys();
  void tokenFailureAsksConsentOnceAndTheFallbackBecomesANote();
  void failuresThatNeverReachedTheServerReadAsUpstreamErrors_data();
  void failuresThatNeverReachedTheServerReadAsUpstreamErrors();
  void declinedConsentRecordsNothing();
  void fallbackThatCannotStartOffersTheStartAgain();
  void leavingWhileTheTokenIsPendingStartsNoRecording();
  void leavingWhileTheFallbackStartsStopsItAtOnce();
  void leavingWhileRecordingKeepsTheSessionForRecovery();
  void picturesAtDesktopAndNarrowWidths_data();
  void picturesAtDesktopAndNarrowWidths();
};

void GeminiLiveModeScreenTest::maskedTokenShowsOnlyTheLastFour_data() {
  QTest::addColumn<QString>("token");
  QTest::addColumn<QString>("shown");
  const QString e(QChar(0x2026));
  QTest::newRow("long") << "eph_abcdefghijklmnop_WXYZ" << e + "WXYZ";
  QTest::newRow("eight characters") << "abcd1234" << e + "1234";
  QTest::newRow("five characters") << "12345" << e + "2345";
  QTest::newRow("four characters: nothing of it") << "1234" << e;
  QTest::newRow("empty") << "" << e;
}

void GeminiLiveModeScreenTest::maskedTokenShowsOnlyTheLastFour() {
  QFETCH(QString, token);
  QFETCH(QString, shown);
  QCOMPARE(GeminiLiveModeScreenState::maskedToken(token), shown);
}

void GeminiLiveModeScreenTest::tokenAnswerIsShownAsAConnectionTest() {
  LiveRig rig;
  const QString token = QStringLiteral("eph_SECRETPREFIX_0123456789_tail");
  rig.api.server.always("POST", kTokenPath, ScriptedResponse::json(200, tokenAnswer(token)));
  rig.open();
  QCOMPARE(rig.text("live_ws_status_text"), QStringLiteral("Status: Siap (Idle)"));
  QVERIFY(rig.shown("live_mode_experimental_badge"));
  QVERIFY(!rig.shown("btn_stop_live_ws"));

  rig.click("btn_start_live_ws");
  QTRY_COMPARE(rig.status(), LiveStreamingStatus::connectedStreaming);

  const RecordedRequest& request = rig.api.server.requests().constLast();
  QCOMPARE(request.method, QByteArray("POST"));
  QCOMPARE(request.path, kTokenPath);
  QCOMPARE(request.json(), (Json{{"workspace_id", kRecorderWs.toStdString()}}));
  QVERIFY(request.header("Idempotency-Key")->startsWith("live_"));

  // Nothing streams, and the screen says so instead of "streaming".
  QCOMPARE(rig.text("live_ws_status_text"),
           QStringLiteral("Status: Uji Koneksi Berhasil (Tanpa Streaming Audio)"));
  QVERIFY(rig.shown("live_ws_connection_test_notice"));
  QVERIFY(rig.text("live_ws_connection_test_notice").contains(QStringLiteral("tidak ada audio")));
  QVERIFY(!rig.text("live_ws_status_text").contains(QStringLiteral("Streaming Live")));
  QVERIFY(!rig.screen->state().sessionHandler()->isConnected());
  QCOMPARE(rig.screen->state().sessionHandler()->connectCount(), 1);

  QVERIFY(rig.shown("live_ws_token_box"));
  QCOMPARE(rig.text("live_ws_wss_text"), QStringLiteral("WSS: wss://live.example.test/v1/socket"));
  QCOMPARE(rig.text("live_ws_token_text"), QStringLiteral("Token: ") + QChar(0x2026) + "tail");
  for (QLabel* label : rig.screen->findChildren<QLabel*>()) {
    QVERIFY2(!label->text().contains(QStringLiteral("SECRETPREFIX")), qPrintable(label->text()));
  }
  QVERIFY(!rig.shown("live_ws_error_area"));
  QVERIFY(rig.sessions().isEmpty());
  QCOMPARE(rig.hostCalls(QStringLiteral("startMicrophoneCapture")), 0);

  rig.click("btn_stop_live_ws");
  QCOMPARE(rig.status(), LiveStreamingStatus::idle);
  QVERIFY(rig.screen->state().sessionHandler()->isStreamClosed());
  QCOMPARE(rig.text("live_ws_status_message"), QStringLiteral("Uji koneksi live diakhiri."));
  QVERIFY(rig.shown("btn_start_live_ws"));
  QVERIFY(!rig.shown("live_ws_token_box"));
}

void GeminiLiveModeScreenTest::twoStartsSendDistinctIdempotencyKeys() {
  LiveRig rig;
  rig.api.server.always("POST", kTokenPath, ScriptedResponse::json(200, tokenAnswer("tok_12345")));
  rig.open();
  for (int i = 0; i < 2; ++i) {
    rig.click("btn_start_live_ws");
    QTRY_COMPARE(rig.status(), LiveStreamingStatus::connectedStreaming);
    rig.click("btn_stop_live_ws");
  }
  QCOMPARE(rig.api.server.requests().size(), 2);
  const QByteArray first = *rig.api.server.requests()[0].header("Idempotency-Key");
  const QByteArray second = *rig.api.server.requests()[1].header("Idempotency-Key");
  QVERIFY(first != second);
  QVERIFY(second.startsWith("live_"));
}

void GeminiLiveModeScreenTest::tokenFailureAsksConsentOnceAndTheFallbackBecomesANote() {
  LiveRig rig;
  scriptHappyServer(rig.api.server);
  rig.api.server.always("POST", kTokenPath,
                        ScriptedResponse::apiError(404, QStringLiteral("NOT_FOUND"),
                                                   QStringLiteral("Rute tidak ditemukan.")));
  rig.open();
  rig.click("btn_start_live_ws");

  // The error is shown, and nothing records before the user confirms the disclosure.
  QTRY_VERIFY(rig.shown("live_fallback_consent_card"));
  QVERIFY(rig.shown("live_ws_error_area"));
  auto* banner = rig.screen->findChild<KivoErrorBanner*>();
  QVERIFY(banner != nullptr);
  QVERIFY(banner->description().message.contains(QStringLiteral("Rute tidak ditemukan.")));
  QVERIFY(!rig.shown("btn_start_live_ws"));
  QVERIFY(!rig.find<QPushButton>("btn_confirm_live_fallback")->isEnabled());
  QVERIFY(rig.sessions().isEmpty());
  QCOMPARE(rig.hostCalls(QStringLiteral("startMicrophoneCapture")), 0);

  rig.find<QCheckBox>("checkbox_live_fallback_consent")->setChecked(true);
  rig.click("btn_confirm_live_fallback");
  QTRY_COMPARE(rig.status(), LiveStreamingStatus::fallbackLocalAac);
  QVERIFY(rig.shown("live_fallback_aac_active_banner"));
  QVERIFY(rig.shown("btn_stop_live_fallback"));
  QVERIFY(!rig.shown("live_fallback_consent_card"));
  QCOMPARE(rig.hostCalls(QStringLiteral("startMicrophoneCapture")), 1);

  // The session is the recorder's own, under the application data directory.
  const QString base = rig.screen->state().fallback()->baseDirectory();
  QVERIFY2(base.startsWith(paths::appDataDir()), qPrintable(base));
  QVERIFY2(!base.startsWith(QDir::tempPath()), qPrintable(base));
  QCOMPARE(rig.text("live_ws_status_message"),
           QStringLiteral("Perekaman fallback lokal aktif di ") + base +
               QStringLiteral(". Data tersimpan crash-safe."));
  QList<LocalRecordingSessionEntity> sessions = rig.sessions();
  QCOMPARE(sessions.size(), 1);
  QCOMPARE(sessions[0].sourceType, QStringLiteral("mic"));
  QCOMPARE(sessions[0].title, QStringLiteral("Live Fallback Recording"));
  QVERIFY(sessions[0].directoryPath.startsWith(base));

  // Two seconds of speech from the microphone.
  for (int i = 0; i < 20; ++i) rig.host.send(frameEvent(100, qint16(i % 2 ? 9000 : -9000)));
  QTRY_VERIFY(rig.screen->state().fallback()->recorder()->totalRecordedMs() >= 1900);

  // Two presses: one stop, and the recording lives on through it.
  auto* stop = rig.find<QPushButton>("btn_stop_live_fallback");
  stop->click();
  QVERIFY(!stop->isEnabled());
  QMetaObject::invokeMethod(stop, "clicked", Qt::DirectConnection, Q_ARG(bool, false));
  QTRY_COMPARE_WITH_TIMEOUT(rig.status(), LiveStreamingStatus::idle, 30000);
  QCOMPARE(rig.text("live_ws_status_message"),
           QStringLiteral("Rekaman fallback lokal berhasil disimpan."));
  QCOMPARE(rig.hostCalls(QStringLiteral("stopMicrophoneCapture")), 1);

  // It went the recorder sheet's road: a note on the server, the session handed off.
  QCOMPARE(rig.notes.size(), 1);
  QVERIFY(!rig.notes[0].deduplicated);
  int created = 0;
  for (const RecordedRequest& r : rig.api.server.requests()) {
    if (r.method == "POST" && r.path == QStringLiteral("/v1/notes")) {
      ++created;
      QCOMPARE(QString::fromStdString(r.json().value("source_type", "")), QStringLiteral("mic"));
    }
  }
  QCOMPARE(created, 1);
  sessions = rig.sessions();
  QCOMPARE(sessions.size(), 1);
  QCOMPARE(sessions[0].status, QStringLiteral("completed"));
  QVERIFY(kivo::test::waitFor(rig.db->listStrandedSessions(kRecorderWs)).isEmpty());

  // The consent holds for the rest of the screen: the next failure records at once.
  rig.click("btn_start_live_ws");
  QTRY_COMPARE(rig.status(), LiveStreamingStatus::fallbackLocalAac);
  QVERIFY(!rig.shown("live_fallback_consent_card"));
  QCOMPARE(rig.hostCalls(QStringLiteral("startMicrophoneCapture")), 2);
}

void GeminiLiveModeScreenTest::failuresThatNeverReachedTheServerReadAsUpstreamErrors_data() {
  QTest::addColumn<int>("kind");
  QTest::newRow("dropped connection") << 0;
  QTest::newRow("answer without wss_url") << 1;
}

void GeminiLiveModeScreenTest::failuresThatNeverReachedTheServerReadAsUpstreamErrors() {
  QFETCH(int, kind);
  LiveRig rig;
  if (kind == 0) {
    rig.api.server.always("POST", kTokenPath, ScriptedResponse::drop());
  } else {
    Json answer = tokenAnswer("tok_abcdef");
    answer.erase("wss_url");
    rig.api.server.always("POST", kTokenPath, ScriptedResponse::json(200, answer));
  }
  rig.open();
  rig.click("btn_start_live_ws");
  QTRY_VERIFY(rig.shown("live_fallback_consent_card"));
  QCOMPARE(rig.status(), LiveStreamingStatus::requestingToken);
  const std::optional<KivoApiException>& error = rig.screen->state().error();
  QVERIFY(error.has_value());
  QCOMPARE(error->code(), ErrorCode::aiUpstreamError);
  QCOMPARE(error->status(), 502);
  QCOMPARE(error->requestId(), QStringLiteral("req_ws_live_err"));
  QVERIFY(error->retryable());
  auto* banner = rig.screen->findChild<KivoErrorBanner*>();
  QVERIFY(banner != nullptr);
  QCOMPARE(banner->objectName(), QStringLiteral("error_ux_banner_AI_UPSTREAM_ERROR"));
  // The mapped words, never the transport's or the parser's own text.
  QVERIFY2(!banner->description().message.contains(QStringLiteral("wss_url")),
           qPrintable(banner->description().message));
  QVERIFY2(!banner->description().message.contains(QStringLiteral("closed")),
           qPrintable(banner->description().message));
  QVERIFY(!rig.screen->state().lastToken().has_value());
}

void GeminiLiveModeScreenTest::declinedConsentRecordsNothing() {
  LiveRig rig;
  rig.api.server.always("POST", kTokenPath,
                        ScriptedResponse::apiError(500, QStringLiteral("UNKNOWN"),
                                                   QStringLiteral("Gangguan.")));
  rig.open();
  rig.click("btn_start_live_ws");
  QTRY_VERIFY(rig.shown("live_fallback_consent_card"));
  rig.click("btn_cancel_live_fallback");
  QCOMPARE(rig.status(), LiveStreamingStatus::failed);
  QCOMPARE(rig.text("live_ws_status_text"), QStringLiteral("Status: Gagal"));
  QVERIFY(rig.text("live_ws_status_message").contains(QStringLiteral("persetujuan")));
  QVERIFY(rig.shown("btn_start_live_ws"));
  QVERIFY(!rig.shown("live_fallback_consent_card"));
  QTest::qWait(100);
  QVERIFY(rig.sessions().isEmpty());
  QCOMPARE(rig.hostCalls(QStringLiteral("startMicrophoneCapture")), 0);

  // Asked again at the next failure, since it was never given.
  rig.click("btn_start_live_ws");
  QTRY_VERIFY(rig.shown("live_fallback_consent_card"));
  QVERIFY(!rig.find<QCheckBox>("checkbox_live_fallback_consent")->isChecked());
}

void GeminiLiveModeScreenTest::fallbackThatCannotStartOffersTheStartAgain() {
  LiveRig rig;
  rig.host.scripted.insert(QStringLiteral("startMicrophoneCapture"),
                           [](const MethodCall&, MethodResult result) {
                             result.error(QStringLiteral("NO_MIC"),
                                          QStringLiteral("Tidak ada mikrofon."));
                           });
  rig.open();
  rig.api.server.always("POST", kTokenPath, ScriptedResponse::drop());
  rig.click("btn_start_live_ws");
  QTRY_VERIFY(rig.shown("live_fallback_consent_card"));
  rig.find<QCheckBox>("checkbox_live_fallback_consent")->setChecked(true);
  rig.click("btn_confirm_live_fallback");
  QTRY_COMPARE(rig.status(), LiveStreamingStatus::failed);
  QVERIFY2(rig.text("live_ws_status_message")
               .startsWith(QStringLiteral("Gagal menginisialisasi fallback lokal: ")),
           qPrintable(rig.text("live_ws_status_message")));
  QVERIFY(!rig.text("live_ws_status_message").contains(QStringLiteral("Exception")));
  QVERIFY(rig.shown("btn_start_live_ws"));
  QVERIFY(!rig.shown("live_fallback_aac_active_banner"));
  QVERIFY(!rig.screen->state().fallback());
  // The session it had opened is kept for recovery, not left "recording".
  QTRY_COMPARE(rig.sessions().size(), 1);
  QTRY_COMPARE(rig.sessions()[0].status, QStringLiteral("recoverable"));
}

void GeminiLiveModeScreenTest::leavingWhileTheTokenIsPendingStartsNoRecording() {
  LiveRig rig;
  rig.open();
  // Consent given on an earlier failure, so a later one would record at once.
  rig.startFallback();
  // Stopped before the microphone sent anything: no note, and nothing left to recover.
  rig.click("btn_stop_live_fallback");
  QTRY_COMPARE_WITH_TIMEOUT(rig.status(), LiveStreamingStatus::idle, 30000);
  QCOMPARE(rig.text("live_ws_status_message"), GeminiLiveModeScreenState::kFallbackEmptyMessage);
  QCOMPARE(rig.sessions().size(), 1);
  QCOMPARE(rig.sessions()[0].status, QStringLiteral("failed"));
  QVERIFY(rig.notes.isEmpty());
  const int startsBefore = rig.hostCalls(QStringLiteral("startMicrophoneCapture"));

  rig.api.server.always("POST", kTokenPath,
                        ScriptedResponse::apiError(503, QStringLiteral("AI_UPSTREAM_ERROR"),
                                                   QStringLiteral("x"))
                            .withDelay(300));
  rig.click("btn_start_live_ws");
  QCOMPARE(rig.status(), LiveStreamingStatus::requestingToken);
  delete rig.screen.data();
  // The failure arrives for a screen that is gone.
  QTest::qWait(800);
  QCOMPARE(rig.hostCalls(QStringLiteral("startMicrophoneCapture")), startsBefore);
  QCOMPARE(rig.sessions().size(), 1);
}

void GeminiLiveModeScreenTest::leavingWhileTheFallbackStartsStopsItAtOnce() {
  LiveRig rig;
  std::optional<MethodResult> held;
  rig.host.scripted.insert(QStringLiteral("startMicrophoneCapture"),
                           [&held](const MethodCall&, MethodResult result) { held = result; });
  rig.open();
  rig.api.server.always("POST", kTokenPath, ScriptedResponse::drop());
  rig.click("btn_start_live_ws");
  QTRY_VERIFY(rig.shown("live_fallback_consent_card"));
  rig.find<QCheckBox>("checkbox_live_fallback_consent")->setChecked(true);
  rig.click("btn_confirm_live_fallback");
  QTRY_VERIFY(held.has_value());

  delete rig.screen.data();
  QCOMPARE(rig.hostCalls(QStringLiteral("stopMicrophoneCapture")), 0);
  // The host starts the microphone only now: the recording stops at once.
  held->success(true);
  QTRY_COMPARE(rig.hostCalls(QStringLiteral("stopMicrophoneCapture")), 1);
  QTRY_COMPARE(rig.sessions().size(), 1);
  QTRY_COMPARE(rig.sessions()[0].status, QStringLiteral("recoverable"));
}

void GeminiLiveModeScreenTest::leavingWhileRecordingKeepsTheSessionForRecovery() {
  LiveRig rig;
  rig.open();
  rig.startFallback();
  for (int i = 0; i < 5; ++i) rig.host.send(frameEvent(100, 8000));
  const std::weak_ptr<LiveFallbackRecording> fallback = rig.screen->state().fallback();
  delete rig.screen.data();
  QTRY_COMPARE(rig.hostCalls(QStringLiteral("stopMicrophoneCapture")), 1);
  QTRY_COMPARE(rig.sessions().size(), 1);
  QTRY_COMPARE(rig.sessions()[0].status, QStringLiteral("recoverable"));
  // Nothing keeps the recording once it is released.
  QTRY_VERIFY(fallback.expired());
  QVERIFY(rig.notes.isEmpty());
}

void GeminiLiveModeScreenTest::picturesAtDesktopAndNarrowWidths_data() {
  QTest::addColumn<int>("width");
  QTest::newRow("desktop") << 960;
  QTest::newRow("narrow") << 400;
}

// The connection test, the consent question and the running fallback, whole and inside the
// screen at both widths.
void GeminiLiveModeScreenTest::picturesAtDesktopAndNarrowWidths() {
  QFETCH(int, width);
  const QString tag = QString::fromLatin1(QTest::currentDataTag());
  LiveRig rig;
  rig.api.server.enqueue("POST", kTokenPath,
                         ScriptedResponse::json(200, tokenAnswer("eph_0123456789abcdef")));
  rig.open(width);
  QVERIFY(QTest::qWaitForWindowExposed(rig.screen));
  rig.click("btn_start_live_ws");
  QTRY_COMPARE(rig.status(), LiveStreamingStatus::connectedStreaming);
  KIVO_VERIFY_SCREENSHOT(*rig.screen, "live_mode_connection_test_" + tag,
                         {"live_mode_experimental_badge", "live_ws_status_text",
                          "live_ws_connection_test_notice", "live_ws_token_box",
                          "btn_stop_live_ws"});
  rig.click("btn_stop_live_ws");

  rig.api.server.always("POST", kTokenPath,
                        ScriptedResponse::apiError(404, QStringLiteral("NOT_FOUND"),
                                                   QStringLiteral("Rute tidak ditemukan.")));
  rig.click("btn_start_live_ws");
  QTRY_VERIFY(rig.shown("live_fallback_consent_card"));
  KIVO_VERIFY_SCREENSHOT(*rig.screen, "live_mode_fallback_consent_" + tag,
                         {"live_ws_error_area", "live_fallback_consent_card",
                          "checkbox_live_fallback_consent", "btn_confirm_live_fallback"});
  rig.find<QCheckBox>("checkbox_live_fallback_consent")->setChecked(true);
  rig.click("btn_confirm_live_fallback");
  QTRY_COMPARE(rig.status(), LiveStreamingStatus::fallbackLocalAac);
  KIVO_VERIFY_SCREENSHOT(*rig.screen, "live_mode_fallback_recording_" + tag,
                         {"live_fallback_aac_active_banner", "live_ws_status_message",
                          "btn_stop_live_fallback"});
}

KIVO_TEST_MAIN_GUI(GeminiLiveModeScreenTest)
#include "gemini_live_mode_screen_test.moc"
