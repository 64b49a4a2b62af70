// The desktop pairing screen, driven by object name against a scripted server. Timers run
// with long intervals and the tests tick them by hand, except where the real timers matter.
#include "features/pairing/desktop_qr_generator_screen.h"
#include "core/channels/binary_messenger.h"
#include "core/network/network_providers.h"
#include "core/providers/core_providers.h"
#include "core/providers/service_registry.h"
#include "core/ui/theme.h"
#include "desktop_qr_screen_fixture.h"
#include "features/pairing/desktop_qr_status_banner.h"
#include "features/pairing/pairing_qr_image.h"
#include "features/pairing/pkce_pairing_service.h"
#include "kivo_app.h"
#include "screenshot_check.h"
#include "test_support.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QStackedWidget>
#include <QTextEdit>
#include <QToolButton>

using namespace kivo;
using namespace kivo::test;

class DesktopQrGeneratorScreenTest : public QObject {
  Q_OBJECT
private slots:
  void initTestCase() { ui::applyAppTheme(*qApp); }

  void opensWithACodeForAFreshChallenge() {
    ScreenFixture f;
    // The 300 ms delay keeps the create request in flight while the loading checks run, and
    // passing false to open() makes it return without waiting for the answer. With the default
    // wait, loading() would already be false at the first check.
    f.api.server.enqueue("POST", kCreatePath, createAnswer("qr_sess_1", 90, "st-9").withDelay(300));
    auto screen = f.open(manualTime(), false);
    // While the create request runs: a progress indicator, nothing to press but nothing to
    // regenerate either.
    QVERIFY(screen->state().loading());
    QVERIFY(shown(screen.get(), "desktop_qr_loading_indicator"));
    QCOMPARE(child<QTextEdit>(screen.get(), "desktop_qr_payload_text")->toPlainText(),
             QStringLiteral("Menunggu payload QR..."));
    QVERIFY(!child<QPushButton>(screen.get(), "btn_poll_qr_now")->isEnabled());
    QVERIFY(!child<QPushButton>(screen.get(), "btn_regenerate_qr_session")->isEnabled());
    QTRY_VERIFY(!screen->state().loading());

    const auto create = f.api.server.requestsTo("POST", kCreatePath).at(0);
    QVERIFY(!create.hasHeader("Authorization"));
    const Json body = create.json();
    // Comparing the dumped text instead of single fields also fixes the key order and fails on
    // extra fields. A code_verifier sent along with the challenge would show up here.
    QCOMPARE(
        QString::fromStdString(body.dump()),
        QStringLiteral("{\"code_challenge\":\"%1\",\"code_challenge_method\":\"S256\","
                       "\"desktop_device_name\":\"Kivo AI Desktop/Web\",\"platform\":\"macos\"}")
            .arg(f.createdChallenge(0)));

    // sid and st come from the create answer, cc from the challenge the screen sent. When the
    // answer has no state, the st part is missing altogether, as
    // regenerateAfterExpiryStartsOverWithANewPair expects.
    const QString uri =
        QStringLiteral("kivo://pair?sid=qr_sess_1&cc=%1&st=st-9").arg(f.createdChallenge(0));
    QCOMPARE(child<QTextEdit>(screen.get(), "desktop_qr_payload_text")->toPlainText(), uri);
    auto* image = child<PairingQrImage>(screen.get(), "desktop_qr_image");
    QVERIFY(image && image->isVisibleTo(screen.get()));
    QCOMPARE(image->text(), uri);
    QVERIFY(!image->isDimmed());
    QCOMPARE(child<QLabel>(screen.get(), "desktop_qr_countdown_text")->text(),
             QStringLiteral("Sisa Waktu: 90 detik"));
    // The one-hour intervals of manualTime() still start both timers, so they can be checked as
    // running although no tick arrives during the test.
    QVERIFY(screen->state().countdownRunning() && screen->state().pollTimerRunning());
    QVERIFY(child<QPushButton>(screen.get(), "btn_poll_qr_now")->isEnabled());
    QVERIFY(child<QPushButton>(screen.get(), "btn_regenerate_qr_session")->isEnabled());
    for (const char* banner : {"desktop_qr_claimed_banner", "desktop_qr_expired_banner",
                               "desktop_qr_consumed_banner", "desktop_qr_error_banner"}) {
      QVERIFY2(!shown(screen.get(), banner), banner);
    }
  }

  // A lifetime that is absent, zero or negative falls back to 120 seconds. A fraction is cut and
  // not rounded, so 45.9 starts at 45, not 46.
  void countdownStartsAtTheSessionLifetime_data() {
    QTest::addColumn<QString>("ttl");
    QTest::addColumn<int>("expected");
    // An empty text stands for a missing field: the test turns it into a null Json, and
    // createAnswer then leaves ttl_sec out of the body.
    QTest::newRow("absent") << QString() << 120;
    QTest::newRow("zero") << QStringLiteral("0") << 120;
    QTest::newRow("negative") << QStringLiteral("-5") << 120;
    QTest::newRow("fraction truncated") << QStringLiteral("45.9") << 45;
  }
  void countdownStartsAtTheSessionLifetime() {
    QFETCH(QString, ttl);
    QFETCH(int, expected);
    ScreenFixture f;
    // Parsing the row's text puts a real JSON number in the answer, so 45.9 arrives as a number
    // and not as a string. The canned expires_at is the same for the four rows, so the different
    // counts can only follow from ttl_sec.
    f.api.server.enqueue(
        "POST", kCreatePath,
        createAnswer("qr_ttl", ttl.isEmpty() ? Json(nullptr) : Json::parse(ttl.toStdString())));
    auto screen = f.open(manualTime());
    QVERIFY(screen);
    QCOMPARE(screen->state().secondsLeft(), expected);
    QCOMPARE(child<QLabel>(screen.get(), "desktop_qr_countdown_text")->text(),
             QStringLiteral("Sisa Waktu: %1 detik").arg(expected));
  }

