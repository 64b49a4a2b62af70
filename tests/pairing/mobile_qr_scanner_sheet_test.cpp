// The phone-side pairing sheet, driven by object name against a scripted server.
#include "features/pairing/mobile_qr_scanner_sheet.h"
#include "core/auth/token_storage.h"
#include "core/network/network_providers.h"
#include "core/providers/core_providers.h"
#include "core/providers/service_registry.h"
#include "core/ui/bottom_sheet.h"
#include "features/pairing/mobile_qr_scanner_sheet_state.h"
#include "scripted_http_server.h"
#include "test_support.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>

using namespace kivo;
using kivo::test::ScriptedHttpServer;
using kivo::test::ScriptedResponse;
using Json = nlohmann::ordered_json;

// QTest::addColumn and QFETCH carry values through QVariant, so ScriptedResponse must be a known
// metatype before the data tables below can use it as a column type. The macro has to stand at
// global scope, outside the anonymous namespace.
Q_DECLARE_METATYPE(kivo::test::ScriptedResponse)

namespace {

// 43 base64url characters, the length the parser demands. Every valid URI in these tests carries
// this challenge, and the sheet shows it cut to its first 20 characters, as rowsWithoutDesktop()
// expects.
const QString kCc = QStringLiteral("E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
const QString kWorkspace = QStringLiteral("ws_team");
// Compared as a whole, so a change of wording on the sheet has to be repeated here.
// staleLookupIgnored() also searches for this text to prove that a late expiry was dropped.
const QString kConsumed = QStringLiteral(
    "Sesi QR sudah pernah digunakan (consumed). Buat kode QR baru untuk menghubungkan perangkat "
    "lain.");
const QString kExpired =
    QStringLiteral("Sesi QR telah kedaluwarsa (expired). Batas waktu 120 detik telah habis.");

QString uriFor(const QString& sid) {
  return QStringLiteral("kivo://pair?sid=%1&cc=%2").arg(sid, kCc);
}
QString infoPath(const QString& sid) {
  return QStringLiteral("/v1/pairing/session/") + sid;
}

ScriptedResponse infoAnswer(const QString& sid, const char* device) {
  // The platform is fixed to "linux", so a lookup answered with device "Laptop" has to appear as
  // "Perangkat Desktop: Laptop (linux)".
  Json body = {{"session_id", sid.toStdString()},
               {"desktop_device_name", device},
               {"platform", "linux"},
               {"status", "PENDING"},
               {"expires_at", "2030-01-01T00:00:00Z"}};
  return ScriptedResponse::json(200, body);
}

ScriptedResponse errorAnswer(int status, const char* code, const Json& details) {
  Json error = {{"code", code}, {"message", "server says no"}, {"request_id", "req_1"}};
  // Passing nullptr makes a null Json, and the "details" key is then left out altogether instead
  // of being sent as null.
  if (!details.is_null()) error["details"] = details;
  return ScriptedResponse::json(status, Json{{"error", error}});
}

// Lets loopback answers that the test expects to change nothing arrive and be handled.
void settle(int ms = 300) {
  // qWait() keeps the event loop running while it waits. A plain sleep would leave the answers
  // unread, and the checks that follow would prove nothing.
  QTest::qWait(ms);
}

// A signed-in phone with the sheet open over a host window.
struct SheetFixture {
  // Members are destroyed in reverse order, so the host window goes first, while the registry and
  // the scripted server still exist.
  ScriptedHttpServer server;
  ServiceRegistry registry;
  QWidget host;
  // QPointer turns null when its widget is deleted. closingReleasesTheSheet() depends on that to
  // see that the sheet is really gone.
  QPointer<ui::BottomSheet> bottomSheet;
  QPointer<MobileQrScannerSheet> sheet;

  SheetFixture() {
    // The order of these steps matters: the server listens before its base URL is read, and both
    // the URL override and the stored tokens are in place before the sheet is opened from this
    // registry.
    if (!server.listen()) qFatal("scripted server could not listen");
    registry.overrideValue(apiBaseUrlProvider, std::make_shared<const QString>(server.baseUrl()));
    // Waits for the write to finish, so the first claim already finds the access token. The claim
    // test expects it back as "Bearer at-phone".
    kivo::test::waitFor(
        registry.read(tokenStorageProvider)
            ->write({QStringLiteral("at-phone"), QStringLiteral("rt-phone"), kWorkspace}));
    host.resize(480, 900);
    host.show();
    bottomSheet = showMobileQrScannerSheet(registry, kWorkspace, &host);
    // The cast gives null when the sheet's content is of another type;
    // opensAsFullHeightSheetWithWarning() checks both pointers.
    sheet = qobject_cast<MobileQrScannerSheet*>(bottomSheet->content());
  }

  template <class W>
  W* find(const char* name) const {
    // Searches the whole widget tree by object name and type, so the layout may change freely but
    // a renamed widget stops the run. qFatal is used because QVERIFY expands to a bare return,
    // which a function with a result cannot contain.
    W* w = sheet->findChild<W*>(QString::fromLatin1(name));
    if (!w) qFatal("no %s", name);
    return w;
  }
  QLineEdit* input() const { return find<QLineEdit>("mobile_qr_payload_input"); }
  QPushButton* parseButton() const { return find<QPushButton>("btn_parse_qr_payload"); }
  QCheckBox* confirmBox() const { return find<QCheckBox>("checkbox_confirm_qr_claim"); }
  QPushButton* claimButton() const { return find<QPushButton>("btn_confirm_qr_claim"); }
  QWidget* successBanner() const { return find<QWidget>("mobile_qr_claim_success_banner"); }

  // Parsing happens within the click, so a format error can be read as soon as this returns. The
  // session lookup it starts is answered later, and tests have to poll for its result.
  void check(const QString& text) {
    input()->setText(text);
    parseButton()->click();
  }

  // The error card's text, or none while it is hidden.
  std::optional<QString> error() const {
    // isVisible() is true only if every ancestor is shown too, which is why the constructor shows
    // the host window.
    if (!find<QWidget>("mobile_qr_error_card")->isVisible()) return std::nullopt;
    return find<QLabel>("mobile_qr_error_text")->text();
  }

  // The verification rows as "label: value", empty while the rows are hidden.
  QStringList rows() const {
    // The rows are collected into one list, so comparing it checks the labels, the values, the
    // number of rows and their order together.
    QStringList out;
    if (!find<QWidget>("qr_verification_rows")->isVisible()) return out;
    for (QWidget* row : sheet->findChildren<QWidget*>(QStringLiteral("qr_verification_row"))) {
      out << row->findChild<QLabel*>(QStringLiteral("qr_verification_label"))->text() + ": " +
                 row->findChild<QLabel*>(QStringLiteral("qr_verification_value"))->text();
    }
    return out;
  }
};

QStringList rowsWithoutDesktop(const QString& sid) {
  // What the sheet can show from the URI and the phone's own workspace alone. A successful lookup
  // puts the desktop row in front, which makes four rows.
  return {QStringLiteral("Session ID: ") + sid,
          QStringLiteral("Code Challenge: E9Melhoa2OwvFrEMTJgu..."),
          QStringLiteral("Workspace Tujuan: ws_team")};
}

QString expectedClaimBody() {
  // ordered_json keeps insertion order, so the order of the keys here is part of the text that the
  // claim test compares.
  Json body = {{"session_id", "s_1"},
               {"workspace_id", "ws_team"},
               {"code_challenge", kCc.toStdString()},
               {"user_confirmed", true}};
  return QString::fromStdString(body.dump());
}

}  // namespace

class MobileQrScannerSheetTest : public QObject {
  Q_OBJECT
private slots:
  void opensAsFullHeightSheetWithWarning() {
    SheetFixture f;
    QVERIFY(f.bottomSheet && f.sheet);
    QVERIFY(f.bottomSheet->options().fullHeight);
    QCOMPARE(f.bottomSheet->options().cornerRadius, 20);
    // Polled, because the panel may need some turns of the event loop to reach its final place.
    // Both sides use QRect::bottom(), which is top + height - 1, so they can be compared directly.
    QTRY_COMPARE(f.bottomSheet->panel()->geometry().bottom(), f.host.rect().bottom());
    QVERIFY(f.sheet->isVisible());
    QVERIFY(f.find<QWidget>("anti_quishing_warning_card")->isVisible());
    QCOMPARE(f.input()->placeholderText(), QStringLiteral("kivo://pair?sid=...&cc=..."));
    QVERIFY(f.parseButton()->isEnabled());
    QVERIFY(!f.confirmBox()->isEnabled());
    QVERIFY(!f.claimButton()->isEnabled());
    QCOMPARE(f.claimButton()->accessibleName(), QStringLiteral("Konfirmasi & Hubungkan Perangkat"));
    // The ampersand is shown, not taken as a keyboard mnemonic.
    QCOMPARE(f.claimButton()->text(), QStringLiteral("Konfirmasi && Hubungkan Perangkat"));
    QVERIFY(!f.successBanner()->isVisible());
    QCOMPARE(f.error(), std::nullopt);
    QCOMPARE(f.rows(), QStringList());
  }

