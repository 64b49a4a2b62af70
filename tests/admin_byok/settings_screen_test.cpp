// The settings screen: the admin panel on top, then live mode, pairing (both sides) and the
// watch card's slot; in a window at desktop and narrow widths.
#include "admin_fixture.h"

#include "features/admin_byok/admin_byok_screen.h"
#include "features/admin_byok/admin_byok_screen_state.h"
#include "features/pairing/mobile_qr_scanner_sheet.h"
#include "features/pairing/mobile_qr_scanner_sheet_state.h"
#include "features/pairing/qr_pairing_preview_card.h"
#include "features/settings/settings_screen.h"
#include "screenshot_check.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>

using namespace kivo;
using namespace kivo::test;

namespace {

const QString kCc = QStringLiteral("E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");

struct Opened {
  AdminFixture f;
  int liveOpened = 0;
  int pairingOpened = 0;
  QMainWindow window;
  KivoSettingsScreen* screen = nullptr;

  explicit Opened(bool withCallbacks = true, int width = 1200) {
    f.scriptDefaults(true);
    KivoSettingsConfig config;
    config.workspaceId = QStringLiteral("ws_a");
    if (withCallbacks) {
      config.onOpenLiveMode = [this] { ++liveOpened; };
      config.onOpenDesktopPairing = [this] { ++pairingOpened; };
    }
    screen = new KivoSettingsScreen(*f.registry, std::move(config));
    window.setCentralWidget(screen);
    window.resize(width, 900);
    window.show();
  }
  bool settle() {
    return QTest::qWaitFor(
        [&] {
          return !screen->adminScreen()->state().loading() &&
                 !screen->adminScreen()->state().members().isEmpty();
        },
        10000);
  }
  template <class T = QWidget>
  T* find(const QString& key) {
    return window.findChild<T*>(key);
  }
};

}  // namespace

class SettingsScreenTest final : public QObject {
  Q_OBJECT

private slots:
  void entriesOpenWhatTheyName() {
    Opened o;
    QVERIFY(o.settle());
    QCOMPARE(textOf(o.screen, "settings_title_bar"), QString("Pengaturan & Kebijakan AI"));
    // The panel sits in the page's own scrolling, not in a second one.
    QVERIFY(!o.find("admin_byok_scroll"));
    QVERIFY(o.screen->findChild<QScrollArea*>("settings_scroll"));
    QCOMPARE(textOf(o.screen, "settings_advanced_heading"), QString("Fitur Lanjutan & Integrasi"));
    // The Google connection card is the panel's, after the system-audio policy.
    QVERIFY(o.screen->adminScreen()->findChild<QWidget*>("gws_connection_card"));

    // The pairing card names this desktop.
    const QString body = textOf(o.screen, "qr_pairing_preview_text");
    QVERIFY(body.contains("aplikasi desktop Linux"));
    QVERIFY(!body.contains("macOS") && !body.contains("Windows"));

    o.find<QPushButton>("btn_open_desktop_qr_generator")->click();
    QCOMPARE(o.pairingOpened, 1);
    o.find<QPushButton>("btn_open_gemini_live_screen")->click();
    o.find<QPushButton>("admin_live_mode_entry")->click();
    QCOMPARE(o.liveOpened, 2);

    // The watch card's slot stays empty until a card is put in it.
    QVERIFY(!shown(o.screen, "watch_management_card_slot"));
    auto* card = new QLabel("watch");
    card->setObjectName("watch_card_stand_in");
    o.screen->setWatchManagementCard(card);
    QVERIFY(shown(o.screen, "watch_management_card_slot"));
    QCOMPARE(card->parentWidget(), o.find("watch_management_card_slot"));
  }

  // The phone side: "Pindai QR Kode" opens the claim sheet for this workspace, and a claim
  // goes to the server for it.
  void scanSheetClaimsForTheWorkspace() {
    Opened o;
    QVERIFY(o.settle());
    o.find<QPushButton>("btn_preview_qr_scan")->click();
    MobileQrScannerSheet* sheet = nullptr;
    QTRY_VERIFY((sheet = o.window.findChild<MobileQrScannerSheet*>()) && sheet->isVisible());
    QCOMPARE(sheet->state()->workspaceId(), QString("ws_a"));
    o.f.api.server.always("GET", "/v1/pairing/session/s_42",
                          ScriptedResponse::json(200, {{"session_id", "s_42"},
                                                       {"desktop_device_name", "Laptop Sari"},
                                                       {"platform", "linux"},
                                                       {"expires_at", "2030-01-01T00:00:00Z"}}));
    o.f.api.server.enqueue(
        "POST", "/v1/pairing/claim",
        ScriptedResponse::json(200, {{"session_id", "s_42"}, {"status", "CLAIMED"}}));
    sheet->findChild<QLineEdit*>("mobile_qr_payload_input")
        ->setText(QStringLiteral("kivo://pair?sid=s_42&cc=") + kCc);
    sheet->findChild<QPushButton*>("btn_parse_qr_payload")->click();
    QTRY_VERIFY(sheet->state()->sessionInfo().has_value());
    sheet->findChild<QCheckBox*>("checkbox_confirm_qr_claim")->click();
    sheet->findChild<QPushButton*>("btn_confirm_qr_claim")->click();
    QTRY_VERIFY(sheet->state()->claimed());
    const Json claim = o.f.api.server.requestsTo("POST", "/v1/pairing/claim").at(0).json();
    QCOMPARE(claim["workspace_id"], "ws_a");
    QCOMPARE(QString::fromStdString(claim["code_challenge"]), kCc);
  }

  void withoutALiveScreenItsEntriesAreDisabled() {
    Opened o(/*withCallbacks=*/false);
    QVERIFY(o.settle());
    QVERIFY(!o.find("btn_open_gemini_live_screen")->isEnabled());
    QVERIFY(!o.find("admin_live_mode_entry")->isEnabled());
  }

  void layoutsAtDesktopAndNarrowWidths() {
    Opened o(true, 1280);
    QVERIFY(o.settle());
    QTest::qWait(300);
    KIVO_VERIFY_SCREENSHOT(o.window, "settings_desktop",
                           {"settings_title_bar", "pro_quota_card", "ai_mode_card"});
    auto* scroll = o.screen->findChild<QScrollArea*>("settings_scroll");
    scroll->ensureWidgetVisible(o.find("qr_pairing_preview_card"));
    QTest::qWait(200);
    KIVO_VERIFY_SCREENSHOT(
        o.window, "settings_desktop_advanced",
        {"settings_advanced_heading", "btn_open_gemini_live_screen", "qr_pairing_preview_card"});
    o.window.resize(400, 860);
    QTest::qWait(400);
    // The page never gets wider than the window: nothing to scroll sideways.
    QVERIFY(!scroll->horizontalScrollBar()->isVisible());
    scroll->ensureWidgetVisible(o.find("qr_pairing_preview_card"));
    QTest::qWait(200);
    KIVO_VERIFY_SCREENSHOT(
        o.window, "settings_narrow_advanced",
        {"qr_pairing_preview_card", "btn_preview_qr_scan", "btn_open_desktop_qr_generator"});
    scroll->verticalScrollBar()->setValue(0);
    QTest::qWait(200);
    KIVO_VERIFY_SCREENSHOT(o.window, "settings_narrow", {"settings_title_bar", "pro_quota_card"});
  }
};

QTEST_MAIN(SettingsScreenTest)
#include "settings_screen_test.moc"