  // A lifetime of 21 puts both sides of the colour limit within two ticks: 20 still has the normal
  // ink and 19 is red, so the limit is strictly below 20.
  void countdownTurnsRedBelowTwentyAndExpiresLocally() {
    ScreenFixture f;
    f.api.server.enqueue("POST", kCreatePath, createAnswer("qr_cd", 21));
    auto screen = f.open(manualTime());
    auto* countdown = child<QLabel>(screen.get(), "desktop_qr_countdown_text");
    auto& state = screen->state();
    QCOMPARE(ink(countdown), QColor::fromRgba(0xFF1E429F));  // 21
    state._onCountdownTick();
    QCOMPARE(countdown->text(), QStringLiteral("Sisa Waktu: 20 detik"));
    QCOMPARE(ink(countdown), QColor::fromRgba(0xFF1E429F));
    state._onCountdownTick();
    QCOMPARE(countdown->text(), QStringLiteral("Sisa Waktu: 19 detik"));
    QCOMPARE(ink(countdown), QColor::fromRgba(0xFFE02424));

    while (state.secondsLeft() > 1) state._onCountdownTick();
    // The loop took 18 ticks from 19 down to 1. The session must still be pending here, which pins
    // expiry to the tick that brings the count to 0 and not to an earlier one.
    QCOMPARE(state.status(), QrPairingStatus::pending);
    state._onCountdownTick();  // at 1 the next tick runs out, without asking the server
    QCOMPARE(state.status(), QrPairingStatus::expired);
    QCOMPARE(countdown->text(), QStringLiteral("Sisa Waktu: 0 detik"));
    QVERIFY(shown(screen.get(), "desktop_qr_expired_banner"));
    QCOMPARE(child<DesktopQrStatusBanner>(screen.get(), "desktop_qr_expired_banner")->body(),
             kExpiredBody);
    QVERIFY(!state.countdownRunning() && !state.pollTimerRunning());
    QVERIFY(child<PairingQrImage>(screen.get(), "desktop_qr_image")->isDimmed());
    QVERIFY(!child<QPushButton>(screen.get(), "btn_poll_qr_now")->isEnabled());
    // No poll answer was queued, and the zero count shows that the expired state came from the
    // countdown alone.
    QCOMPARE(f.api.server.countOf("POST", kPollPath), 0);
  }