  // A failed check shows its message and clears a URI parsed before, which disables the
  // confirmation again.
  void failedChecks_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("message");
    QTest::newRow("empty") << ""
                           << "Silakan masukkan teks atau tautan QR.";
    QTest::newRow("blank") << " \t "
                           << "Silakan masukkan teks atau tautan QR.";
    QTest::newRow("other scheme") << "https://pair?sid=s_1&cc=" + kCc
                                  << "URI pairing tidak valid: skema dan host harus kivo://pair";
    QTest::newRow("short challenge")
        << "kivo://pair?sid=s_1&cc=abc"
        << "URI pairing tidak valid: \"cc\" wajib code_challenge S256 base64url 43 karakter.";
  }
  void failedChecks() {
    QFETCH(QString, text);
    QFETCH(QString, message);
    SheetFixture f;
    // A good URI is checked and ticked first, so that the failing check has rows, an enabled box
    // and an enabled button to take away.
    f.server.always("GET", infoPath("s_ok"), infoAnswer("s_ok", "Laptop"));
    f.check(uriFor("s_ok"));
    // Four rows mean that the lookup has been answered: three come from the URI, the fourth from
    // the server. Waiting here keeps that answer from arriving in the middle of the later checks.
    QTRY_COMPARE(f.rows().size(), 4);
    f.confirmBox()->click();
    QVERIFY(f.claimButton()->isEnabled());

    f.check(text);
    // No polling: the message has to be there as soon as the click returns.
    QCOMPARE(f.error(), std::optional<QString>(message));
    QCOMPARE(f.rows(), QStringList());
    QVERIFY(!f.confirmBox()->isEnabled());
    QVERIFY(!f.claimButton()->isEnabled());
    // The tick is not reset by a new check; it only counts again once a URI parses.
    QVERIFY(f.confirmBox()->isChecked());
    settle();
    // The single request is the lookup for s_ok. Text that does not parse must not reach the
    // network, and the wait before this gives a stray request time to show up.
    QCOMPARE(f.server.requests().size(), 1);
  }

