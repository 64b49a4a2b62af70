// The home screen: its controller against a real local store and a scripted server, and its
// two layouts driven by object name.
#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QSignalSpy>
#include <QtTest>
#include <memory>

#include "core/auth/in_memory_token_storage.h"
#include "core/branding/kivo_switch.h"
#include "core/channels/binary_messenger.h"
#include "core/database/local_kivo_database.h"
#include "core/network/network_providers.h"
#include "core/providers/core_providers.h"
#include "core/providers/service_registry.h"
#include "core/ui/theme.h"
#include "features/admin_byok/admin_byok_screen.h"
#include "features/admin_byok/admin_byok_screen_state.h"
#include "features/desktop_shell/desktop_split_shell.h"
#include "features/home/recorder_sheet/voice_recorder_bottom_sheet.h"
#include "features/home/recorder_sheet/voice_recorder_bottom_sheet_controller.h"
#include "features/home/screen/home_widgets.h"
#include "features/home/screen/kivo_home_controller.h"
#include "features/home/screen/kivo_home_screen.h"
#include "features/note_detail/note_detail_screen.h"
#include "features/note_detail/note_detail_state.h"
#include "features/recorder/crash_safe_aac_recorder.h"
#include "features/recorder/recording_finisher.h"
#include "features/tasks/add_task_dialog.h"
#include "features/tasks/tasks_tab_view.h"
#include "network/scripted_http_server.h"
#include "recorder/adts_test_frames.h"
#include "screenshot_check.h"
#include "test_support.h"

using namespace kivo;
using kivo::test::ScriptedHttpServer;
using kivo::test::ScriptedResponse;
using Json = nlohmann::ordered_json;

namespace {

// Makes a finished, synced note. Notes built without updatedAt share the same date, so a test that
// cares about their order has to pass one.
LocalNoteEntity note(const QString& id, const QString& workspace, qint64 durationSec,
                     const QString& title = QStringLiteral("Rapat"),
                     const QString& updatedAt = QStringLiteral("2026-01-01T10:00:00.000Z")) {
  LocalNoteEntity n;
  n.id = id;
  n.workspaceId = workspace;
  n.title = title;
  n.sourceType = QStringLiteral("mic");
  n.status = QStringLiteral("ready");
  n.durationSec = durationSec;
  n.syncStatus = QStringLiteral("synced");
  n.updatedAt = updatedAt;
  return n;
}

// Returns null when nothing has that name. The waiting loops rely on this: they ask again until
// the widget exists.
template <class T>
T* child(QWidget* root, const QString& name) {
  return root->findChild<T*>(name);
}

// The note the visible note page shows ("" when none is shown).
QString shownNoteId(QWidget* root) {
  for (auto* page : root->findChildren<NoteDetailScreen*>()) {
    // Pages that exist but are hidden are passed over, so a page left behind by an earlier choice
    // does not count as shown.
    if (page->isVisible()) return page->state().noteId();
  }
  return {};
}

// Keeps the event loop running while it polls, which lets loads and network answers arrive. It
// returns false when the time is up, so the result has to be checked by the caller.
bool waitUntil(const std::function<bool()>& condition, int timeoutMs = 10000) {
  return QTest::qWaitFor(condition, timeoutMs);
}

}  // namespace

class HomeScreenTest final : public QObject {
  Q_OBJECT

  // One registry per test over the test's own data folder and scripted server.
  struct Fixture {
    ScriptedHttpServer server;
    std::unique_ptr<ServiceRegistry> registry = std::make_unique<ServiceRegistry>();
    std::shared_ptr<LocalKivoDatabase> db;

    // Puts the test's own store, server address and messenger into the registry before anything
    // reads them. The server has to be listening first, because its base URL is handed out a few
    // lines below.
    explicit Fixture(const QString& name) {
      if (!server.listen()) qFatal("scripted server could not listen");
      const QString dir = kivo::test::freshScratchDir(name);
      db = LocalKivoDatabase::openAt(dir + QStringLiteral("/zivera_local.sqlite"));
      registry->overrideValue(localDatabaseProvider, db);
      registry->overrideValue(apiBaseUrlProvider,
                              std::make_shared<const QString>(server.baseUrl()));
      // No watch is paired in tests: its channel has no handler.
      registry->overrideValue(binaryMessengerProvider, std::make_shared<BinaryMessenger>());
    }
    // Takes things down from the outside in: pending loads, then the services, then the objects
    // waiting to be deleted, then the registry, and the database last because the services work on
    // it. Closing it sooner would leave late loads with no store to read.
    ~Fixture() {
      // Loads still in flight finish (and find their screen gone) before the services go.
      QTest::qWait(300);
      registry->dispose();
      for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
      // processEvents() may leave objects passed to deleteLater() waiting, as those are tied to
      // the event loop they were posted from. Sending the event type by name deletes them now,
      // while the registry still exists.
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      registry.reset();
      db->closeNow();
    }