  void pollOutcomes_data() {
    QTest::addColumn<ScriptedResponse>("answer");
    QTest::addColumn<QrPairingStatus>("status");
    QTest::addColumn<QString>("banner");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("timersRun");

    const QString none;
    QTest::newRow("still pending")
        << pollAnswer({{"status", "PENDING"}}) << QrPairingStatus::pending << none << none << true;
    QTest::newRow("unknown status keeps polling")
        << pollAnswer({{"status", "WAITING"}}) << QrPairingStatus::pending << none << none << true;
    QTest::newRow("2xx error QR_SESSION_EXPIRED, status CONSUMED")
        << pollAnswer({{"error", "QR_SESSION_EXPIRED"}, {"status", "CONSUMED"}})
        << QrPairingStatus::consumed << QStringLiteral("desktop_qr_consumed_banner") << none
        << false;
    QTest::newRow("2xx error object PAIRING_EXPIRED")
        << pollAnswer({{"error", {{"code", "PAIRING_EXPIRED"}}}}) << QrPairingStatus::expired
        << QStringLiteral("desktop_qr_expired_banner") << none << false;
    QTest::newRow("status EXPIRED")
        << pollAnswer({{"status", "expired"}}) << QrPairingStatus::expired
        << QStringLiteral("desktop_qr_expired_banner") << none << false;
    QTest::newRow("status CONSUMED")
        << pollAnswer({{"status", "CONSUMED"}}) << QrPairingStatus::consumed
        << QStringLiteral("desktop_qr_consumed_banner") << none << false;
    QTest::newRow("410 without details")
        << errorAnswer(410, "QR_SESSION_EXPIRED", "Sesi habis") << QrPairingStatus::expired
        << QStringLiteral("desktop_qr_expired_banner") << none << false;
    QTest::newRow("410 with session_status consumed")
        << errorAnswer(410, "PAIRING_EXPIRED", "Sesi habis", {{"session_status", " consumed "}})
        << QrPairingStatus::consumed << QStringLiteral("desktop_qr_consumed_banner") << none
        << false;
    QTest::newRow("2xx PKCE mismatch")
        << pollAnswer({{"error", "PKCE_VERIFY_FAILED"}}) << QrPairingStatus::pending
        << QStringLiteral("desktop_qr_error_banner")
        << QStringLiteral("Verifikasi PKCE S256 tidak cocok.") << false;
    QTest::newRow("403 secret mismatch keeps the server's message")
        << errorAnswer(403, "QR_SECRET_MISMATCH", "Rahasia pairing salah.")
        << QrPairingStatus::pending << QStringLiteral("desktop_qr_error_banner")
        << QStringLiteral("Rahasia pairing salah.") << false;
    // What the user reads of a failure is its explanation, never the transport's text.
    QTest::newRow("dropped connection")
        << ScriptedResponse::drop() << QrPairingStatus::pending
        << QStringLiteral("desktop_qr_error_banner")
        << QStringLiteral(
               "Terjadi kesalahan saat memeriksa status: Tidak dapat terhubung ke "
               "server. Periksa koneksi internet Anda lalu coba lagi.")
        << false;
    QTest::newRow("malformed answer")
        << pollAnswer({{"error", 5}}) << QrPairingStatus::pending
        << QStringLiteral("desktop_qr_error_banner")
        << QStringLiteral(
               "Terjadi kesalahan saat memeriksa status: Terjadi kesalahan yang tidak "
               "terduga pada sistem.")
        << false;
  }
  void pollOutcomes() {
    QFETCH(ScriptedResponse, answer);
    QFETCH(QrPairingStatus, status);
    QFETCH(QString, banner);
    QFETCH(QString, message);
    QFETCH(bool, timersRun);
    ScreenFixture f;
    f.api.server.enqueue("POST", kCreatePath, createAnswer("qr_poll", 100));
    // Qt sends a POST again once when its connection drops unanswered: drop that one too.
    if (answer.dropConnection) {
      f.api.server.always("POST", kPollPath, answer);
    } else {
      f.api.server.enqueue("POST", kPollPath, answer);
    }
    auto screen = f.open(manualTime());
    auto& state = screen->state();
    (void)state._pollStatus();
    QTRY_VERIFY(!state.polling());

    QCOMPARE(state.status(), status);
    for (const char* name : {"desktop_qr_claimed_banner", "desktop_qr_expired_banner",
                             "desktop_qr_consumed_banner", "desktop_qr_error_banner"}) {
      QCOMPARE(shown(screen.get(), name), banner == QLatin1String(name));
    }
    if (!message.isEmpty()) {
      const QString shownMessage =
          child<DesktopQrStatusBanner>(screen.get(), "desktop_qr_error_banner")->body();
      QVERIFY2(shownMessage.startsWith(message), qPrintable(shownMessage));
      QVERIFY(shownMessage.size() > message.size() || !message.endsWith(QLatin1String(": ")));
    }
    QCOMPARE(state.countdownRunning(), timersRun);
    QCOMPARE(state.pollTimerRunning(), timersRun);
    QCOMPARE(state.secondsLeft(), status == QrPairingStatus::pending ? 100 : 0);
    // The manual check stays possible exactly while the session is pending.
    QCOMPARE(child<QPushButton>(screen.get(), "btn_poll_qr_now")->isEnabled(),
             status == QrPairingStatus::pending);
    QVERIFY(child<QPushButton>(screen.get(), "btn_regenerate_qr_session")->isEnabled());
    QCOMPARE(child<PairingQrImage>(screen.get(), "desktop_qr_image")->isDimmed(),
             status != QrPairingStatus::pending);
  }