  // What the session lookup shows; only an expiry becomes an error, and the URI stays parsed
  // whatever the lookup says, so a claim can still be attempted.
  void sessionLookup_data() {
    QTest::addColumn<ScriptedResponse>("answer");
    QTest::addColumn<QString>("desktopRow");
    QTest::addColumn<QString>("message");
    // Neither a device name nor a platform is sent, so the "defaults" row checks the values the
    // phone fills in for both.
    Json noName = {{"session_id", "s_1"}, {"expires_at", "2030-01-01T00:00:00.000Z"}};
    // An expiry that is not a date makes the whole answer unusable: no desktop row appears, yet
    // the user sees no error either.
    Json badExpiry = {{"session_id", "s_1"}, {"expires_at", "tomorrow"}};
    QTest::newRow("details") << infoAnswer("s_1", "MacBook Kerja")
                             << "Perangkat Desktop: MacBook Kerja (linux)"
                             << "";
    QTest::newRow("defaults") << ScriptedResponse::json(200, noName)
                              << "Perangkat Desktop: Desktop ZiveRA (macos)"
                              << "";
    QTest::newRow("invalid expires_at") << ScriptedResponse::json(200, badExpiry) << ""
                                        << "";
    QTest::newRow("server error") << errorAnswer(500, "INTERNAL", nullptr) << ""
                                  << "";
    QTest::newRow("HTML error page")
        << ScriptedResponse::text(502, "<html>bad gateway</html>", "text/html") << ""
        << "";
    // The padded lower-case status must still count as consumed, and it decides the message even
    // though the error code speaks of expiry.
    QTest::newRow("410 consumed, status in lower case")
        << errorAnswer(410, "QR_SESSION_EXPIRED", Json{{"session_status", " consumed "}}) << ""
        << kConsumed;
    // Status 410 is enough by itself, whatever the code says. The next row is the reverse case:
    // with status 400 the code PAIRING_EXPIRED is what marks the expiry.
    QTest::newRow("410 without details")
        << errorAnswer(410, "NOT_FOUND", nullptr) << "" << kExpired;
    QTest::newRow("pairing expired code")
        << errorAnswer(400, "PAIRING_EXPIRED", Json{{"session_status", "EXPIRED"}}) << ""
        << kExpired;
  }
  void sessionLookup() {
    QFETCH(ScriptedResponse, answer);
    QFETCH(QString, desktopRow);
    QFETCH(QString, message);
    SheetFixture f;
    f.server.always("GET", infoPath("s_1"), answer);
    // The spaces and the line break around the URI imitate pasted text, and the rows must come out
    // as if they were not there.
    f.check(QStringLiteral("  ") + uriFor("s_1") + QStringLiteral("\n"));
    QVERIFY(f.server.waitForRequests(1));
    QStringList expected = rowsWithoutDesktop("s_1");
    if (!desktopRow.isEmpty()) expected.prepend(desktopRow);
    // Without a desktop row the expected rows are already on screen before the server answers. The
    // comparison would then pass too early, so the answer is given time to arrive first.
    if (desktopRow.isEmpty()) settle();
    QTRY_COMPARE(f.rows(), expected);
    // An empty message column stands for no error, which is why a hidden error card is turned into
    // an empty string here.
    QTRY_COMPARE(f.error().value_or(QString()), message);
    QVERIFY(f.confirmBox()->isEnabled());

    // Looking a session up needs no session of the phone's own.
    const auto request = f.server.requests().first();
    QCOMPARE(request.method, QByteArray("GET"));
    // The fixture has stored an access token, so this proves that the lookup leaves it out, not
    // merely that there was none to send.
    QVERIFY(!request.hasHeader("Authorization"));
  }