    void signIn() {
      kivo::test::waitFor(
          registry->read(tokenStorageProvider)
              ->write(AuthCredentials{QStringLiteral("at-1"), QStringLiteral("rt-1"),
                                      QStringLiteral("ws_personal")}));
    }
    void seed(const QList<LocalNoteEntity>& notes) {
      for (const LocalNoteEntity& n : notes) kivo::test::waitFor(db->upsertLocalNote(n));
    }
    void answerServerLists(const Json& notes, const Json& workspaces) {
      server.always("GET", QStringLiteral("/v1/notes"),
                    ScriptedResponse::json(200, Json{{"notes", notes}}));
      server.always("GET", QStringLiteral("/v1/workspaces"),
                    ScriptedResponse::json(200, Json{{"workspaces", workspaces}}));
      server.always("GET", QStringLiteral("/v1/settings/ai"),
                    ScriptedResponse::json(200, Json{{"can_use_pro", true},
                                                     {"can_use_byok", true},
                                                     {"active_ai_mode", "pro"},
                                                     {"has_byok_key", false},
                                                     {"daily_pro_quota_mins", 60},
                                                     {"used_pro_mins_today", 30},
                                                     {"quota_reset_date", "2026-12-19"}}));
    }
  };

  // The id doubles as the slug, and type and role are fixed. Tests vary just the name and whether
  // system audio is allowed.
  static Json workspaceJson(const char* id, const char* name, bool systemAudio) {
    return Json{{"id", id},
                {"slug", id},
                {"name", name},
                {"type", "office"},
                {"role", "admin"},
                {"effective_can_use_pro", true},
                {"effective_can_use_byok", true},
                {"allow_desktop_system_audio", systemAudio}};
  }

  // A timeout here marks the test as failed, but QVERIFY returns from this helper and not from the
  // test that called it.
  static void waitLoaded(KivoHomeController& c) {
    QVERIFY(waitUntil([&] { return !c.isLoading(); }));
  }

private slots:
  // Two notes are seeded in two workspaces; one of them must appear, since ws_personal is the
  // workspace chosen when none was set.
  void startUsesPersonalAndLoadsLocalNotesFirst() {
    Fixture f("start");
    f.seed({note("n1", "ws_personal", 60), note("n2", "ws_office", 60)});
    KivoHomeController c(*f.registry);
    c.start();
    // Read straight after start(), without a wait: the workspace is chosen at once, and the notes
    // follow later.
    QCOMPARE(f.registry->state(activeWorkspaceIdProvider).get(),
             std::optional<QString>(QStringLiteral("ws_personal")));
    QVERIFY(waitUntil([&] { return !c.isLoading() && c.notes().size() == 1; }));
    QCOMPARE(c.notes().first().id, QStringLiteral("n1"));
    // Without a session nothing is asked of the server.
    QTest::qWait(200);
    QCOMPARE(f.server.requests().size(), 0);

    // Choosing the workspace that is already active must do nothing: no signal and no new load.
    QSignalSpy changed(&c, &KivoHomeController::changed);
    c.switchWorkspace(QStringLiteral("ws_personal"));
    QCOMPARE(changed.count(), 0);
    QVERIFY(!c.isLoading());
  }

  // Overlapping loads: whatever was chosen last is what the screen shows.
  void lastChosenWorkspaceWins() {
    Fixture f("overlap");
    QList<LocalNoteEntity> seeded;
    // The counts tell the loads apart. 30 notes would mean the ws_office load had the last word,
    // none the ws_personal one, and a single v1 that the last choice won.
    for (int i = 0; i < 30; ++i) seeded << note(QStringLiteral("o%1").arg(i), "ws_office", 1);
    seeded << note("v1", "ws_orvelle", 1);
    f.seed(seeded);
    KivoHomeController c(*f.registry);
    c.start();
    // Both switches follow start() without a return to the event loop in between, so the three
    // loads overlap.
    c.switchWorkspace(QStringLiteral("ws_office"));
    c.switchWorkspace(QStringLiteral("ws_orvelle"));
    QVERIFY(waitUntil([&] { return !c.isLoading(); }));
    QTest::qWait(300);  // the earlier loads finish too, and must change nothing
    QCOMPARE(c.activeWorkspaceId(), QStringLiteral("ws_orvelle"));
    QCOMPARE(c.notes().size(), 1);
    QCOMPARE(c.notes().first().id, QStringLiteral("v1"));
  }