  // The completes column says whether the answer carried tokens. Only then are credentials stored
  // and the opener called, while the claimed status and its banner appear in the four rows alike.
  void claimedSession_data() {
    QTest::addColumn<ScriptedResponse>("answer");
    QTest::addColumn<QString>("bannerText");
    QTest::addColumn<QString>("activeWorkspace");
    QTest::addColumn<bool>("completes");

    // In the flat form the session fields sit beside the status instead of under auth_session. The
    // padded lower-case value also checks that approved, once trimmed, counts as claimed.
    Json flat = authSession("ws_team");
    flat["status"] = " approved ";
    QTest::newRow("flat APPROVED answer")
        << pollAnswer(flat) << QStringLiteral("Sesi desktop telah aktif untuk workspace ws_team.")
        << QStringLiteral("ws_team") << true;
    QTest::newRow("nested auth_session")
        << pollAnswer({{"status", "CLAIMED"}, {"auth_session", authSession("ws_sales")}})
        << QStringLiteral("Sesi desktop telah aktif untuk workspace ws_sales.")
        << QStringLiteral("ws_sales") << true;
    // Without a workspace_id the banner ends in an empty name before the full stop, and the active
    // workspace stays at ws_personal instead of being cleared.
    QTest::newRow("session without workspace keeps the active one")
        << pollAnswer({{"status", "CLAIMED"}, {"auth_session", authSession(nullptr)}})
        << QStringLiteral("Sesi desktop telah aktif untuk workspace .")
        << QStringLiteral("ws_personal") << true;
    // A claim without tokens still ends the pairing on screen, but there is nothing to store or
    // hand over. The banner then uses the word "aktif" in place of a workspace name.
    QTest::newRow("claimed without tokens")
        << pollAnswer({{"status", "CLAIMED"}})
        << QStringLiteral("Sesi desktop telah aktif untuk workspace aktif.")
        << QStringLiteral("ws_personal") << false;
  }
  void claimedSession() {
    QFETCH(ScriptedResponse, answer);
    QFETCH(QString, bannerText);
    QFETCH(QString, activeWorkspace);
    QFETCH(bool, completes);
    ScreenFixture f;
    f.api.server.enqueue("POST", kCreatePath, createAnswer("qr_claim", 100));
    f.api.server.enqueue("POST", kPollPath, answer);
    auto screen = f.open(f.withCallback(manualTime()));
    auto& state = screen->state();

    // What the token storage held at the moment the screen first learnt of the claim.
    std::optional<std::optional<AuthCredentials>> storedWhenClaimed;
    // The outer optional tells whether a claim was seen, the inner one what the storage held then.
    // Filling it only once keeps the first moment, which is the point of the test: tokens must be
    // stored before the screen announces the claim, or a listener reacting to it would find no
    // session.
    QObject::connect(&state, &DesktopQrGeneratorScreenState::changed, screen.get(), [&] {
      if (state.status() == QrPairingStatus::claimed && !storedWhenClaimed) {
        storedWhenClaimed = kivo::test::waitFor(f.api.tokens->read());
      }
    });
    press(screen.get(), "btn_poll_qr_now");
    QTRY_COMPARE(state.status(), QrPairingStatus::claimed);
    // Waiting for the poll to end as well gives the rest of its work time to finish before the
    // workspace, the callback and the buttons are checked.
    QTRY_VERIFY(!state.polling());

    const auto poll = f.api.server.requestsTo("POST", kPollPath).at(0);
    QVERIFY(!poll.hasHeader("Authorization"));
    QCOMPARE(QString::fromStdString(poll.json()["session_id"]), QStringLiteral("qr_claim"));
    // The poll proves the verifier behind the challenge the code showed.
    const QString verifier = f.polledVerifier(0);
    // Hashing the verifier from the poll must give the challenge from the create request. A
    // verifier taken from another pair would fail here even if the poll itself were answered.
    QCOMPARE(PkcePairingService{}.computeCodeChallenge(verifier), f.createdChallenge(0));

    // An empty outer optional would mean that changed was not emitted while the status was
    // claimed, so this has to hold before the stored value is looked at.
    QVERIFY(storedWhenClaimed.has_value());
    if (completes) {
      QVERIFY(storedWhenClaimed->has_value());
      QCOMPARE((*storedWhenClaimed)->accessToken, QStringLiteral("at-paired"));
      QCOMPARE((*storedWhenClaimed)->refreshToken, QStringLiteral("rt-paired"));
    } else {
      QVERIFY(!storedWhenClaimed->has_value());
    }
    QVERIFY(shown(screen.get(), "desktop_qr_claimed_banner"));
    auto* banner = child<DesktopQrStatusBanner>(screen.get(), "desktop_qr_claimed_banner");
    QCOMPARE(banner->heading(), QStringLiteral("Perangkat Berhasil Terhubung!"));
    QCOMPARE(banner->body(), bannerText);
    QCOMPARE(f.activeWorkspace(), std::optional<QString>(activeWorkspace));
    QCOMPARE(f.completions.size(), completes ? 1 : 0);
    if (completes) QCOMPARE(f.completions.at(0).accessToken, QStringLiteral("at-paired"));
    QVERIFY(!state.countdownRunning() && !state.pollTimerRunning());
    QVERIFY(!child<QPushButton>(screen.get(), "btn_poll_qr_now")->isEnabled());
    QVERIFY(child<PairingQrImage>(screen.get(), "desktop_qr_image")->isDimmed());
    // Only the challenge is ever on screen; the verifier never is.
    for (const QString& text : visibleTexts(screen.get())) {
      QVERIFY2(!text.contains(verifier), qPrintable(text));
    }
  }

  // "Putuskan perangkat" is offered once a session is stored (after the claim here), asks
  // first, and only the confirmed choice forgets the session and tells the opener; the used-up
  // code is replaced by a fresh one to pair again.
  void unpairAsksThenForgetsTheSession() {
    ScreenFixture f;
    // Two create answers are needed: qr_first is used when the screen opens, qr_again by the new
    // code that follows the confirmed unpairing.
    f.api.server.enqueue("POST", kCreatePath, createAnswer("qr_first", 100));
    f.api.server.enqueue("POST", kCreatePath, createAnswer("qr_again", 100));
    f.api.server.enqueue(
        "POST", kPollPath,
        pollAnswer({{"status", "CLAIMED"}, {"auth_session", authSession("ws_a")}}));
    int signedOut = 0;
    DesktopQrGeneratorConfig config = f.withCallback(manualTime());
    config.onSignedOut = [&signedOut] { ++signedOut; };
    auto screen = f.open(config);
    QVERIFY(screen);
    auto& state = screen->state();
    QVERIFY(!shown(screen.get(), "desktop_qr_session_card"));

    press(screen.get(), "btn_poll_qr_now");
    QTRY_COMPARE(state.status(), QrPairingStatus::claimed);
    QTRY_VERIFY(shown(screen.get(), "desktop_qr_session_card"));
    // The fixture's storage lives in memory: the screen says the session ends with the app.
    QVERIFY(shown(screen.get(), "desktop_qr_session_memory_only"));

    // Pressing the button and looking the box up again is done for both rounds, as a pointer from
    // the cancelled round must not be reused. A box that is missing or hidden gives nullptr, which
    // the QVERIFY after the call catches.
    const auto confirmation = [&] {
      press(screen.get(), "btn_unpair_device");
      auto* box = screen->findChild<QMessageBox*>(QStringLiteral("dialog_confirm_unpair"));
      return box && box->isVisible() ? box : nullptr;
    };
    QMessageBox* box = confirmation();
    QVERIFY(box);
    QCOMPARE(box->text(), QStringLiteral("Putuskan perangkat ini?"));
    // Cancel is the default button, so pressing Enter by reflex does not end the session.
    QCOMPARE(box->defaultButton()->objectName(), QStringLiteral("btn_cancel_unpair"));
    KIVO_VERIFY_SCREENSHOT(*box, "pairing_confirm_unpair",
                           {"btn_confirm_unpair", "btn_cancel_unpair"});
    box->findChild<QPushButton*>(QStringLiteral("btn_cancel_unpair"))->click();
    // Something that must not happen cannot be waited for with QTRY, so the event loop gets 50 ms
    // in which a wrong sign-out would show up in the storage or the counter.
    QTest::qWait(50);
    QVERIFY(f.api.stored().has_value());
    QCOMPARE(signedOut, 0);

    box = confirmation();
    QVERIFY(box);
    box->findChild<QPushButton*>(QStringLiteral("btn_confirm_unpair"))->click();
    // Forgetting the session, calling onSignedOut, hiding the card and creating the new code
    // happen asynchronously, so these steps are awaited one by one.
    QTRY_VERIFY(!f.api.stored().has_value());
    QTRY_COMPARE(signedOut, 1);
    QTRY_VERIFY(!shown(screen.get(), "desktop_qr_session_card"));
    // There may be no session while the new code is still being requested. The empty text stands
    // in for it, so a retry does not dereference an empty value.
    QTRY_COMPARE(state.currentSession() ? state.currentSession()->sessionId : QString(),
                 QStringLiteral("qr_again"));
    QCOMPARE(state.status(), QrPairingStatus::pending);
    QVERIFY(!shown(screen.get(), "desktop_qr_claimed_banner"));
  }

