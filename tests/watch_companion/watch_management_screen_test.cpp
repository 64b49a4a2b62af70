// The watch card and page over the real watch ingest: a companion served on the real channels
// (or none, as on this desktop), the real trimmer, remuxer and sync engine against the
// scripted HTTP server, a store on disk.
#include "features/watch_companion/screens/watch_management_card.h"
#include "features/watch_companion/screens/watch_management_screen.h"
#include "features/watch_companion/screens/watch_management_screen_state.h"

#include "core/channels/binary_messenger.h"
#include "core/crypto/sha256.h"
#include "core/database/local_kivo_database.h"
#include "core/network/network_providers.h"
#include "core/providers/core_providers.h"
#include "features/watch_companion/watch_companion_providers.h"
#include "features/watch_companion/wear_companion_sync_service.h"
#include "recorder_sheet_fixture.h"
#include "screenshot_check.h"
#include "test_watch_companion.h"
#include "core/ui/theme.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

using namespace kivo;
using namespace kivo::test;

namespace {

const QString kWs = QStringLiteral("ws_a");

struct WatchScreenRig {
  ApiFixture api;
  QString dir = freshScratchDir(scratchNameForCurrentTest());
  std::shared_ptr<LocalKivoDatabase> db =
      LocalKivoDatabase::openAt(dir + QStringLiteral("/zivera_local.sqlite"));
  std::shared_ptr<BinaryMessenger> messenger = std::make_shared<BinaryMessenger>();
  std::unique_ptr<TestWatchCompanion> companion;
  ServiceRegistry registry;
  std::shared_ptr<WearCompanionSyncService> service;
  QPointer<WatchManagementScreen> page;

  explicit WatchScreenRig(bool withCompanion) {
    api.signIn();
    if (withCompanion) companion = std::make_unique<TestWatchCompanion>(messenger.get());
    registry.overrideValue(binaryMessengerProvider, messenger);
    registry.overrideValue(localDatabaseProvider, db);
    registry.overrideValue(kivoApiClientProvider,
                           std::shared_ptr<KivoApiClient>(api.client.get(), [](KivoApiClient*) {}));
    service = registry.read(wearCompanionSyncServiceProvider);
  }
  ~WatchScreenRig() {
    delete page.data();
    QTest::qWait(50);
    service.reset();
    registry.dispose();
    companion.reset();
    for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
    db->closeNow();
  }

  StagedWatchRecording staged(const QString& id, const QString& title, char fill) {
    QByteArray bytes;
    for (int i = 0; i < 60; ++i) bytes += adtsFrame(96, 3, 2, char(fill + i % 7));
    StagedWatchRecording r;
    r.recordingId = id;
    r.workspaceId = kWs;
    r.title = title;
    r.aacFilePath = writeTestFile(dir, id + QStringLiteral(".aac"), bytes);
    r.sourceChecksum = computeSha256Hex(bytes);
    r.audioSizeBytes = bytes.size();
    r.durationSec = 125;
    r.nodeId = QStringLiteral("node-7");
    return r;
  }

  void openPage() {
    page = new WatchManagementScreen(service);
    page->resize(800, 900);
    page->show();
    QTRY_VERIFY(!page->state().isLoading());
  }
  [[nodiscard]] QString text(const QString& key) const {
    auto* label = page->findChild<QLabel*>(key);
    return label ? label->text() : QString();
  }
  [[nodiscard]] bool shown(const QString& key) const {
    QWidget* w = page->findChild<QWidget*>(key);
    return w != nullptr && w->isVisibleTo(page);
  }
  [[nodiscard]] QPushButton* syncButton() const {
    return page->findChild<QPushButton*>(QStringLiteral("btn_watch_force_sync"));
  }
};

}  // namespace

class WatchManagementScreenTest : public QObject {
  Q_OBJECT

private slots:
  void initTestCase() { ui::applyAppTheme(*qApp); }
  void formatsDurations_data();
  void formatsDurations();
  void formatsSizes_data();
  void formatsSizes();
  void snipsChecksums_data();
  void snipsChecksums();
  void withoutACompanionBothViewsSaySoPlainly();
  void forceSyncListsTheFailedRecordingAndDropsTheSyncedOne();
  void aRefreshDuringASyncIsLeftOutAndTwoTapsRunOneSync();
  void theCardRefreshesWhenThePageCloses();
};

void WatchManagementScreenTest::formatsDurations_data() {
  QTest::addColumn<qint64>("seconds");
  QTest::addColumn<QString>("shown");
  QTest::newRow("zero") << qint64(0) << "0m 00s";
  QTest::newRow("125") << qint64(125) << "2m 05s";
  QTest::newRow("an hour") << qint64(3600) << "60m 00s";
}