  // Checking a second URI while the first one's details are still on their way: the late
  // answer (details or expiry) for the first session never reaches the screen.
  void staleLookupIgnored_data() {
    QTest::addColumn<ScriptedResponse>("lateFirst");
    QTest::addColumn<ScriptedResponse>("second");
    QTest::addColumn<QString>("expectedDesktopRow");
    ScriptedResponse lateDetails = infoAnswer("s_first", "Desktop Orang Lain");
    // The delay holds the first answer back for 400 ms while the second lookup is answered without
    // delay, so the answers arrive in the opposite order to the requests.
    lateDetails.withDelay(400);
    ScriptedResponse lateExpiry =
        errorAnswer(410, "QR_SESSION_EXPIRED", Json{{"session_status", "CONSUMED"}});
    lateExpiry.withDelay(400);
    QTest::newRow("late details, second fails")
        << lateDetails << errorAnswer(500, "INTERNAL", nullptr) << "";
    QTest::newRow("late details, second answers")
        << lateDetails << infoAnswer("s_second", "Laptop Saya")
        << "Perangkat Desktop: Laptop Saya (linux)";
    QTest::newRow("late expiry, second answers")
        << lateExpiry << infoAnswer("s_second", "Laptop Saya")
        << "Perangkat Desktop: Laptop Saya (linux)";
  }
  void staleLookupIgnored() {
    QFETCH(ScriptedResponse, lateFirst);
    QFETCH(ScriptedResponse, second);
    QFETCH(QString, expectedDesktopRow);
    SheetFixture f;
    f.server.always("GET", infoPath("s_first"), lateFirst);
    f.server.always("GET", infoPath("s_second"), second);
    // Collects each device name and error the state held at any change signal. Comparing only the
    // final screen would miss a stale value that appeared briefly and was then overwritten.
    QStringList seen;
    QObject::connect(f.sheet->state(), &MobileQrScannerSheetState::changed, f.sheet, [&] {
      if (const auto& info = f.sheet->state()->sessionInfo()) seen << info->desktopDeviceName;
      if (const auto& e = f.sheet->state()->errorMessage()) seen << *e;
    });

    f.check(uriFor("s_first"));
    // Makes sure the first lookup has reached the server before the second check starts, so there
    // really is an older answer on its way.
    QVERIFY(f.server.waitForRequests(1));
    f.check(uriFor("s_second"));
    QVERIFY(f.server.waitForRequests(2));
    // Twice the 400 ms delay, so the late answer has arrived by the time the rows are read.
    settle(800);

    QStringList expected = rowsWithoutDesktop("s_second");
    if (!expectedDesktopRow.isEmpty()) expected.prepend(expectedDesktopRow);
    QCOMPARE(f.rows(), expected);
    QCOMPARE(f.error(), std::nullopt);
    QVERIFY2(!seen.contains(QStringLiteral("Desktop Orang Lain")), qPrintable(seen.join('|')));
    QVERIFY2(!seen.contains(kConsumed), qPrintable(seen.join('|')));
  }