  // A session stored before the screen opened (an earlier start) is offered for sign-out too.
  void storedSessionIsOfferedForSignOutOnOpen() {
    ScreenFixture f;
    f.api.signIn();
    f.api.server.enqueue("POST", kCreatePath, createAnswer("qr_1", 100));
    auto screen = f.open(manualTime());
    QVERIFY(screen);
    // The stored session may become known only after the create answer that open() waits for, so
    // the card gets its own wait.
    QTRY_VERIFY(shown(screen.get(), "desktop_qr_session_card"));
    QVERIFY(child<QPushButton>(screen.get(), "btn_unpair_device")->isEnabled());
  }

  void pollIsSingleFlightAndErrorsLeaveTheManualCheck() {
    ScreenFixture f;
    f.api.server.enqueue("POST", kCreatePath, createAnswer("qr_single", 100));
    // The malformed answer comes first to bring the screen into its error state with the timers
    // stopped. The second answer is slow, which leaves 300 ms to try further polls while one is in
    // flight.
    f.api.server.enqueue("POST", kPollPath, pollAnswer({{"error", 5}}));
    f.api.server.enqueue("POST", kPollPath, pollAnswer({{"status", "PENDING"}}).withDelay(300));
    auto screen = f.open(manualTime());
    auto& state = screen->state();

    press(screen.get(), "btn_poll_qr_now");
    QTRY_VERIFY(shown(screen.get(), "desktop_qr_error_banner"));
    QTRY_VERIFY(!state.polling());
    QCOMPARE(state.status(), QrPairingStatus::pending);
    QVERIFY(!state.pollTimerRunning() && !state.countdownRunning());
    QCOMPARE(f.api.server.countOf("POST", kPollPath), 1);

    // While the slow answer is on its way, further presses and ticks do nothing.
    press(screen.get(), "btn_poll_qr_now");
    QVERIFY(state.polling());
    (void)state._pollStatus();
    // The click is sent directly because press() insists on an enabled button. Here the click has
    // to be harmless whether or not the button is disabled during a poll.
    QTest::mouseClick(child<QPushButton>(screen.get(), "btn_poll_qr_now"), Qt::LeftButton);
    QTRY_VERIFY(!state.polling());
    // The two requests are the malformed one and the slow one. A direct call or click that got
    // through would have made the count 3 or more.
    QCOMPARE(f.api.server.countOf("POST", kPollPath), 2);
    // A pending answer does not clear the last error; the next press polls once more.
    QVERIFY(shown(screen.get(), "desktop_qr_error_banner"));
    f.api.server.enqueue("POST", kPollPath, pollAnswer({{"status", "PENDING"}}));
    press(screen.get(), "btn_poll_qr_now");
    QTRY_VERIFY(!state.polling());
    QCOMPARE(f.api.server.countOf("POST", kPollPath), 3);
  }

  // The other tests tick by hand or slow the timers down, so this one checks that short real
  // intervals do not pile up requests when the server answers more slowly than the poll timer
  // ticks.
  void realTimersPollOneAtATime() {
    ScreenFixture f;
    f.api.server.enqueue("POST", kCreatePath, createAnswer("qr_timer", 100));
    f.api.server.always("POST", kPollPath, pollAnswer({{"status", "PENDING"}}).withDelay(150));
    DesktopQrGeneratorConfig config;
    config.pollInterval = std::chrono::milliseconds(10);
    config.countdownInterval = std::chrono::milliseconds(100);
    auto screen = f.open(config);
    QElapsedTimer clock;
    clock.start();
    // Falling from 100 to 95 takes five countdown ticks of 100 ms, about half a second, so several
    // polls of 150 ms fit in before the count is read.
    QTRY_VERIFY_WITH_TIMEOUT(screen->state().secondsLeft() <= 95, 5000);
    const qint64 elapsed = clock.elapsed();
    const int polls = f.api.server.countOf("POST", kPollPath);
    // Ticks every 10 ms, but each poll waits 150 ms for its answer first.
    QVERIFY2(polls >= 2, qPrintable(QString::number(polls)));
    // With 500 ms elapsed the limit is 500 / 150 + 2 = 5 polls, as the division drops the
    // fraction. Polling on each 10 ms tick would give about 50. The extra 2 covers polls at either
    // end of the measured time.
    QVERIFY2(polls <= elapsed / 150 + 2,
             qPrintable(QStringLiteral("%1 polls in %2 ms").arg(polls).arg(elapsed)));
  }