  // The server lists four records that take four different paths: one that is new, one it marks as
  // trashed, one known locally, and one from another workspace. Each is then looked up in the
  // store to see what the merge made of it.
  void serverNotesMergeIntoTheLocalStore() {
    Fixture f("merge");
    // The audio path exists on this device alone. The check below compares the whole row, so a
    // trashed mark from the server may neither delete the note nor alter one of its fields.
    LocalNoteEntity trashedLocally = note("n_trash", "ws_personal", 5, QStringLiteral("Lokal"));
    trashedLocally.localAudioPath = QStringLiteral("/tmp/a.m4a");
    LocalNoteEntity known = note("n_known", "ws_personal", 5, QStringLiteral("Lama"));
    // The server's record has no summary and no audio path. Both must survive the merge, while the
    // title is replaced.
    known.summaryText = QStringLiteral("ringkasan lokal");
    known.localAudioPath = QStringLiteral("/tmp/known.m4a");
    f.seed({trashedLocally, known});
    f.signIn();
    f.answerServerLists(
        Json::array({Json{{"id", "n_new"}, {"workspace_id", "ws_personal"}, {"title", "Baru"}},
                     Json{{"id", "n_trash"},
                          {"workspace_id", "ws_personal"},
                          {"title", "Dibuang"},
                          {"is_trashed", 1}},
                     Json{{"id", "n_known"},
                          {"workspace_id", "ws_personal"},
                          {"title", "Dari Server"},
                          {"status", "summarized"},
                          {"created_at", "2026-02-02T08:00:00.000Z"}},
                     Json{{"id", "n_other"}, {"workspace_id", "ws_office"}}}),
        Json::array({workspaceJson("ws_office", "Kantor Baru", false)}));
    KivoHomeController c(*f.registry);
    c.start();
    // Three notes are n_new, n_trash and n_known; n_other belongs to ws_office and does not count.
    // The AI settings are awaited as well, because they arrive in an answer of their own.
    QVERIFY(waitUntil([&] { return c.notes().size() == 3 && c.aiSettings().has_value(); }));
    const auto fresh = kivo::test::waitFor(f.db->getLocalNote("n_new", "ws_personal"));
    QVERIFY(fresh);
    QCOMPARE(fresh->syncStatus, QStringLiteral("synced"));
    QCOMPARE(fresh->status, QStringLiteral("ready"));  // a record without status is finished
    // No dates from the server: stored with the time of the merge.
    QVERIFY(fresh->updatedAt.startsWith(QDateTime::currentDateTimeUtc().toString("yyyy-MM-dd")));
    const auto trashed = kivo::test::waitFor(f.db->getLocalNote("n_trash", "ws_personal"));
    QCOMPARE(*trashed, trashedLocally);
    const auto merged = kivo::test::waitFor(f.db->getLocalNote("n_known", "ws_personal"));
    QCOMPARE(merged->title, QStringLiteral("Dari Server"));
    QCOMPARE(merged->summaryText, known.summaryText);
    QCOMPARE(merged->localAudioPath, known.localAudioPath);
    // The record has a created_at but no updated_at, so created_at takes its place and replaces
    // the local date of 2026-01-01.
    QCOMPARE(merged->updatedAt, QStringLiteral("2026-02-02T08:00:00.000Z"));
    // A record whose workspace_id differs from the one being loaded is not stored at all, not even
    // under its own workspace.
    QVERIFY(!kivo::test::waitFor(f.db->getLocalNote("n_other", "ws_office")));

    // The server's "ws_office" takes the built-in entry's place; it forbids system audio.
    const QList<WorkspaceSummary> merged3 = c.mergedWorkspaces();
    // Had the server's entry been added next to the built-in one with the same id, there would be
    // four.
    QCOMPARE(merged3.size(), 3);
    QCOMPARE(merged3[1].name, QStringLiteral("Kantor Baru"));
    QVERIFY(c.isSystemAudioAllowedForActiveWorkspace());  // ws_personal is not listed
    c.switchWorkspace(QStringLiteral("ws_office"));
    // The answer depends on the active workspace: the listed ws_office carries
    // allow_desktop_system_audio = false, so switching to it turns the permission off.
    QVERIFY(!c.isSystemAudioAllowedForActiveWorkspace());
  }

  // The system-audio policy an admin changes on the settings page holds for the next
  // recorder sheet, and the workspace list is read again from the server.
  void recorderFollowsThePolicySetInSettings() {
    Fixture f("policy");
    f.signIn();
    f.answerServerLists(Json::array(),
                        Json::array({workspaceJson("ws_personal", "Pribadi", false)}));
    const QString base = QStringLiteral("/v1/workspaces/ws_personal");
    f.server.always("GET", base + "/metrics",
                    ScriptedResponse::json(200, Json{{"workspace_id", "ws_personal"}}));
    f.server.always("GET", base + "/members",
                    ScriptedResponse::json(200, Json{{"members", Json::array()}}));
    f.server.always("GET", base + "/audit-logs",
                    ScriptedResponse::json(200, Json{{"logs", Json::array()}}));
    f.server.always("GET", QStringLiteral("/v1/integrations/google/status"),
                    ScriptedResponse::json(200, Json{{"workspace_id", "ws_personal"}}));
    KivoHomeScreen screen(*f.registry, KivoHomeScreen::defaultBuilders(*f.registry));
    screen.resize(1440, 900);
    screen.show();
    QVERIFY(waitUntil([&] { return screen.controller().workspaces().has_value(); }));
    QVERIFY(!screen.controller().isSystemAudioAllowedForActiveWorkspace());

    child<QAbstractButton>(&screen, "home_tab_settings")->click();
    AdminByokSettingsScreen* admin = nullptr;
    QVERIFY(waitUntil([&] {
      admin = screen.findChild<AdminByokSettingsScreen*>();
      return admin && admin->state().aiSettings().has_value();
    }));
    auto* toggle = admin->findChild<KivoSwitch*>("admin_switch_allow_desktop_system_audio");
    QVERIFY(!toggle->isChecked());
    f.server.enqueue("PATCH", base + "/system-audio-policy",
                     ScriptedResponse::json(200, Json{{"workspace_id", "ws_personal"},
                                                      {"allow_desktop_system_audio", true},
                                                      {"audit_id", "aud_7"}}));
    f.server.always("GET", QStringLiteral("/v1/workspaces"),
                    ScriptedResponse::json(
                        200, Json{{"workspaces",
                                   Json::array({workspaceJson("ws_personal", "Pribadi", true)})}}));
    const int reads = f.server.countOf("GET", QStringLiteral("/v1/workspaces"));
    QTest::mouseClick(toggle, Qt::LeftButton);
    QVERIFY(
        waitUntil([&] { return screen.controller().isSystemAudioAllowedForActiveWorkspace(); }));
    QVERIFY(waitUntil(
        [&] { return f.server.countOf("GET", QStringLiteral("/v1/workspaces")) > reads; }));

    screen.controller().openRecorderSheet();
    VoiceRecorderBottomSheet* sheet = nullptr;
    QVERIFY(waitUntil([&] {
      sheet = screen.window()->findChild<VoiceRecorderBottomSheet*>();
      return sheet != nullptr;
    }));
    QVERIFY(sheet->controller()->allowsSystemAudio());
    QVERIFY(child<QAbstractButton>(screen.window(), "recorder_close_btn"));
    child<QAbstractButton>(screen.window(), "recorder_close_btn")->click();

    // The mobile tab opens the same page, fitted to the phone's width.
    screen.resize(420, 860);
    QVERIFY(waitUntil([&] { return child<QWidget>(&screen, "mobile_bottom_navigation"); }));
    child<QAbstractButton>(&screen, "home_tab_settings")->click();
    KivoSettingsScreen* settings = nullptr;
    QVERIFY(waitUntil([&] {
      settings = screen.findChild<KivoSettingsScreen*>();
      return settings && settings->isVisible();
    }));
    QVERIFY(settings->width() <= 420);
    // The home's settings page carries the watch card in its slot, and its live entry opens
    // live mode on the connection-test note.
    QVERIFY(waitUntil([&] {
      auto* card = settings->findChild<QWidget*>(QStringLiteral("card_watch_management"));
      return card && card->isVisibleTo(settings);
    }));
    auto* live =
        settings->findChild<QAbstractButton*>(QStringLiteral("btn_open_gemini_live_screen"));
    QVERIFY(live && live->isEnabled());
    live->click();
    QVERIFY(waitUntil(
        [&] { return screen.findChild<QWidget*>("gemini_live_mode_screen") != nullptr; }));
  }