void WatchManagementScreenTest::formatsDurations() {
  QFETCH(qint64, seconds);
  QFETCH(QString, shown);
  QCOMPARE(WatchManagementScreen::_formatDuration(seconds), shown);
}

void WatchManagementScreenTest::formatsSizes_data() {
  QTest::addColumn<qint64>("bytes");
  QTest::addColumn<QString>("shown");
  QTest::newRow("5000") << qint64(5000) << "4.88 KB";
  QTest::newRow("20480") << qint64(20480) << "20.0 KB";
  QTest::newRow("just under 10 KB") << qint64(10239) << "10.00 KB";
  QTest::newRow("1048575 stays in KB") << qint64(1048575) << "1024.0 KB";
  QTest::newRow("1048576 is 1.00 MB") << qint64(1048576) << "1.00 MB";
  QTest::newRow("three MB") << qint64(3 * 1048576) << "3.00 MB";
}

void WatchManagementScreenTest::formatsSizes() {
  QFETCH(qint64, bytes);
  QFETCH(QString, shown);
  QCOMPARE(WatchManagementScreen::_formatBytesKbMb(bytes), shown);
}

void WatchManagementScreenTest::snipsChecksums_data() {
  QTest::addColumn<QString>("checksum");
  QTest::addColumn<QString>("shown");
  const QString hex64 = QStringLiteral("0123456789abcdef").repeated(4);
  QTest::newRow("16 characters whole") << "0123456789abcdef" << "0123456789abcdef";
  QTest::newRow("64 characters") << hex64 << "0123456789ab" + QString(QChar(0x2026)) + "abcdef";
  QTest::newRow("trimmed first") << "  0123456789abcdef \n" << "0123456789abcdef";
}

void WatchManagementScreenTest::snipsChecksums() {
  QFETCH(QString, checksum);
  QFETCH(QString, shown);
  QCOMPARE(WatchManagementScreen::_checksumSnippet(checksum), shown);
}

void WatchManagementScreenTest::withoutACompanionBothViewsSaySoPlainly() {
  WatchScreenRig rig(false);
  QWidget window;
  QList<QWidget*> pushed;
  auto* card = new WatchManagementCard(rig.service, [&](QWidget* p) { pushed << p; }, &window);
  QSignalSpy refreshed(card, &WatchManagementCard::refreshed);
  window.show();
  QTRY_COMPARE(refreshed.count(), 1);
  QCOMPARE(card->findChild<QLabel*>(QStringLiteral("watch_card_status_pill"))->text(),
           QStringLiteral("Via Android"));
  const QString description =
      card->findChild<QLabel*>(QStringLiteral("watch_card_description"))->text();
  QCOMPARE(description, WatchManagementScreen::kNotConnectedDescription);
  QVERIFY(description.contains(QStringLiteral("ke aplikasi desktop")));
  QVERIFY(!description.contains(QStringLiteral("Mac")));

  card->findChild<QPushButton*>(QStringLiteral("btn_open_watch_management"))->click();
  QCOMPARE(pushed.size(), 1);
  rig.page = qobject_cast<WatchManagementScreen*>(pushed[0]);
  QVERIFY(rig.page);
  rig.page->show();
  // The load ends: no spinner left turning over a companion that will never answer.
  QTRY_VERIFY(!rig.page->state().isLoading());
  QVERIFY(!rig.shown(QStringLiteral("watch_loading_indicator")));
  QVERIFY(rig.shown(QStringLiteral("watch_desktop_guidance_card")));
  QCOMPARE(rig.text(QStringLiteral("watch_desktop_guidance_text")),
           WatchManagementScreen::kNotConnectedDescription);
  QVERIFY(rig.text(QStringLiteral("watch_desktop_no_companion_text")).contains("Linux"));
  QCOMPARE(rig.text(QStringLiteral("watch_status_line")), QStringLiteral("Tidak Terhubung"));
  // No device is made up where none is connected.
  QVERIFY(!rig.text(QStringLiteral("watch_status_name")).contains(QStringLiteral("Samsung")));
  QCOMPARE(rig.text(QStringLiteral("watch_info_range_value")),
           QStringLiteral("Tidak dalam jangkauan"));
  QCOMPARE(rig.text(QStringLiteral("watch_info_battery_value")), QStringLiteral("Tidak tersedia"));
  QCOMPARE(rig.text(QStringLiteral("watch_info_pending_value")), QStringLiteral("0 berkas"));
  QVERIFY(!rig.page->findChild<QWidget*>(QStringLiteral("watch_info_last_sync")));
  QCOMPARE(rig.text(QStringLiteral("watch_staged_heading")),
           QStringLiteral("Berkas Tertunda di Ponsel (0)"));
  QCOMPARE(rig.text(QStringLiteral("watch_staged_empty_text")),
           QStringLiteral("Tidak ada berkas rekaman smartwatch yang tertunda."));
  rig.page->resize(420, 900);
  KIVO_VERIFY_SCREENSHOT(*rig.page, "watch_management_no_companion",
                         {"watch_desktop_guidance_card", "watch_status_card",
                          "btn_watch_force_sync", "watch_staged_empty"});

  rig.syncButton()->click();
  QTRY_VERIFY(rig.shown(QStringLiteral("watch_sync_status_banner")));
  QCOMPARE(rig.text(QStringLiteral("watch_sync_status_banner_text")),
           QStringLiteral("Sinkronisasi selesai. Tidak ada rekaman tertunda di antrean."));
  QCOMPARE(rig.syncButton()->accessibleName(), QStringLiteral("Refresh & Sinkronkan Sekarang"));
  QCOMPARE(rig.syncButton()->text(), QStringLiteral("Refresh && Sinkronkan Sekarang"));
  QVERIFY(rig.syncButton()->isEnabled());
}