  void regenerateAfterExpiryStartsOverWithANewPair() {
    ScreenFixture f;
    // A lifetime of one second lets a single tick expire the session.
    f.api.server.enqueue("POST", kCreatePath, createAnswer("qr_old", 1));
    auto screen = f.open(manualTime());
    auto& state = screen->state();
    state._onCountdownTick();
    QCOMPARE(state.status(), QrPairingStatus::expired);
    const QString oldUri = *state.pairingUri();

    // The delay holds the screen in its loading state long enough to check that the old result is
    // gone before the new answer arrives.
    f.api.server.enqueue("POST", kCreatePath, createAnswer("qr_new", 60).withDelay(300));
    press(screen.get(), "btn_regenerate_qr_session");
    QVERIFY(shown(screen.get(), "desktop_qr_loading_indicator"));
    QVERIFY(!shown(screen.get(), "desktop_qr_expired_banner"));
    QCOMPARE(state.status(), QrPairingStatus::pending);
    // Until the new answer brings its own lifetime, the count shows the default of 120. It then
    // changes to the 60 seconds of qr_new.
    QCOMPARE(child<QLabel>(screen.get(), "desktop_qr_countdown_text")->text(),
             QStringLiteral("Sisa Waktu: 120 detik"));
    QVERIFY(!child<QPushButton>(screen.get(), "btn_regenerate_qr_session")->isEnabled());
    QVERIFY(!child<QPushButton>(screen.get(), "btn_poll_qr_now")->isEnabled());

    QTRY_VERIFY(!state.loading());
    QVERIFY(shown(screen.get(), "desktop_qr_image"));
    QCOMPARE(state.secondsLeft(), 60);
    QVERIFY(state.countdownRunning() && state.pollTimerRunning());
    QVERIFY(!child<PairingQrImage>(screen.get(), "desktop_qr_image")->isDimmed());
    QVERIFY(f.createdChallenge(1) != f.createdChallenge(0));
    QCOMPARE(*state.pairingUri(),
             QStringLiteral("kivo://pair?sid=qr_new&cc=") + f.createdChallenge(1));
    QVERIFY(*state.pairingUri() != oldUri);

    f.api.server.enqueue("POST", kPollPath, pollAnswer({{"status", "PENDING"}}));
    press(screen.get(), "btn_poll_qr_now");
    QTRY_COMPARE(f.api.server.countOf("POST", kPollPath), 1);
    // The poll must use the verifier made for the second challenge. Keeping the first one would
    // leave the new code on screen impossible to claim.
    QCOMPARE(PkcePairingService{}.computeCodeChallenge(f.polledVerifier(0)), f.createdChallenge(1));
  }

  void createFailures_data() {
    QTest::addColumn<ScriptedResponse>("answer");
    QTest::addColumn<QString>("message");
    QTest::newRow("API error shows the server's message")
        << errorAnswer(503, "SERVICE_UNAVAILABLE", "Server sedang sibuk.")
        << QStringLiteral("Server sedang sibuk.");
    QTest::newRow("dropped connection")
        << ScriptedResponse::drop()
        << QStringLiteral(
               "Gagal membuat sesi pairing QR: Tidak dapat terhubung ke server. "
               "Periksa koneksi internet Anda lalu coba lagi.");
    QTest::newRow("answer without expires_at")
        << pollAnswer({{"session_id", "qr_x"}})
        << QStringLiteral(
               "Gagal membuat sesi pairing QR: Terjadi kesalahan yang tidak terduga pada sistem.");
  }
  void createFailures() {
    QFETCH(ScriptedResponse, answer);
    QFETCH(QString, message);
    ScreenFixture f;
    if (answer.dropConnection) {
      f.api.server.always("POST", kCreatePath, answer);
    } else {
      f.api.server.enqueue("POST", kCreatePath, answer);
    }
    auto screen = f.open(manualTime());
    QVERIFY(screen);
    QVERIFY(shown(screen.get(), "desktop_qr_error_banner"));
    const QString shownMessage =
        child<DesktopQrStatusBanner>(screen.get(), "desktop_qr_error_banner")->body();
    QVERIFY2(shownMessage.startsWith(message), qPrintable(shownMessage));
    QVERIFY(shown(screen.get(), "desktop_qr_no_code_text"));
    QCOMPARE(child<QLabel>(screen.get(), "desktop_qr_no_code_text")->text(),
             QStringLiteral("Kode QR belum dibuat."));
    QCOMPARE(child<QTextEdit>(screen.get(), "desktop_qr_payload_text")->toPlainText(),
             QStringLiteral("Menunggu payload QR..."));
    QVERIFY(!screen->state().countdownRunning() && !screen->state().pollTimerRunning());
    QVERIFY(!child<QPushButton>(screen.get(), "btn_poll_qr_now")->isEnabled());
    QVERIFY(child<QPushButton>(screen.get(), "btn_regenerate_qr_session")->isEnabled());
  }