  // A selection is checked against the notes a load brings in. An unknown id is dropped from both
  // the controller and the registry, while an id that is present survives a reload.
  void selectedNoteThatDisappearsIsDeselected() {
    Fixture f("deselect");
    f.seed({note("n1", "ws_personal", 1)});
    // Set before the controller exists, as a selection left over from a note that is no longer
    // there.
    f.registry->state(selectedNoteIdProvider).set(QStringLiteral("gone"));
    KivoHomeController c(*f.registry);
    c.start();
    waitLoaded(c);
    QVERIFY(!c.selectedNoteId());
    QVERIFY(!f.registry->state(selectedNoteIdProvider).get());
    // The second half guards the other side: a reload may not clear a selection that is still
    // valid.
    c.selectNoteForDesktop(QStringLiteral("n1"));
    (void)c.loadDataForWorkspace(QStringLiteral("ws_personal"));
    waitLoaded(c);
    QCOMPARE(c.selectedNoteId(), std::optional<QString>(QStringLiteral("n1")));
  }

  // A recovered session whose sync fails after packing is owed to the sync scheduler: the
  // snackbar says the note will sync by itself, and the session is not offered again (that
  // would send it twice).
  void failedRecoverySyncIsOwedToTheScheduler() {
    Fixture f("recover");
    {
      CrashSafeAacRecorder recorder(f.db, kivo::test::freshScratchDir("recover_rec"));
      kivo::test::waitFor(recorder.startSession(QStringLiteral("mic"), QStringLiteral("Terputus"),
                                                QStringLiteral("ws_personal")));
      kivo::test::waitFor(recorder.appendAdtsData(kivo::test::adtsFrames(120, 64), 2560));
      kivo::test::waitFor(recorder.flushActivePart());
      // Dropped without stopping, as a crash leaves it.
    }
    KivoHomeController c(*f.registry);
    QSignalSpy snack(&c, &KivoHomeController::snackbarRequested);
    c.start();
    QVERIFY(waitUntil([&] { return !c.isLoading() && c.recoverableSessions().size() == 1; }));
    const LocalRecordingSessionEntity session = c.recoverableSessions().first();
    kivo::test::waitFor(c.recoverSession(session));  // no session with the server: the sync fails
    QVERIFY(!c.isRecovering());
    QCOMPARE(snack.count(), 1);
    QVERIFY2(snack.first().at(0).toString().startsWith(SyncDeferredError::kWillSyncMessage),
             qPrintable(snack.first().at(0).toString()));
    QCOMPARE(snack.first().at(1).toBool(), false);
    const auto row =
        kivo::test::waitFor(f.db->getRecordingSession(session.sessionId, "ws_personal"));
    QCOMPARE(row->status, QStringLiteral("completed"));
    const QList<LocalPendingUpload> owed = kivo::test::waitFor(f.db->listPendingUploads());
    QCOMPARE(owed.size(), qsizetype(1));
    QCOMPARE(owed.first().sessionId, std::optional<QString>(session.sessionId));
    (void)c.loadDataForWorkspace(QStringLiteral("ws_personal"));
    QVERIFY(waitUntil([&] { return !c.isLoading() && c.recoverableSessions().isEmpty(); }));
  }