void WatchManagementScreenTest::forceSyncListsTheFailedRecordingAndDropsTheSyncedOne() {
  WatchScreenRig rig(true);
  scriptHappyServer(rig.api.server);
  rig.companion->answer(QStringLiteral("getWatchConnectionStatus"),
                        QVariantMap{{"connected", true},
                                    {"watch_display_name", "Galaxy Watch"},
                                    {"node_id", "node-7"},
                                    {"is_nearby", true},
                                    {"battery_percent", 80},
                                    {"staged_count", 0}});
  rig.companion->stage(rig.staged(QStringLiteral("w_ok"), QStringLiteral("Standup"), 'a'));
  StagedWatchRecording broken = rig.staged(QStringLiteral("w_bad"), QString(), 'k');
  broken.sourceChecksum = broken.sourceChecksum.toUpper();
  rig.companion->stage(broken);

  QWidget window;
  auto* card = new WatchManagementCard(rig.service, {}, &window);
  QSignalSpy refreshed(card, &WatchManagementCard::refreshed);
  window.show();
  QTRY_COMPARE(refreshed.count(), 1);
  QCOMPARE(card->findChild<QLabel*>(QStringLiteral("watch_card_status_pill"))->text(),
           QStringLiteral("Terhubung"));
  QCOMPARE(card->findChild<QLabel*>(QStringLiteral("watch_card_description"))->text(),
           QStringLiteral("Perangkat: Galaxy Watch • Antrean tertunda: 2"));

  rig.openPage();
  QVERIFY(!rig.shown(QStringLiteral("watch_desktop_guidance_card")));
  QCOMPARE(rig.text(QStringLiteral("watch_status_name")), QStringLiteral("Galaxy Watch"));
  QCOMPARE(rig.text(QStringLiteral("watch_status_line")), QStringLiteral("Terhubung (node-7)"));
  QCOMPARE(rig.text(QStringLiteral("watch_info_range_value")),
           QStringLiteral("Dalam Jangkauan (Bluetooth/Wi-Fi)"));
  QCOMPARE(rig.text(QStringLiteral("watch_info_battery_value")), QStringLiteral("80%"));
  QCOMPARE(rig.text(QStringLiteral("watch_info_pending_value")), QStringLiteral("2 berkas"));
  QWidget* item = rig.page->findChild<QWidget*>(QStringLiteral("staged_watch_item_w_bad"));
  QVERIFY(item);
  QCOMPARE(item->findChild<QLabel*>(QStringLiteral("staged_watch_title"))->text(),
           QStringLiteral("Watch Recording w_bad"));
  QCOMPARE(item->findChild<QLabel*>(QStringLiteral("staged_watch_meta"))->text().left(9),
           QStringLiteral("2m 05s • "));
  QVERIFY(item->findChild<QLabel*>(QStringLiteral("staged_watch_checksum"))
              ->text()
              .startsWith(QStringLiteral("SHA-256: ") + broken.sourceChecksum.left(12) +
                          QChar(0x2026)));

  rig.syncButton()->click();
  QTRY_VERIFY_WITH_TIMEOUT(rig.shown(QStringLiteral("watch_sync_error_banner")), 30000);
  const QString error = rig.text(QStringLiteral("watch_sync_error_banner_text"));
  QVERIFY2(error.startsWith(QStringLiteral("Sebagian rekaman gagal disinkronkan: w_bad: ")),
           qPrintable(error));
  QVERIFY(!error.contains(QStringLiteral("Standup")));
  QVERIFY(!rig.shown(QStringLiteral("watch_sync_status_banner")));
  QCOMPARE(rig.companion->stagedIds(), QStringList{QStringLiteral("w_bad")});
  QVERIFY(!rig.page->findChild<QWidget*>(QStringLiteral("staged_watch_item_w_ok")));
  QVERIFY(rig.page->findChild<QWidget*>(QStringLiteral("staged_watch_item_w_bad")));
  QCOMPARE(rig.text(QStringLiteral("watch_staged_heading")),
           QStringLiteral("Berkas Tertunda di Ponsel (1)"));
  QCOMPARE(rig.text(QStringLiteral("watch_info_pending_value")), QStringLiteral("1 berkas"));
  // The companion reports no sync time of its own: the service's is shown.
  QVERIFY(rig.shown(QStringLiteral("watch_info_last_sync")));
  QCOMPARE(rig.companion->calls(QStringLiteral("requestWatchSync")).size(), 1);
  QCOMPARE(rig.companion->calls(QStringLiteral("requestWatchSync"))[0].arguments.toMap(),
           (QVariantMap{{"node_id", "node-7"}}));
}