  // The error banner names the failure and offers what helps: the same step again when
  // trying again may pass, a new code when this one cannot pair, nothing otherwise.
  void errorBannerOffersWhatHelps_data() {
    QTest::addColumn<bool>("failCreate");
    QTest::addColumn<ScriptedResponse>("answer");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("repeatedPath");
    QTest::newRow("create: server busy")
        << true << errorAnswer(503, "SERVICE_UNAVAILABLE", "Server sedang sibuk.")
        << QStringLiteral("Terjadi Kesalahan Sistem") << QStringLiteral("Coba Lagi") << kCreatePath;
    QTest::newRow("create: malformed answer")
        << true << pollAnswer({{"session_id", "qr_x"}})
        << QStringLiteral("Terjadi Kesalahan Sistem") << QString() << QString();
    QTest::newRow("poll: no connection")
        << false << ScriptedResponse::drop() << QStringLiteral("Tidak Dapat Terhubung ke Server")
        << QStringLiteral("Coba Lagi") << kPollPath;
    QTest::newRow("poll: PKCE mismatch") << false << pollAnswer({{"error", "PKCE_VERIFY_FAILED"}})
                                         << QStringLiteral("Verifikasi PKCE QR Gagal")
                                         << QStringLiteral("Buat Ulang QR") << kCreatePath;
  }
  void errorBannerOffersWhatHelps() {
    QFETCH(bool, failCreate);
    QFETCH(ScriptedResponse, answer);
    QFETCH(QString, title);
    QFETCH(QString, action);
    QFETCH(QString, repeatedPath);
    ScreenFixture f;
    const QString failingPath = failCreate ? kCreatePath : kPollPath;
    if (answer.dropConnection) {
      f.api.server.always("POST", failingPath, answer);
    } else {
      f.api.server.enqueue("POST", failingPath, answer);
    }
    if (!failCreate) f.api.server.enqueue("POST", kCreatePath, createAnswer("qr_fail", 100));
    auto screen = f.open(manualTime());
    if (!failCreate) {
      (void)screen->state()._pollStatus();
      QTRY_VERIFY(!screen->state().polling());
    }
    auto* banner = child<DesktopQrStatusBanner>(screen.get(), "desktop_qr_error_banner");
    QTRY_VERIFY(banner->isVisible());
    QCOMPARE(banner->heading(), title);
    KIVO_VERIFY_SCREENSHOT(*screen,
                           QStringLiteral("pairing_error_%1")
                               .arg(QTest::currentDataTag())
                               .replace(QRegularExpression("[^a-z]+"), "_"),
                           {"desktop_qr_error_banner"});
    auto* button = child<QPushButton>(screen.get(), "desktop_qr_error_banner_action");
    QCOMPARE(button->isVisible(), !action.isEmpty());
    if (action.isEmpty()) return;
    QCOMPARE(button->text(), action);
    QVERIFY(button->isEnabled());
    if (!answer.dropConnection) {
      f.api.server.enqueue("POST", kCreatePath, createAnswer("qr_again", 100));
      f.api.server.enqueue("POST", kPollPath, pollAnswer({{"status", "PENDING"}}));
    }
    const int before = f.api.server.countOf("POST", repeatedPath);
    QTest::mouseClick(button, Qt::LeftButton);
    QTRY_COMPARE(f.api.server.countOf("POST", repeatedPath), before + 1);
  }

  // Regenerating makes a new verifier before the server has agreed to a new session. If that
  // request fails, the old code is still the one on screen, so the old verifier has to stay with
  // it.
  void failedRegenerateKeepsTheCodeOnScreenWithItsOwnVerifier() {
    ScreenFixture f;
    f.api.server.enqueue("POST", kCreatePath, createAnswer("qr_keep", 100));
    f.api.server.enqueue("POST", kCreatePath, errorAnswer(500, "INTERNAL", "Gagal di server."));
    auto screen = f.open(manualTime());
    const QString uri = *screen->state().pairingUri();
    press(screen.get(), "btn_regenerate_qr_session");
    QTRY_VERIFY(!screen->state().loading());
    QVERIFY(shown(screen.get(), "desktop_qr_error_banner"));
    QVERIFY(shown(screen.get(), "desktop_qr_image"));
    QCOMPARE(*screen->state().pairingUri(), uri);

    f.api.server.enqueue("POST", kPollPath, pollAnswer({{"status", "PENDING"}}));
    press(screen.get(), "btn_poll_qr_now");
    QTRY_COMPARE(f.api.server.countOf("POST", kPollPath), 1);
    // Index 0 is the challenge of the kept code. The failed attempt sent its own at index 1, and a
    // poll proving that one would not match the code on screen.
    QCOMPARE(PkcePairingService{}.computeCodeChallenge(f.polledVerifier(0)), f.createdChallenge(0));
  }