  void claimNeedsTickAndSendsConfirmedClaim() {
    SheetFixture f;
    f.server.always("GET", infoPath("s_1"), infoAnswer("s_1", "Laptop"));
    ScriptedResponse claimed = ScriptedResponse::json(
        200, Json{{"session_id", "s_1"}, {"status", "CLAIMED"}, {"workspace_id", "ws_team"}});
    f.server.enqueue("POST", "/v1/pairing/claim", claimed.withDelay(300));
    f.check(uriFor("s_1"));
    QTRY_COMPARE(f.rows().size(), 4);

    QVERIFY(f.confirmBox()->isEnabled());
    QVERIFY(!f.claimButton()->isEnabled());
    f.claimButton()->click();                                      // disabled: nothing is sent
    (void)kivo::test::waitFor(f.sheet->state()->_claimSession());  // refused without the tick
    QCOMPARE(f.server.countOf("POST", "/v1/pairing/claim"), 0);

    // Ticking through the label beside the box works like the box itself.
    QLabel* label = nullptr;
    for (QLabel* l : f.sheet->findChildren<QLabel*>()) {
      if (l->text().startsWith(QStringLiteral("Saya mengonfirmasi"))) label = l;
    }
    QVERIFY(label);
    QTest::mouseClick(label, Qt::LeftButton);
    QVERIFY(f.confirmBox()->isChecked());
    QVERIFY(f.claimButton()->isEnabled());

    f.claimButton()->click();
    QCOMPARE(f.claimButton()->accessibleName(), QStringLiteral("Menghubungkan..."));
    QVERIFY(!f.claimButton()->isEnabled());
    QVERIFY(!f.confirmBox()->isEnabled());
    f.claimButton()->click();  // a second press while claiming sends nothing more

    QTRY_VERIFY(f.successBanner()->isVisible());
    const QStringList bannerTexts = [&] {
      QStringList out;
      for (QLabel* l : f.successBanner()->findChildren<QLabel*>()) out << l->text();
      return out;
    }();
    QVERIFY(bannerTexts.contains(QStringLiteral("Perangkat Berhasil Diotorisasi!")));
    QVERIFY(bannerTexts.contains(
        QStringLiteral("Sesi telah ditransfer ke perangkat desktop pada workspace ws_team.")));
    QCOMPARE(f.claimButton()->accessibleName(), QStringLiteral("Konfirmasi & Hubungkan Perangkat"));
    QVERIFY(f.bottomSheet && f.bottomSheet->isVisible());  // the sheet stays open

    const auto claims = f.server.requestsTo("POST", "/v1/pairing/claim");
    QCOMPARE(claims.size(), 1);
    QCOMPARE(claims.first().header("Authorization"), std::optional<QByteArray>("Bearer at-phone"));
    QCOMPARE(QString::fromStdString(claims.first().json().dump()), expectedClaimBody());
  }