void WatchManagementScreenTest::aRefreshDuringASyncIsLeftOutAndTwoTapsRunOneSync() {
  WatchScreenRig rig(true);
  scriptHappyServer(rig.api.server);
  RemuxGate gate(rig.messenger.get());
  rig.companion->stage(rig.staged(QStringLiteral("w_1"), QStringLiteral("Rapat"), 'c'));
  rig.openPage();
  QCOMPARE(rig.text(QStringLiteral("watch_staged_heading")),
           QStringLiteral("Berkas Tertunda di Ponsel (1)"));

  rig.syncButton()->click();
  rig.syncButton()->click();
  QTRY_VERIFY(gate.isHolding());
  QCOMPARE(rig.syncButton()->accessibleName(), QStringLiteral("Menyinkronkan..."));
  QVERIFY(!rig.syncButton()->isEnabled());
  auto* reload = rig.page->findChild<QPushButton*>(QStringLiteral("btn_watch_reload"));
  QVERIFY(!reload->isEnabled());

  // A reload asked for meanwhile (the list still holds the recording being synced) reads
  // nothing and changes nothing.
  const qsizetype listsBefore = rig.companion->calls(QStringLiteral("listStagedTransfers")).size();
  kivo::test::waitFor(rig.page->state()._loadWatchState(true));
  QCOMPARE(rig.companion->calls(QStringLiteral("listStagedTransfers")).size(), listsBefore);
  QVERIFY(!rig.page->state().isLoading());
  QVERIFY(rig.page->state().isSyncing());

  gate.release();
  QTRY_VERIFY_WITH_TIMEOUT(rig.shown(QStringLiteral("watch_sync_status_banner")), 30000);
  QCOMPARE(rig.text(QStringLiteral("watch_sync_status_banner_text")),
           QStringLiteral("Berhasil menyinkronkan 1 rekaman smartwatch."));
  QCOMPARE(rig.companion->calls(QStringLiteral("requestWatchSync")).size(), 1);
  QCOMPARE(rig.companion->calls(QStringLiteral("markTransferUploaded")).size(), 1);
  QVERIFY(rig.page->state().staged().isEmpty());
  QCOMPARE(rig.text(QStringLiteral("watch_staged_heading")),
           QStringLiteral("Berkas Tertunda di Ponsel (0)"));

  // A reload after the sync keeps the banner of the sync.
  reload->click();
  QTRY_VERIFY(!rig.page->state().isLoading());
  QVERIFY(rig.shown(QStringLiteral("watch_sync_status_banner")));
}

void WatchManagementScreenTest::theCardRefreshesWhenThePageCloses() {
  WatchScreenRig rig(true);
  QWidget window;
  QPointer<QWidget> pushed;
  auto* card = new WatchManagementCard(rig.service, [&](QWidget* p) { pushed = p; }, &window);
  QSignalSpy refreshed(card, &WatchManagementCard::refreshed);
  window.show();
  QTRY_COMPARE(refreshed.count(), 1);
  QCOMPARE(card->status().stagedCount, 0);

  card->findChild<QPushButton*>(QStringLiteral("btn_open_watch_management"))->click();
  QVERIFY(pushed);
  rig.companion->stage(rig.staged(QStringLiteral("w_2"), QStringLiteral("Baru"), 'e'));
  delete pushed.data();
  QTRY_COMPARE(refreshed.count(), 2);
  // The companion reports no count of its own: the listed recordings are counted.
  QCOMPARE(card->status().stagedCount, 1);
  QVERIFY(card->findChild<QLabel*>(QStringLiteral("watch_card_description"))
              ->text()
              .contains(QStringLiteral("aplikasi desktop")));
}

KIVO_TEST_MAIN_GUI(WatchManagementScreenTest)
#include "watch_management_screen_test.moc"