  // A note whose processing the server refused says so on its tile, and the server's listing
  // does not paper over it with "synced"; a note still being retried says it waits for its
  // sync, nothing alarming.
  void refusedProcessingShowsOnTheTile() {
    Fixture f("refused");
    LocalNoteEntity refused = note("n_refused", "ws_personal", 90, QStringLiteral("Ditolak"));
    refused.syncStatus = QStringLiteral("failed");
    LocalNoteEntity retrying = note("n_retry", "ws_personal", 90, QStringLiteral("Diulang"),
                                    QStringLiteral("2026-01-02T10:00:00.000Z"));
    retrying.syncStatus = QStringLiteral("syncing");
    f.seed({refused, retrying});
    const auto item = [](const char* noteId, const char* status, const char* code) {
      LocalSyncQueueItem i;
      i.id = QStringLiteral("sq_%1_summarize").arg(QString::fromLatin1(noteId));
      i.workspaceId = QStringLiteral("ws_personal");
      i.noteId = QString::fromLatin1(noteId);
      i.stage = QStringLiteral("summarize");
      i.idempotencyKey = QStringLiteral("idem_%1").arg(QString::fromLatin1(noteId));
      i.payloadJson = QStringLiteral("{}");
      i.status = QString::fromLatin1(status);
      i.attempts = 1;
      i.lastErrorCode = QString::fromLatin1(code);
      i.updatedAt = QStringLiteral("2026-01-01T10:00:00.000Z");
      return i;
    };
    kivo::test::waitFor(f.db->upsertSyncQueueItem(item("n_refused", "failed", "QUOTA_EXCEEDED")));
    kivo::test::waitFor(
        f.db->upsertSyncQueueItem(item("n_retry", "retryable_error", "NETWORK_ERROR")));
    f.signIn();
    f.answerServerLists(Json::array({Json{{"id", "n_refused"},
                                          {"workspace_id", "ws_personal"},
                                          {"title", "Ditolak"},
                                          {"status", "transcribed"}},
                                     Json{{"id", "n_retry"},
                                          {"workspace_id", "ws_personal"},
                                          {"title", "Diulang"},
                                          {"status", "transcribed"}}}),
                        Json::array());
    KivoHomeScreen screen(*f.registry, KivoHomeScreen::defaultBuilders(*f.registry));
    screen.resize(1280, 800);
    screen.show();
    NoteTile* tile = nullptr;
    QVERIFY(waitUntil([&] {
      tile = child<NoteTile>(&screen, QStringLiteral("note_item_n_refused"));
      return tile && tile->showsSyncFailure();
    }));
    QVERIFY(tile->subtitle().startsWith(QStringLiteral("1m 30s • Status: ")));
    QVERIFY2(
        tile->subtitle().endsWith(QStringLiteral(" • Gagal diproses: Kuota Harian Mode Pro Habis")),
        qPrintable(tile->subtitle()));
    QVERIFY(tile->accessibleDescription().contains(QStringLiteral("Kuota harian Mode Pro")));
    QVERIFY(tile->toolTip().startsWith(QStringLiteral("Pemrosesan catatan ini dihentikan.")));
    auto* other = child<NoteTile>(&screen, QStringLiteral("note_item_n_retry"));
    QVERIFY(other);
    QVERIFY(!other->showsSyncFailure());
    QVERIFY(other->showsAwaitingSync());
    QVERIFY(!tile->showsAwaitingSync());
    QCOMPARE(other->accessibleDescription(), QStringLiteral("Menunggu sinkronisasi"));
    // The server listing was merged (its status arrived) but the local sync state stayed.
    QVERIFY(waitUntil([&] {
      const auto row = kivo::test::waitFor(f.db->getLocalNote("n_refused", "ws_personal"));
      return row && row->status == QStringLiteral("transcribed");
    }));
    QCOMPARE(kivo::test::waitFor(f.db->getLocalNote("n_refused", "ws_personal"))->syncStatus,
             QStringLiteral("failed"));
    QCOMPARE(kivo::test::waitFor(f.db->getLocalNote("n_retry", "ws_personal"))->syncStatus,
             QStringLiteral("syncing"));
  }

  // Minutes are not carried over into hours, so 3600 s is "60m 0s", and seconds are not padded:
  // 125 s is 2 x 60 + 5, shown as "2m 5s". The spoken name uses the same two numbers in words.
  void tileTexts_data() {
    QTest::addColumn<qint64>("seconds");
    QTest::addColumn<QString>("subtitle");
    QTest::addColumn<QString>("accessible");
    QTest::newRow("59 s") << qint64(59) << "0m 59s • Status: ready • Sinkron: synced"
                          << "Catatan Rapat, durasi 0 menit 59 detik, status ready";
    QTest::newRow("125 s") << qint64(125) << "2m 5s • Status: ready • Sinkron: synced"
                           << "Catatan Rapat, durasi 2 menit 5 detik, status ready";
    QTest::newRow("3600 s") << qint64(3600) << "60m 0s • Status: ready • Sinkron: synced"
                            << "Catatan Rapat, durasi 60 menit 0 detik, status ready";
  }
  // Both texts come from plain functions of the note, so no screen or registry is needed.
  void tileTexts() {
    QFETCH(qint64, seconds);
    QFETCH(QString, subtitle);
    QFETCH(QString, accessible);
    const LocalNoteEntity n = note("n", "ws_personal", seconds);
    QCOMPARE(noteTileSubtitle(n), subtitle);
    QCOMPARE(noteTileAccessibleName(n), accessible);
  }

  // The widths sit on both sides of the two limits: 900 and up is the desktop layout, 460 to 899
  // the mobile one, and below 460 its compact form.
  void layoutFollowsTheWidth_data() {
    QTest::addColumn<int>("width");
    QTest::addColumn<QString>("layout");
    QTest::newRow("900 desktop") << 900 << "desktop_3pane_split_shell";
    QTest::newRow("899 mobile") << 899 << "mobile_home_layout";
    QTest::newRow("459 compact") << 459 << "mobile_home_layout_compact";
    QTest::newRow("460 mobile") << 460 << "mobile_home_layout";
  }
  void layoutFollowsTheWidth() {
    QFETCH(int, width);
    QFETCH(QString, layout);
    Fixture f("layout");
    KivoHomeScreen screen(*f.registry, KivoHomeScreen::defaultBuilders(*f.registry));
    screen.resize(width, 800);
    screen.show();
    QVERIFY(waitUntil([&] { return screen.layoutWidget() != nullptr; }));
    // The layout widget is fetched again at each poll, since the one first seen may be replaced by
    // the one that suits the width.
    QVERIFY(waitUntil(
        [&] { return screen.layoutWidget() && screen.layoutWidget()->objectName() == layout; }));
  }