  void claimFailures_data() {
    QTest::addColumn<ScriptedResponse>("answer");
    QTest::addColumn<QString>("message");
    QTest::newRow("API error") << ScriptedResponse::apiError(409, "QR_SESSION_ALREADY_CLAIMED",
                                                             "Sesi sudah diklaim.")
                               << "Sesi sudah diklaim.";
    QTest::newRow("malformed answer")
        << ScriptedResponse::json(200, Json{{"status", "CLAIMED"}})
        << "Gagal memproses klaim pairing: Terjadi kesalahan yang tidak terduga pada sistem.";
    QTest::newRow("dropped connection")
        << ScriptedResponse::drop()
        << "Gagal memproses klaim pairing: Tidak dapat terhubung ke server. Periksa koneksi "
           "internet Anda lalu coba lagi.";
  }
  void claimFailures() {
    QFETCH(ScriptedResponse, answer);
    QFETCH(QString, message);
    SheetFixture f;
    f.server.always("GET", infoPath("s_1"), infoAnswer("s_1", "Laptop"));
    f.server.always("POST", "/v1/pairing/claim", answer);
    f.check(uriFor("s_1"));
    QTRY_COMPARE(f.rows().size(), 4);
    f.confirmBox()->click();
    f.claimButton()->click();
    QTRY_VERIFY(!f.sheet->state()->claiming());
    QVERIFY(f.error().has_value());
    QVERIFY2(f.error()->startsWith(message), qPrintable(*f.error()));
    if (message.endsWith(QStringLiteral(": "))) QVERIFY(f.error()->size() > message.size());
    QVERIFY(!f.successBanner()->isVisible());
    // Nothing retried by the sheet (Qt itself may resend once on a dropped keep-alive
    // connection); the user may try again.
    const int sent = f.server.countOf("POST", "/v1/pairing/claim");
    settle();
    QCOMPARE(f.server.countOf("POST", "/v1/pairing/claim"), sent);
    QVERIFY(f.claimButton()->isEnabled());
  }

  // Closing releases the sheet; answers that arrive afterwards have nothing left to touch.
  void closingReleasesTheSheet() {
    SheetFixture f;
    ScriptedResponse slowInfo = infoAnswer("s_1", "Laptop");
    // The answer is held back for 300 ms so that it comes in after the sheet has been closed.
    f.server.always("GET", infoPath("s_1"), slowInfo.withDelay(300));
    f.check(uriFor("s_1"));
    QVERIFY(f.server.waitForRequests(1));
    f.find<QToolButton>("btn_close_qr_scanner_sheet")->click();
    // Polled, because the widgets may be deleted only on a later turn of the event loop. Both
    // pointers turning null shows that they were destroyed and not just hidden.
    QTRY_VERIFY(!f.sheet);
    QTRY_VERIFY(!f.bottomSheet);
    // Outlasts the 300 ms delay. A handler that still used the deleted sheet would run during this
    // wait.
    settle(500);
    QVERIFY(f.host.findChildren<QLineEdit*>().isEmpty());
  }
};

KIVO_TEST_MAIN_GUI(MobileQrScannerSheetTest)
#include "mobile_qr_scanner_sheet_test.moc"