  void leavingTheScreenStopsTimersAndIgnoresLateAnswers() {
    ScreenFixture f;
    f.api.server.enqueue("POST", kCreatePath, createAnswer("qr_leave", 100));
    f.api.server.enqueue(
        "POST", kPollPath,
        pollAnswer({{"status", "CLAIMED"}, {"auth_session", authSession("ws_late")}})
            .withDelay(200));
    // Further polls would get this pending answer and be counted, so a timer that outlives the
    // screen shows up as a count above 1.
    f.api.server.always("POST", kPollPath, pollAnswer({{"status", "PENDING"}}));
    DesktopQrGeneratorConfig config = f.withCallback(manualTime());
    config.pollInterval = std::chrono::milliseconds(20);
    auto screen = f.open(config);
    // The server has the poll now, but its answer is still 200 ms away, so the screen is destroyed
    // with a request in flight.
    QTRY_COMPARE(f.api.server.countOf("POST", kPollPath), 1);
    screen.reset();
    // Waiting 400 ms covers the 200 ms delay and leaves room for many 20 ms ticks, had the poll
    // timer survived.
    QTest::qWait(400);
    // The claimed answer still stores its tokens (the client does that), but the screen is
    // gone: no workspace switch, no callback, and no more polls.
    QCOMPARE(f.api.server.countOf("POST", kPollPath), 1);
    QVERIFY(f.completions.isEmpty());
    QCOMPARE(f.activeWorkspace(), std::optional<QString>(QStringLiteral("ws_personal")));
    QCOMPARE(f.api.stored()->accessToken, QStringLiteral("at-paired"));
  }

  void namedRouteOpensTheScreenWithoutCallback() {
    ScreenFixture f;
    f.api.server.enqueue("POST", kCreatePath, createAnswer("qr_route", 100));
    BinaryMessenger messenger;
    // The pointer is taken before the registry moves into the app. Afterwards f.registry is null,
    // so open() and activeWorkspace() of the fixture must not be called in this test.
    ServiceRegistry* registry = f.registry.get();
    // root is declared after the fixture and the messenger and is therefore destroyed before them.
    // The registry it now owns refers to the fixture's API client without owning it, so the client
    // has to live longer.
    ZiveRaBootstrapApp root(std::move(f.registry), &messenger);
    root.resize(800, 900);
    root.show();
    QVERIFY(root.pushNamed(QStringLiteral("/pairing/qr")));
    auto* screen = qobject_cast<DesktopQrGeneratorScreen*>(root.currentPage());
    QVERIFY(screen);
    QCOMPARE(screen->property("kivo_route").toString(), QStringLiteral("/pairing/qr"));
    // The route passes no test configuration, so the screen runs with its normal pace: a poll
    // every 2 seconds and a countdown tick every second.
    QCOMPARE(screen->state().config().pollInterval, std::chrono::milliseconds(2000));
    QCOMPARE(screen->state().config().countdownInterval, std::chrono::milliseconds(1000));
    QVERIFY(!screen->state().config().onCompleted);
    // The page was opened by the app and not by open(), so the test waits for the code itself.
    // Before that there is no session to poll.
    QTRY_VERIFY(screen->state().pairingUri().has_value());

    f.api.server.enqueue(
        "POST", kPollPath,
        pollAnswer({{"status", "CLAIMED"}, {"auth_session", authSession("ws_r")}}));
    press(screen, "btn_poll_qr_now");
    QTRY_COMPARE(screen->state().status(), QrPairingStatus::claimed);
    QCOMPARE(registry->state(activeWorkspaceIdProvider).get(),
             std::optional<QString>(QStringLiteral("ws_r")));

    // The guarded pointer turns null when the page is deleted, which shows that going back
    // destroys the screen and does not merely hide it. The raw screen pointer must not be used
    // after that.
    QPointer<QWidget> page(screen);
    QTest::mouseClick(child<QToolButton>(screen, "desktop_qr_back_button"), Qt::LeftButton);
    QTRY_VERIFY(!page);
    QCOMPARE(root.currentPage(), root.homeArea());
  }

  // The screen pending and claimed, as pictures: not blank, showing the code and its countdown,
  // then the claimed banner. Saved for review when KIVO_SCREENSHOT_DIR names a folder
  // (scripts/screenshots; run under xvfb-run for real fonts).
  void screenshots() {
    ScreenFixture f;
    f.api.server.enqueue("POST", kCreatePath, createAnswer("qr_01HZX8K3M9", 120, "st_demo"));
    auto screen = f.open(manualTime());
    screen->resize(720, 1000);
    // 23 ticks from 120 leave 97 on the countdown, so the picture shows a count that has visibly
    // moved and is still above the red range.
    for (int i = 0; i < 23; ++i) screen->state()._onCountdownTick();
    QTest::qWait(100);
    KIVO_VERIFY_SCREENSHOT(
        *screen, "pairing_pending",
        {"desktop_qr_title", "desktop_qr_image_frame", "desktop_qr_countdown_text",
         "desktop_qr_payload_text", "btn_poll_qr_now"});

    f.api.server.enqueue(
        "POST", kPollPath,
        pollAnswer({{"status", "CLAIMED"}, {"auth_session", authSession("ws_team")}}));
    press(screen.get(), "btn_poll_qr_now");
    QTRY_COMPARE(screen->state().status(), QrPairingStatus::claimed);
    QTest::qWait(100);
    KIVO_VERIFY_SCREENSHOT(*screen, "pairing_claimed",
                           {"desktop_qr_title", "desktop_qr_claimed_banner"});
  }
};

// A Q_OBJECT class defined in a .cpp file needs its moc output included after the class. Without
// the include below, the test's meta-object code would be missing and the program would not link.
KIVO_TEST_MAIN_GUI(DesktopQrGeneratorScreenTest)
#include "desktop_qr_generator_screen_test.moc"