  // Desktop: the detail pane follows the selection and a workspace switch clears it.
  void desktopDetailFollowsTheSelection() {
    // Goes through the three states of the detail pane in order: empty at the start, the clicked
    // note, and empty again after a switch, because the selected note belongs to the workspace
    // that was left.
    Fixture f("detail");
    f.seed({note("n1", "ws_personal", 61, QStringLiteral("Rapat Anggaran")),
            note("n2", "ws_personal", 5)});
    KivoHomeScreen screen(*f.registry, KivoHomeScreen::defaultBuilders(*f.registry));
    screen.resize(1440, 900);
    screen.show();
    QVERIFY(waitUntil([&] { return child<QWidget>(&screen, "note_item_n1") != nullptr; }));
    auto* count = child<QLabel>(&screen, "desktop_list_header_count");
    QCOMPARE(count->text(), QStringLiteral("2 Catatan"));
    QVERIFY(waitUntil([&] {
      auto* empty = child<QWidget>(&screen, "desktop_detail_empty_state");
      return empty && empty->isVisible();
    }));
    // The page's object name is made of the workspace and note ids, so waiting for
    // desktop_detail_ws_personal_n1 also shows that the right note was opened.
    QTest::mouseClick(child<QWidget>(&screen, "note_item_n1"), Qt::LeftButton);
    QVERIFY(waitUntil([&] {
      auto* page = child<QWidget>(&screen, "desktop_detail_ws_personal_n1");
      return page && page->isVisible();
    }));
    QCOMPARE(shownNoteId(&screen), QStringLiteral("n1"));
    QCOMPARE(f.registry->state(selectedNoteIdProvider).get(),
             std::optional<QString>(QStringLiteral("n1")));
    QTest::mouseClick(child<QAbstractButton>(&screen, "switch_to_office_btn"), Qt::LeftButton);
    QVERIFY(waitUntil(
        [&] { return child<QWidget>(&screen, "desktop_detail_empty_state")->isVisible(); }));
    // The two workspace buttons have to agree with the switch: exactly one of them is checked.
    QVERIFY(child<QAbstractButton>(&screen, "switch_to_office_btn")->isChecked());
    QVERIFY(!child<QAbstractButton>(&screen, "switch_to_personal_btn")->isChecked());
  }

  // A transcript hit of the search opens its note at the passage; a tile opens it plainly.
  // On the desktop, choosing the shown note's tile again keeps the detail as it is.
  void transcriptHitOpensTheNoteAtItsPassage_data() {
    // Each entry is a call to the detail builder, written as the note id, "@" and the passage in
    // milliseconds, or "-" without one. The mobile row has one call more, as choosing the tile
    // opens the page again there.
    QTest::addColumn<int>("width");
    QTest::addColumn<QStringList>("opened");
    QTest::newRow("desktop") << 1440 << QStringList{"n1@-", "n1@61234"};
    QTest::newRow("mobile") << 600 << QStringList{"n1@-", "n1@61234", "n1@-"};
  }
  void transcriptHitOpensTheNoteAtItsPassage() {
    QFETCH(int, width);
    QFETCH(QStringList, opened);
    Fixture f("landing");
    f.seed({note("n1", "ws_personal", 70, QStringLiteral("Rapat Anggaran"))});
    (void)kivo::test::waitFor(f.db->indexTranscriptJsonl(
        QStringLiteral(
            R"({"speaker":"Alice","start_ms":61234,"end_ms":64000,"text":"anggaran disetujui"})"
            "\n"),
        QStringLiteral("n1"), QStringLiteral("ws_personal")));
    KivoHomeBuilders builders = KivoHomeScreen::defaultBuilders(*f.registry);
    QStringList calls;
    // Wraps the default builder to log each call, then passes the call on so that a real page
    // appears. The default is copied into the lambda when the lambda is created, before the
    // assignment; a later lookup would find the wrapper and call itself.
    builders.noteDetailBuilder = [&calls, placeholder = builders.noteDetailBuilder](
                                     QWidget* parent, const QString& workspaceId,
                                     const QString& noteId, const QList<LocalNoteEntity>& notes,
                                     std::optional<qint64> transcriptOriginalMs) {
      calls << noteId + QLatin1Char('@') +
                   (transcriptOriginalMs ? QString::number(*transcriptOriginalMs)
                                         : QStringLiteral("-"));
      return placeholder(parent, workspaceId, noteId, notes, transcriptOriginalMs);
    };
    KivoHomeScreen screen(*f.registry, builders);
    screen.resize(width, 900);
    screen.show();
    QVERIFY(waitUntil([&] { return child<QWidget>(&screen, "note_item_n1") != nullptr; }));
    QTest::mouseClick(child<QWidget>(&screen, "note_item_n1"), Qt::LeftButton);
    QVERIFY(waitUntil([&] { return calls.size() == 1; }));

    auto* input = child<QLineEdit>(&screen, "hybrid_search_input");
    // Setting the text is not enough to submit the search; the Return key below does that.
    input->setText(QStringLiteral("anggaran"));
    QTest::keyClick(input, Qt::Key_Return);
    // The name of the hit carries the workspace, the note and its position in the list, here the
    // first with index 0.
    QVERIFY(waitUntil([&] {
      auto* hit = child<QWidget>(&screen, "offline_hit_ws_personal_n1_0");
      return hit && hit->isVisible();
    }));
    QTest::mouseClick(child<QWidget>(&screen, "offline_hit_ws_personal_n1_0"), Qt::LeftButton);
    QVERIFY(waitUntil([&] { return calls.size() == 2; }));
    // The same 61234 as start_ms in the indexed line, so the hit leads to the start of the passage
    // that was said.
    QCOMPARE(screen.controller().selectedTranscriptOriginalMs(), std::optional<qint64>(61234));

    QTest::mouseClick(child<QWidget>(&screen, "note_item_n1"), Qt::LeftButton);
    // On the desktop a third call must not come, and an absence can only be seen after giving it
    // time. The mobile layout has to make its third call within the same 200 ms.
    QTest::qWait(200);
    QCOMPARE(calls, opened);
    // The page shown still belongs to the note.
    QCOMPARE(shownNoteId(&screen), QStringLiteral("n1"));
  }

  // Covers the card before settings arrive and the two ends of its bar.
  void quotaCardStates() {
    AiQuotaCard card;
    QCOMPARE(card.accessibleName(),
             QStringLiteral("Status Kuota AI: Mode Pro atau BYOK siap digunakan"));
    AiSettingsResponse s;
    s.activeAiMode = AiMode::byok;
    s.usedProMinsToday = 5;
    // A quota of 0 would be a division by zero; the bar has to stay at 0 while the text still
    // shows 5 / 0.
    s.dailyProQuotaMins = 0;
    card.setSettings(s);
    QCOMPARE(child<QLabel>(&card, "quota_card_title")->text(), QStringLiteral("Mode: BYOK"));
    QCOMPARE(child<QLabel>(&card, "quota_card_text")->text(), QStringLiteral("5 / 0 menit"));
    QCOMPARE(card.progressPermille(), 0);
    s.activeAiMode = AiMode::pro;
    s.usedProMinsToday = 90;
    s.dailyProQuotaMins = 60;
    card.setSettings(s);
    // 90 of 60 minutes would be 1500 per mille, so the bar stops at 1000. The accessible name
    // keeps the real figures.
    QCOMPARE(card.progressPermille(), 1000);
    QCOMPARE(card.accessibleName(), QStringLiteral("Kuota AI Mode PRO: 90 dari 60 menit terpakai"));
  }

  // Opens a section and then the workspace chooser, and ends by switching through the chooser
  // instead of the sidebar buttons used in the detail test.
  void sectionsAndChooser() {
    Fixture f("sections");
    KivoHomeScreen screen(*f.registry, KivoHomeScreen::defaultBuilders(*f.registry));
    screen.resize(1440, 900);
    screen.show();
    QVERIFY(waitUntil([&] { return child<QWidget>(&screen, "home_tab_action_items"); }));
    QTest::mouseClick(child<QAbstractButton>(&screen, "home_tab_action_items"), Qt::LeftButton);
    QVERIFY(waitUntil([&] { return screen.findChild<ActionItemsTabView*>() != nullptr; }));
    // The fixture holds no notes, so the section has to come up with an empty list and not fail.
    QCOMPARE(screen.findChild<ActionItemsTabView*>()->state().items().size(), 0);
    QCOMPARE(child<QLabel>(&screen, "desktop_list_header_title")->text(),
             QStringLiteral("Action Items"));
    QCOMPARE(child<QAbstractButton>(&screen, "home_tab_action_items")->accessibleName(),
             QStringLiteral("Navigasi Action Items"));

    QTest::mouseClick(child<QAbstractButton>(&screen, "workspace_switcher_button"), Qt::LeftButton);
    // The options are searched from the window down, because the chooser need not be a child of
    // the layout that opened it.
    QVERIFY(waitUntil(
        [&] { return screen.window()->findChild<QWidget*>("workspace_option_ws_orvelle"); }));
    QWidget* window = screen.window();
    auto* personal = child<QAbstractButton>(window, "workspace_option_ws_personal");
    QVERIFY(personal->isChecked());
    QCOMPARE(child<QLabel>(personal, "workspace_option_subtitle")->text(),
             QStringLiteral("ws_personal (owner)"));
    // For the other workspaces just the id and the separator are compared; the wording after them
    // is left open.
    QVERIFY(child<QLabel>(child<QWidget>(window, "workspace_option_ws_office"),
                          "workspace_option_subtitle")
                ->text()
                .startsWith(QStringLiteral("ws_office • ")));
    QTest::mouseClick(child<QAbstractButton>(window, "workspace_option_ws_orvelle"),
                      Qt::LeftButton);
    QVERIFY(waitUntil([&] { return screen.controller().activeWorkspaceId() == "ws_orvelle"; }));
  }

  // Pictures of the home screen in both layouts, every section and the recorder sheet: none
  // blank, each showing its named parts. Saved for a person to look at when
  // KIVO_SCREENSHOT_DIR names a folder (scripts/screenshots).
  void screenshots() {
    Fixture f("shots");
    ui::applyAppTheme(*qApp);
    f.seed({note("n1", "ws_personal", 3725, QStringLiteral("Rapat Anggaran Kuartal 4"),
                 "2026-12-17T09:00:00.000Z"),
            note("n2", "ws_personal", 125, QStringLiteral("Sinkronisasi Tim Produk"),
                 "2026-12-16T09:00:00.000Z"),
            note("n3", "ws_personal", 59, QStringLiteral("Catatan Rekaman Suara"),
                 "2026-12-15T09:00:00.000Z")});
    {
      CrashSafeAacRecorder recorder(f.db, kivo::test::freshScratchDir("shots_rec"));
      kivo::test::waitFor(recorder.startSession(QStringLiteral("mic"), QStringLiteral("Terputus"),
                                                QStringLiteral("ws_personal")));
      kivo::test::waitFor(recorder.appendAdtsData(kivo::test::adtsFrames(120, 64), 2560));
      kivo::test::waitFor(recorder.flushActivePart());
    }
    KivoHomeScreen screen(*f.registry, KivoHomeScreen::defaultBuilders(*f.registry));
    screen.resize(1440, 900);
    screen.show();
    QVERIFY(waitUntil([&] { return child<QWidget>(&screen, "note_item_n1") != nullptr; }));
    QTest::qWait(300);
    KIVO_VERIFY_SCREENSHOT(
        screen, "home_desktop_empty_detail",
        {"desktop_pane_sidebar", "desktop_list_header_title", "note_item_n1", "note_item_n3",
         "hybrid_search_input", "recover_recordings_banner", "desktop_detail_empty_state"});
    QTest::mouseClick(child<QWidget>(&screen, "note_item_n1"), Qt::LeftButton);
    QTest::qWait(300);
    KIVO_VERIFY_SCREENSHOT(screen, "home_desktop_selected",
                           {"note_item_n1", "desktop_detail_ws_personal_n1", "note_detail_title"});
    screen.resize(420, 860);
    QTest::qWait(500);
    KIVO_VERIFY_SCREENSHOT(screen, "home_mobile_420",
                           {"mobile_home_layout_compact", "mobile_app_bar",
                            "mobile_bottom_navigation", "note_item_n1", "fab_open_recorder"});
    screen.resize(1440, 900);
    QTest::qWait(300);
    const QList<std::pair<const char*, const char*>> sections{
        {"home_tab_action_items", "action_items_tab_view"},
        {"home_tab_reminders", "reminders_tab_view"},
        {"home_tab_folders", "shared_folders_tab_view"},
        {"home_tab_settings", "settings_title_bar"}};
    for (const auto& [tab, section] : sections) {
      child<QAbstractButton>(&screen, tab)->click();
      QTest::qWait(400);
      KIVO_VERIFY_SCREENSHOT(screen, "section_" + QString::fromLatin1(tab).mid(9),
                             {QString::fromLatin1(tab), QString::fromLatin1(section)});
    }
    child<QAbstractButton>(&screen, "home_tab_all_notes")->click();
    QTest::qWait(200);
    screen.controller().openRecorderSheet();
    QTest::qWait(800);
    KIVO_VERIFY_SCREENSHOT(*screen.window(), "recorder_sheet_idle",
                           {"voice_recorder_bottom_sheet", "recorder_sheet_title",
                            "recorder_start_form", "recorder_title_field", "recorder_start_btn"});
  }

  // Drives the keyboard shortcuts from a section without the search field in use, so Ctrl+F has to
  // change the section as well as move the focus.
  void ctrlFFocusesTheSearchField() {
    Fixture f("keys");
    KivoHomeScreen screen(*f.registry, KivoHomeScreen::defaultBuilders(*f.registry));
    screen.resize(1440, 900);
    screen.show();
    // hasFocus() is true only inside the active window, and shortcuts depend on it too, so the
    // window is activated and awaited before a key is sent.
    QApplication::setActiveWindow(&screen);
    QVERIFY(QTest::qWaitForWindowActive(&screen));
    QVERIFY(waitUntil([&] { return child<QWidget>(&screen, "home_tab_reminders"); }));
    // Leaves the notes section on purpose; starting from it, the tab check after Ctrl+F would pass
    // without a change.
    QTest::mouseClick(child<QAbstractButton>(&screen, "home_tab_reminders"), Qt::LeftButton);
    QTest::keyClick(&screen, Qt::Key_F, Qt::ControlModifier);
    QVERIFY(waitUntil([&] {
      auto* input = child<QLineEdit>(&screen, "hybrid_search_input");
      return input && input->hasFocus();
    }));
    QCOMPARE(screen.controller().currentTab(), HomeTab::allNotes);

    // Ctrl+N opens the recorder; Escape closes it again.
    QTest::keyClick(&screen, Qt::Key_N, Qt::ControlModifier);
    QVERIFY(waitUntil([&] {
      auto* sheet = screen.window()->findChild<QWidget*>("voice_recorder_bottom_sheet");
      return sheet && sheet->isVisible();
    }));
    // Sent to the widget that has the focus, as a real key press would be, so the sheet has to
    // receive Escape from wherever it put the focus.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    QVERIFY(waitUntil([&] {
      // Waits for the sheet to be gone from the widget tree; a sheet that is merely hidden would
      // still be found.
      return screen.window()->findChild<QWidget*>("voice_recorder_bottom_sheet") == nullptr;
    }));
  }
};

KIVO_TEST_MAIN_GUI(HomeScreenTest)
#include "home_screen_test.moc"
