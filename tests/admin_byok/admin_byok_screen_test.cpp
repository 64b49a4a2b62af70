#include "admin_fixture.h"

#include "core/async/spawn.h"
#include "core/branding/kivo_switch.h"
#include "core/errors/failure_ux.h"
#include "core/errors/kivo_error_banner.h"
#include "core/ui/busy_button.h"
#include "features/admin_byok/admin_byok_screen.h"
#include "features/admin_byok/admin_byok_screen_state.h"
#include "features/admin_byok/admin_byok_texts.h"
#include "features/admin_byok/admin_office_cards.h"
#include "features/admin_byok/invite_workspace_member_dialog.h"
#include "screenshot_check.h"

#include <QComboBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QToolButton>

#include <mutex>

using namespace kivo;
using namespace kivo::test;

Q_DECLARE_METATYPE(kivo::test::ScriptedResponse)

namespace {

struct Screen {
  AdminFixture& f;
  std::unique_ptr<AdminByokSettingsScreen> screen;

  explicit Screen(AdminFixture& fixture, int width = 1100) : f(fixture) {
    AdminByokSettingsConfig config;
    config.workspaceId = QStringLiteral("ws_a");
    screen = std::make_unique<AdminByokSettingsScreen>(*f.registry, std::move(config));
    screen->resize(width, 900);
    screen->show();
  }
  AdminByokSettingsScreenState& state() { return screen->state(); }
  // Settings loaded and the first office load applied.
  bool settle() {
    return QTest::qWaitFor(
        [&] {
          return !state().loading() && f.api.server.countOf("GET", kAuditPath) >= 1 &&
                 !state().members().isEmpty();
        },
        10000);
  }
  template <class T = QWidget>
  T* find(const QString& key) {
    return screen->findChild<T*>(key);
  }
  QString banner() {
    auto* b = screen->findChild<KivoErrorBanner*>();
    if (!b || !b->isVisibleTo(screen.get())) return {};
    const ErrorUxDescriptor d = b->description();
    return d.title + " | " + d.message;
  }
};

// Collects every log line written while it lives.
class LogCapture {
public:
  LogCapture() {
    s_lines = &m_lines;
    m_previous = qInstallMessageHandler(&LogCapture::handle);
  }
  ~LogCapture() {
    qInstallMessageHandler(m_previous);
    s_lines = nullptr;
  }
  [[nodiscard]] QString all() const { return m_lines.join('\n'); }

private:
  static void handle(QtMsgType, const QMessageLogContext& context, const QString& message) {
    if (s_lines)
      *s_lines << QString::fromLatin1(context.category ? context.category : "") + ": " + message;
  }
  static inline QStringList* s_lines = nullptr;
  QStringList m_lines;
  QtMessageHandler m_previous = nullptr;
};

QMessageBox* openConfirmation(QWidget* screen, const char* key) {
  QMessageBox* box = nullptr;
  (void)QTest::qWaitFor(
      [&] {
        box = screen->findChild<QMessageBox*>(QString::fromLatin1(key));
        return box && box->isVisible();
      },
      3000);
  return box;
}

}  // namespace

class AdminByokScreenTest final : public QObject {
  Q_OBJECT

private slots:
  void formatBytes_data() {
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<QString>("text");
    QTest::newRow("one GiB") << qint64(1073741824) << "1.00 GB";
    QTest::newRow("just below a GiB") << qint64(1073741823) << "1024.0 MB";
    QTest::newRow("one MiB") << qint64(1048576) << "1.0 MB";
    QTest::newRow("one KiB") << qint64(1024) << "1.0 KB";
    QTest::newRow("below a KiB") << qint64(1023) << "1023 B";
    QTest::newRow("soft limit") << qint64(9126805504) << "8.50 GB";
  }
  void formatBytes() {
    QFETCH(qint64, bytes);
    QFETCH(QString, text);
    QCOMPARE(admin_byok::_formatBytes(bytes), text);
  }

  // A preview that hides the key is shown as it came; anything else keeps its last 4 only.
  void maskedPreview_data() {
    QTest::addColumn<std::optional<QString>>("preview");
    QTest::addColumn<QString>("shown");
    QTest::newRow("none") << std::optional<QString>() << "Belum ada kunci";
    QTest::newRow("blank") << std::optional<QString>("  ") << "Belum ada kunci";
    QTest::newRow("bullets") << std::optional<QString>("AIza••••x9Qk") << "AIza••••x9Qk";
    QTest::newRow("stars") << std::optional<QString>("AIza****x9Qk") << "AIza****x9Qk";
    QTest::newRow("dots") << std::optional<QString>("AIza...x9Qk") << "AIza...x9Qk";
    QTest::newRow("a clear key") << std::optional<QString>("AIzaSyD-clear-key-7788") << "••••7788";
    QTest::newRow("a short clear text") << std::optional<QString>("abcd") << "••••";
  }
  void maskedPreview() {
    QFETCH(std::optional<QString>, preview);
    QFETCH(QString, shown);
    QCOMPARE(admin_byok::maskedPreviewText(preview), shown);
  }

  void quotaRatio_data() {
    QTest::addColumn<qint64>("used");
    QTest::addColumn<qint64>("quota");
    QTest::addColumn<QString>("percent");
    QTest::newRow("no quota") << qint64(10) << qint64(0) << "0%";
    QTest::newRow("over the quota") << qint64(150) << qint64(120) << "100%";
    QTest::newRow("a quarter") << qint64(30) << qint64(120) << "25%";
    QTest::newRow("rounds") << qint64(1) << qint64(3) << "33%";
  }
  void quotaRatio() {
    QFETCH(qint64, used);
    QFETCH(qint64, quota);
    QFETCH(QString, percent);
    QCOMPARE(admin_byok::percentText(admin_byok::quotaRatio(used, quota)), percent);
  }

  // The loaded screen: the tier rule, the quota bar, the switch from the workspace's own
  // policy, the limit texts from the limits read, members and the audit log.
  void loadedScreenShowsWhatTheServerSaid() {
    AdminFixture f;
    f.scriptDefaults(/*allowSystemAudio=*/false,
                     settingsJson({{"used_pro_mins_today", 150},
                                   {"byok_masked_preview", "AIzaSyClearText9876"}}));
    Json metrics{{"workspace_id", "ws_a"},
                 {"r2_bytes_used", 1073741824},
                 {"r2_soft_limit_bytes", 4294967296},
                 {"r2_hard_limit_bytes", 5368709120},
                 {"r2_pressure_mode", false},
                 {"d1_daily_write_limit", 50000},
                 {"d1_write_alarm_threshold", 40000},
                 {"tts_cached_count", 3},
                 {"pro_vs_byok",
                  {{"total_members", 4},
                   {"pro_enabled_members", 2},
                   {"pro_notes_processed_count", 7},
                   {"byok_notes_processed_count", 5},
                   {"estimated_pro_cost_usd_today", 1.234}}}};
    f.api.server.always("GET", kMetricsPath, ScriptedResponse::json(200, metrics));
    Json logs = Json::array();
    for (int i = 1; i <= 6; ++i) {
      logs.push_back(auditJson(qPrintable(QString("a%1").arg(i)),
                               qPrintable(QString("action_%1").arg(i)), "2025-01-31T10:00:00Z"));
    }
    f.api.server.always("GET", kAuditPath, ScriptedResponse::json(200, {{"logs", logs}}));
    Screen s(f);
    QVERIFY(s.settle());
    QTRY_COMPARE(s.screen->findChildren<QWidget*>("admin_audit_row").size(), 5);

    QVERIFY(s.find<QPushButton>("byok_tier_paid_chip")->isChecked());
    QCOMPARE(textOf(s.screen.get(), "byok_key_tier_badge"), QString("key_tier: paid"));
    QVERIFY(s.find<QLabel>("byok_key_tier_badge")->styleSheet().contains("#1e8e3e"));
    QVERIFY(s.find<QPushButton>("select_ai_mode_pro")->isChecked());
    // A preview that is the key in the clear never reaches the screen whole.
    QCOMPARE(textOf(s.screen.get(), "byok_masked_preview_badge"), QString("••••9876"));

    auto* quota = s.find<QProgressBar>("pro_quota_bar");
    QCOMPARE(quota->value(), quota->maximum());
    QCOMPARE(quota->accessibleDescription(), QString("100%"));
    QVERIFY(quota->styleSheet().contains("#d93025"));
    QCOMPARE(textOf(s.screen.get(), "pro_quota_label"),
             QString("150 / 120 menit Pro terpakai (Reset UTC: 2027-01-05)"));

    // The workspace does not allow system audio: the switch starts off.
    QCOMPARE(s.find<KivoSwitch>("admin_switch_allow_desktop_system_audio")->isChecked(), false);

    QCOMPARE(textOf(s.screen.get(), "r2_storage_line"),
             QString("R2 Terpakai: 1.00 GB / 4.00 GB Ambang Peringatan (5.00 GB Batas Free Tier)"));
    QCOMPARE(s.find<QProgressBar>("r2_storage_progress_bar")->accessibleDescription(),
             QString("20%"));
    QVERIFY(!shown(s.screen.get(), "r2_pressure_badge"));
    QCOMPARE(textOf(s.screen.get(), "d1_budget_line"),
             QString("Anggaran Tulis D1 Harian: 40000 / 50000 baris · TTS R2 Cache: 3 · Arsip "
                     "Drive: 0 · Folder Tim: 0"));
    QCOMPARE(textOf(s.screen.get(), "pro_vs_byok_line"),
             QString("Perbandingan Pro vs BYOK: 7 catatan Pro · 5 catatan BYOK"));
    QCOMPARE(textOf(s.screen.get(), "pro_cost_line"),
             QString("Estimasi Biaya Pro Hari Ini: $1.23 · Kunci BYOK Paid Tier: 0 · Anggota Pro "
                     "Aktif: 2/4"));

    // The owner can lose sessions but not membership; a member without a role is a member.
    QVERIFY(s.find("btn_revoke_sessions_u_owner"));
    QVERIFY(!s.find("btn_remove_member_u_owner"));
    QVERIFY(s.find("btn_remove_member_u_2"));
    QVERIFY(labelTexts(s.screen.get()).contains("Olivia (owner@kantor.test)"));
    QVERIFY(labelTexts(s.screen.get())
                .contains("Role: member · token_version: v1 · Pro: 0/120m · key_tier: unknown"));

    const QList<QWidget*> rows = s.screen->findChildren<QWidget*>("admin_audit_row");
    QCOMPARE(rows.first()->findChild<QLabel*>("audit_action")->text(), QString("action_1"));
    QCOMPARE(rows.first()->findChild<QLabel*>("audit_date")->text(), QString("2025-01-31"));
    QCOMPARE(rows.first()->findChild<QLabel*>("audit_subtitle")->text(),
             QString("Aktor: owner@kantor.test · Target: u_2"));
  }

  // Without metrics the card falls back to the AI settings' storage and the default budget.
  void metricsFallBackToTheSettings() {
    AdminFixture f;
    f.scriptDefaults(true, settingsJson({{"key_tier", "paid"},
                                         {"r2_bytes_used", 9126805504},
                                         {"daily_pro_quota_mins", 0}}));
    f.api.server.always("GET", kMetricsPath, ScriptedResponse::apiError(500, "UNKNOWN", "x"));
    Screen s(f);
    QVERIFY(s.settle());
    QVERIFY(shown(s.screen.get(), "r2_pressure_badge"));
    QCOMPARE(textOf(s.screen.get(), "r2_pressure_badge"), QString("Tekanan R2 ≥ 8.50 GB"));
    QCOMPARE(textOf(s.screen.get(), "pro_cost_line"),
             QString("Estimasi Biaya Pro Hari Ini: $0.00 · Kunci BYOK Paid Tier: 1 · Anggota Pro "
                     "Aktif: 0/0"));
    QCOMPARE(s.find<QProgressBar>("pro_quota_bar")->accessibleDescription(), QString("0%"));
    QVERIFY(s.find<QProgressBar>("pro_quota_bar")->styleSheet().contains("#1a73e8"));
    QCOMPARE(s.find<KivoSwitch>("admin_switch_allow_desktop_system_audio")->isChecked(), true);
  }

  // Test and save send exactly the bodies the server reads; the key is a password field, is emptied
  // after a save and never appears in the log.
  void testAndSaveTheKey() {
    AdminFixture f;
    f.scriptDefaults();
    Screen s(f);
    QVERIFY(s.settle());
    auto* field = s.find<QLineEdit>("byok_key_input");
    QCOMPARE(field->echoMode(), QLineEdit::Password);
    const QString key = QStringLiteral("AIzaSyTopSecretKey000111");
    LogCapture logs;

    // An empty field tests the stored key.
    f.api.server.enqueue("POST", kTestKeyPath,
                         ScriptedResponse::json(200, {{"valid", false}, {"upstream_status", 401}}));
    s.find<QPushButton>("btn_test_byok_key")->click();
    QTRY_VERIFY(s.state().testResult().has_value());
    Json body = f.api.server.requestsTo("POST", kTestKeyPath).at(0).json();
    QVERIFY(!body.contains("api_key_candidate"));
    QCOMPARE(body["key_tier_hint"], "paid");
    QCOMPARE(textOf(s.screen.get(), "test_key_result_title"),
             QString("✗ Kunci Tidak Valid / Upstream Menolak"));
    QCOMPARE(textOf(s.screen.get(), "test_key_result_details"),
             QString("Tier: unknown | Status: 401"));

    // A typed key is tested trimmed, with the tier chosen on screen.
    s.find<QPushButton>("byok_tier_free_chip")->click();
    field->setText("  " + key + " ");
    f.api.server.enqueue(
        "POST", kTestKeyPath,
        ScriptedResponse::json(200, {{"valid", true}, {"tier", "free"}, {"upstream_status", 200}}));
    s.find<QPushButton>("btn_test_byok_key")->click();
    QTRY_VERIFY(s.state().testResult() && s.state().testResult()->valid);
    body = f.api.server.requestsTo("POST", kTestKeyPath).at(1).json();
    QCOMPARE(QString::fromStdString(body["api_key_candidate"]), key);
    QCOMPARE(body["key_tier_hint"], "free");

    // A third test within ten minutes is refused by the server: the banner explains it.
    f.api.server.enqueue("POST", kTestKeyPath,
                         ScriptedResponse::apiError(429, "TEST_KEY_RATE_LIMITED", ""));
    s.find<QPushButton>("btn_test_byok_key")->click();
    QTRY_VERIFY(s.state().error().has_value());
    QCOMPARE(s.banner(), QString("Batas Uji Kunci Tercapai | Batas uji coba kunci API maksimal 3 "
                                 "kali per 10 menit. Silakan coba beberapa saat lagi."));

    // Saving with BYOK chosen: the answer's preview and mode are shown, the field emptied.
    s.find<QPushButton>("select_ai_mode_byok")->click();
    f.api.server.enqueue("PUT", kKeyPath,
                         ScriptedResponse::json(200, {{"has_byok_key", true},
                                                      {"byok_masked_preview", "AIza••••0111"},
                                                      {"byok_key_version", 2},
                                                      {"active_ai_mode", "byok"}}));
    auto* save = s.find<QPushButton>("btn_save_byok_key");
    save->click();
    QTRY_COMPARE(s.state().successMessage().value_or(QString()),
                 QString::fromUtf8(AdminByokSettingsScreenState::kSaveSuccess));
    body = f.api.server.requestsTo("PUT", kKeyPath).at(0).json();
    QCOMPARE(body, Json::parse(R"({"workspace_id":"ws_a","api_key":"AIzaSyTopSecretKey000111",)"
                               R"("active_ai_mode":"byok","key_tier_hint":"free"})"));
    QVERIFY(field->text().isEmpty());
    QVERIFY(s.banner().isEmpty());
    QCOMPARE(textOf(s.screen.get(), "byok_masked_preview_badge"), QString("AIza••••0111"));
    QCOMPARE(textOf(s.screen.get(), "byok_key_tier_badge"), QString("key_tier: free"));

    // Saving with the field empty still sends the key as "" (a mode change only).
    f.api.server.enqueue("PUT", kKeyPath,
                         ScriptedResponse::json(200, {{"has_byok_key", true},
                                                      {"byok_masked_preview", "AIza••••0111"},
                                                      {"byok_key_version", 2},
                                                      {"active_ai_mode", "byok"}}));
    save->click();
    QTRY_COMPARE(f.api.server.countOf("PUT", kKeyPath), 2);
    QCOMPARE(f.api.server.requestsTo("PUT", kKeyPath).at(1).json()["api_key"], "");
    QTRY_VERIFY(!s.state().saving());
    QVERIFY(!logs.all().contains(key));
    QVERIFY(!logs.all().contains("TopSecret"));
  }

  // The busy rule: while a save runs both key buttons are disabled and only save spins.
  void saveAndTestDoNotOverlap() {
    AdminFixture f;
    f.scriptDefaults();
    Screen s(f);
    QVERIFY(s.settle());
    f.api.server.enqueue("PUT", kKeyPath,
                         ScriptedResponse::json(200, {{"has_byok_key", true},
                                                      {"byok_masked_preview", "AIza••••0111"},
                                                      {"byok_key_version", 2},
                                                      {"active_ai_mode", "pro"}})
                             .withDelay(500));
    auto* save = s.find<ui::BusyButton>("btn_save_byok_key");
    auto* test = s.find<ui::BusyButton>("btn_test_byok_key");
    save->click();
    QTRY_VERIFY(s.state().saving());
    QVERIFY(save->isBusy() && !test->isBusy());
    QVERIFY(!save->isEnabled() && !test->isEnabled());
    QVERIFY(save->text().isEmpty());
    test->click();
    QTRY_VERIFY(!s.state().saving());
    QCOMPARE(f.api.server.countOf("POST", kTestKeyPath), 0);
    QCOMPARE(save->text(), QString("Simpan Kunci BYOK"));
  }

  void policySwitch_data() {
    QTest::addColumn<bool>("startAllowed");
    QTest::addColumn<ScriptedResponse>("answer");
    QTest::addColumn<bool>("shownAfter");
    QTest::addColumn<QString>("message");
    QTest::newRow("switched on") << false
                                 << ScriptedResponse::json(200,
                                                           {{"workspace_id", "ws_a"},
                                                            {"allow_desktop_system_audio", true},
                                                            {"audit_id", "aud_1"}})
                                 << true
                                 << "Kebijakan System Audio Loopback diaktifkan (Audit ID: aud_1).";
    QTest::newRow("switched off, no audit id")
        << true
        << ScriptedResponse::json(200,
                                  {{"workspace_id", "ws_a"}, {"allow_desktop_system_audio", false}})
        << false << "Kebijakan System Audio Loopback dimatikan (Audit ID: ).";
    QTest::newRow("refused: the switch keeps its value")
        << false << ScriptedResponse::apiError(403, "FORBIDDEN", "Bukan admin.") << false
        << QString();
  }
  void policySwitch() {
    QFETCH(bool, startAllowed);
    QFETCH(ScriptedResponse, answer);
    QFETCH(bool, shownAfter);
    QFETCH(QString, message);
    AdminFixture f;
    f.scriptDefaults(startAllowed);
    Screen s(f);
    QVERIFY(s.settle());
    auto* toggle = s.find<KivoSwitch>("admin_switch_allow_desktop_system_audio");
    QCOMPARE(toggle->isChecked(), startAllowed);
    QSignalSpy changed(s.screen.get(), &AdminByokSettingsScreen::systemAudioPolicyChanged);
    f.api.server.enqueue("PATCH", kPolicyPath, answer.withDelay(200));
    QTest::mouseClick(toggle, Qt::LeftButton);
    QTRY_VERIFY(s.state().policyUpdating());
    QVERIFY(!toggle->isEnabled());
    QTRY_VERIFY(!s.state().policyUpdating());
    QVERIFY(toggle->isEnabled());
    QCOMPARE(f.api.server.requestsTo("PATCH", kPolicyPath).at(0).json(),
             Json({{"allow_desktop_system_audio", !startAllowed}}));
    QCOMPARE(toggle->isChecked(), shownAfter);
    if (message.isEmpty()) {
      QCOMPARE(changed.count(), 0);
      QCOMPARE(s.banner(), QString("Khusus Admin Workspace | ") +
                               AdminByokSettingsScreenState::kAdminOnlyMessage);
    } else {
      QCOMPARE(changed.count(), 1);
      QCOMPARE(changed.at(0).at(1).toBool(), shownAfter);
      QCOMPARE(textOf(s.screen.get(), "admin_success_text"), message);
    }
  }

  // Nothing loaded: what failed is told through the error mapping, and "Coba Lagi" loads again.
  void loadFailures_data() {
    QTest::addColumn<ScriptedResponse>("answer");
    QTest::addColumn<QString>("title");
    QTest::newRow("not an admin") << ScriptedResponse::apiError(403, "FORBIDDEN", "forbidden")
                                  << "Khusus Admin Workspace";
    QTest::newRow("not an admin, roles named")
        << ScriptedResponse::json(
               403, {{"error",
                      {{"code", "TENANT_MISMATCH"},
                       {"message", "Hanya owner atau admin workspace yang dapat melakukan ini."},
                       {"details", {{"role", "member"}, {"required_roles", {"owner", "admin"}}}}}}})
        << "Khusus Admin Workspace";
    QTest::newRow("another workspace")
        << ScriptedResponse::apiError(403, "TENANT_MISMATCH", "Tidak ada akses ke workspace ini.")
        << "Ketidakcocokan Workspace";
    QTest::newRow("no connection") << ScriptedResponse::drop() << "Tidak Dapat Terhubung ke Server";
    QTest::newRow("server error") << ScriptedResponse::apiError(500, "AI_UPSTREAM_ERROR", "")
                                  << "Gangguan Layanan AI Upstream";
    QTest::newRow("malformed") << ScriptedResponse::json(200, {{"can_use_pro", "yes"}})
                               << "Terjadi Kesalahan Sistem";
  }
  void loadFailures() {
    QFETCH(ScriptedResponse, answer);
    QFETCH(QString, title);
    AdminFixture f;
    f.scriptDefaults();
    f.api.server.always("GET", kSettingsPath, answer);
    Screen s(f);
    QTRY_VERIFY_WITH_TIMEOUT(!s.state().loading() && s.state().error(), 10000);
    QVERIFY(!s.state().aiSettings());
    QVERIFY(s.banner().startsWith(title + " | "));
    // Never a class name or the transport's own words.
    QVERIFY(!s.banner().contains("Exception"));
    QVERIFY(!s.banner().contains("Invalid response"));
    QVERIFY(shown(s.screen.get(), "btn_retry_ai_settings"));
    QVERIFY(!shown(s.screen.get(), "pro_quota_card"));

    f.api.server.always("GET", kSettingsPath, ScriptedResponse::json(200, settingsJson()));
    s.find<QPushButton>("btn_retry_ai_settings")->click();
    QVERIFY(s.settle());
    QVERIFY(shown(s.screen.get(), "pro_quota_card"));
    QVERIFY(s.banner().isEmpty());
  }

  // A non-admin sees the settings but no office data, and is told why.
  void officeDataRefusedIsSaid() {
    AdminFixture f;
    f.scriptDefaults();
    for (const QString& path : {kMetricsPath, kMembersPath, kAuditPath}) {
      f.api.server.always("GET", path, ScriptedResponse::apiError(403, "FORBIDDEN", "no"));
    }
    Screen s(f);
    QTRY_VERIFY(s.state().officeDataRefused());
    QVERIFY(shown(s.screen.get(), "admin_office_refused_text"));
    QVERIFY(shown(s.screen.get(), "members_empty_text"));
    QVERIFY(s.banner().isEmpty());
  }

  void dismissingAQuotaErrorSwitchesToByok() {
    AdminFixture f;
    f.scriptDefaults();
    Screen s(f);
    QVERIFY(s.settle());
    f.api.server.enqueue(
        "PUT", kKeyPath,
        ScriptedResponse::apiError(402, "QUOTA_EXCEEDED", "Terjadi kesalahan API."));
    s.find<QPushButton>("btn_save_byok_key")->click();
    QTRY_VERIFY(s.state().error().has_value());
    QVERIFY(
        s.banner().startsWith("Kuota Harian Mode Pro Habis | Kuota harian Mode Pro telah habis."));
    const int requests = f.api.server.requests().size();
    auto* banner = s.screen->findChild<KivoErrorBanner*>();
    QCOMPARE(banner->actionButton()->text(), QString("Beralih ke BYOK"));
    banner->actionButton()->click();
    QTRY_VERIFY(s.banner().isEmpty());
    QVERIFY(s.find<QPushButton>("select_ai_mode_byok")->isChecked());
    QCOMPARE(f.api.server.requests().size(), requests);
  }

  // Remove and revoke ask first, naming the member; a "Batal" sends nothing.
  void memberActionsAskFirst() {
    AdminFixture f;
    f.scriptDefaults();
    Screen s(f);
    QVERIFY(s.settle());

    s.find<QToolButton>("btn_remove_member_u_2")->click();
    QMessageBox* box = openConfirmation(s.screen.get(), "dialog_confirm_remove_member");
    QVERIFY(box);
    QVERIFY(box->text().contains("budi@kantor.test"));
    box->findChild<QPushButton*>("btn_cancel_member_action")->click();
    QTest::qWait(200);
    QCOMPARE(f.api.server.countOf("DELETE", kMembersPath + "/u_2"), 0);
    QCOMPARE(s.state().members().size(), 2);

    // After the remove the server lists only the owner.
    f.api.server.enqueue("DELETE", kMembersPath + "/u_2",
                         ScriptedResponse::json(200, Json::object()));
    f.api.server.always(
        "GET", kMembersPath,
        ScriptedResponse::json(
            200,
            {{"members", Json::array({memberJson("u_owner", "owner@kantor.test", "owner")})}}));
    s.find<QToolButton>("btn_remove_member_u_2")->click();
    box = openConfirmation(s.screen.get(), "dialog_confirm_remove_member");
    QVERIFY(box);
    box->findChild<QPushButton*>("btn_confirm_member_action")->click();
    QTRY_COMPARE(s.state().successMessage().value_or(QString()),
                 QString("Akses anggota budi@kantor.test dihapus dan kunci BYOK di-purge."));
    QCOMPARE(s.state().members().size(), 1);
    QTRY_VERIFY(!s.find("btn_remove_member_u_2"));

    s.find<QPushButton>("btn_revoke_sessions_u_owner")->click();
    box = openConfirmation(s.screen.get(), "dialog_confirm_revoke_sessions");
    QVERIFY(box);
    QVERIFY(box->text().contains("owner@kantor.test"));
    f.api.server.enqueue("POST", kMembersPath + "/u_owner/revoke-sessions",
                         ScriptedResponse::json(200, {{"workspace_id", "ws_a"},
                                                      {"user_id", "u_owner"},
                                                      {"new_token_version", 4},
                                                      {"devices_revoked_count", 2}}));
    box->findChild<QPushButton*>("btn_confirm_member_action")->click();
    QTRY_COMPARE(s.state().successMessage().value_or(QString()),
                 QString("Sesi owner@kantor.test dicabut instan (token_version -> v4, perangkat "
                         "dicabut: 2)."));
    const RecordedRequest revokeRequest =
        f.api.server.requestsTo("POST", kMembersPath + "/u_owner/revoke-sessions").at(0);
    // No body, but a length: servers refuse a POST that gives none.
    QVERIFY(revokeRequest.body.isEmpty());
    QCOMPARE(revokeRequest.header("Content-Length").value_or("none"), QByteArray("0"));

    // A refused revoke leaves the list and tells why.
    f.api.server.enqueue("POST", kMembersPath + "/u_owner/revoke-sessions",
                         ScriptedResponse::apiError(403, "FORBIDDEN", "no"));
    s.find<QPushButton>("btn_revoke_sessions_u_owner")->click();
    box = openConfirmation(s.screen.get(), "dialog_confirm_revoke_sessions");
    box->findChild<QPushButton*>("btn_confirm_member_action")->click();
    QTRY_VERIFY(s.state().error().has_value());
    QCOMPARE(s.state().error()->exception.status(), 403);
    QVERIFY(s.banner().startsWith("Khusus Admin Workspace"));
    QCOMPARE(s.state().members().size(), 1);
  }

  // Overlapping office loads: a slow earlier answer that still lists a removed member must
  // not bring it back.
  void onlyTheNewestOfficeLoadIsApplied() {
    AdminFixture f;
    f.scriptDefaults();
    Screen s(f);
    QVERIFY(s.settle());
    const Json both{{"members", Json::array({memberJson("u_owner", "owner@kantor.test", "owner"),
                                             memberJson("u_2", "budi@kantor.test")})}};
    const Json ownerOnly{
        {"members", Json::array({memberJson("u_owner", "owner@kantor.test", "owner")})}};
    f.api.server.enqueue("GET", kMembersPath, ScriptedResponse::json(200, both).withDelay(700));
    f.api.server.enqueue("GET", kMembersPath, ScriptedResponse::json(200, ownerOnly));
    const int before = f.api.server.countOf("GET", kMembersPath);
    spawn(s.state()._loadExtendedOfficeData(), &s.state());
    QTRY_COMPARE(f.api.server.countOf("GET", kMembersPath), before + 1);
    spawn(s.state()._loadExtendedOfficeData(), &s.state());
    QVERIFY(shown(s.screen.get(), "office_data_loading_bar"));
    QTRY_COMPARE(s.state().members().size(), 1);
    QVERIFY(!shown(s.screen.get(), "office_data_loading_bar"));
    QTest::qWait(1000);
    QCOMPARE(s.state().members().size(), 1);
    QCOMPARE(s.state().members().at(0).userId, QString("u_owner"));
  }

  void inviteDialog() {
    AdminFixture f;
    f.scriptDefaults();
    Screen s(f);
    QVERIFY(s.settle());
    s.find<QPushButton>("btn_invite_member")->click();
    InviteWorkspaceMemberDialog* dialog = nullptr;
    QTRY_VERIFY((dialog = s.screen->findChild<InviteWorkspaceMemberDialog*>()) &&
                dialog->isVisible());
    QCOMPARE(dialog->width(), InviteWorkspaceMemberDialog::kWidth);
    auto* roles = dialog->findChild<QComboBox*>("invite_role_dropdown");
    QCOMPARE(roles->count(), 3);
    QCOMPARE(roles->currentText(), QString("Member (member)"));

    // An e-mail without "@" never reaches the server.
    dialog->findChild<QLineEdit*>("invite_email_input")->setText("budi.kantor.test");
    dialog->findChild<QPushButton*>("btn_submit_invite_member")->click();
    QTRY_COMPARE(dialog->findChild<QLabel*>("invite_error_text")->text(),
                 QString::fromUtf8(InviteWorkspaceMemberDialog::kInvalidEmail));
    QCOMPARE(f.api.server.countOf("POST", kMembersPath), 0);

    // A failure stays in the dialog, in the mapped words.
    // Qt may send a POST again on a fresh connection once; every try is dropped.
    f.api.server.always("POST", kMembersPath, ScriptedResponse::drop());
    dialog->findChild<QLineEdit*>("invite_email_input")->setText(" budi@kantor.test ");
    dialog->findChild<QLineEdit*>("invite_display_name_input")->setText("  Budi  ");
    roles->setCurrentIndex(0);
    dialog->findChild<QPushButton*>("btn_submit_invite_member")->click();
    QTRY_VERIFY(f.api.server.countOf("POST", kMembersPath) >= 1 && !dialog->submitting());
    QVERIFY(dialog->isVisible());
    QCOMPARE(dialog->findChild<QLabel*>("invite_error_text")->text(),
             QString::fromUtf8(failure_ux::kConnectionMessage));
    QCOMPARE(f.api.server.requestsTo("POST", kMembersPath).at(0).json(),
             Json::parse(R"({"email":"budi@kantor.test","display_name":"Budi","role":"admin",)"
                         R"("pro_policy":"inherit","byok_policy":"inherit"})"));

    // Inviting a listed user moves that user to the top without a second row.
    f.api.server.enqueue(
        "POST", kMembersPath,
        ScriptedResponse::json(200, memberJson("u_2", "budi@kantor.test", "admin", "Budi")));
    f.api.server.always("GET", kMembersPath,
                        ScriptedResponse::json(200, {{"members", Json::array()}}).withDelay(300));
    dialog->findChild<QPushButton*>("btn_submit_invite_member")->click();
    QTRY_VERIFY(!s.screen->findChild<InviteWorkspaceMemberDialog*>() ||
                !s.screen->findChild<InviteWorkspaceMemberDialog*>()->isVisible());
    QCOMPARE(s.state().members().size(), 2);
    QCOMPARE(s.state().members().at(0).userId, QString("u_2"));
    QCOMPARE(s.state().members().at(0).role, RoleType::admin);
    QCOMPARE(s.state().successMessage().value_or(QString()),
             QString("Anggota budi@kantor.test ditambahkan sebagai admin."));
  }

  // The keyboard walks the panel top to bottom.
  void keyboardOrderFollowsTheColumn() {
    AdminFixture f;
    f.scriptDefaults();
    Screen s(f);
    QVERIFY(s.settle());
    QTRY_VERIFY(s.find("btn_remove_member_u_2"));
    const QStringList order{"select_ai_mode_pro",
                            "select_ai_mode_byok",
                            "byok_tier_paid_chip",
                            "byok_tier_free_chip",
                            "byok_key_input",
                            "btn_test_byok_key",
                            "btn_save_byok_key",
                            "admin_switch_allow_desktop_system_audio",
                            "gws_connect_toggle_button",
                            "btn_invite_member",
                            "btn_revoke_sessions_u_owner",
                            "btn_revoke_sessions_u_2",
                            "btn_remove_member_u_2"};
    // The next widget that takes keyboard focus after `w`.
    const auto nextStop = [](QWidget* w) {
      for (w = w->nextInFocusChain();
           w && (!(w->focusPolicy() & Qt::TabFocus) || !w->isVisible() || !w->isEnabled());
           w = w->nextInFocusChain()) {
      }
      return w;
    };
    for (int i = 1; i < order.size(); ++i) {
      QWidget* from = s.find(order[i - 1]);
      QVERIFY2(from, qPrintable(order[i - 1]));
      QWidget* next = nextStop(from);
      QVERIFY2(next && next->objectName() == order[i],
               qPrintable(order[i - 1] + " -> " + (next ? next->objectName() : "none")));
    }
  }

  void layoutsAtDesktopAndNarrowWidths() {
    AdminFixture f;
    f.scriptDefaults();
    Screen s(f, 1100);
    QVERIFY(s.settle());
    QTest::qWait(200);
    KIVO_VERIFY_SCREENSHOT(
        *s.screen, "admin_byok_desktop",
        {"pro_quota_card", "ai_mode_card", "byok_key_input", "btn_save_byok_key"});
    s.screen->resize(400, 1600);
    QTest::qWait(300);
    // Nothing is cut at the narrow width: every card fits the column.
    for (const char* key : {"pro_quota_card", "byok_key_card", "system_audio_policy_card",
                            "gws_connection_card", "r2_d1_metrics_card"}) {
      QWidget* card = s.find(key);
      QVERIFY2(card->width() <= 400, key);
    }
    KIVO_VERIFY_SCREENSHOT(*s.screen, "admin_byok_narrow",
                           {"pro_quota_card", "ai_mode_card", "byok_key_input"});
  }
};

QTEST_MAIN(AdminByokScreenTest)
#include "admin_byok_screen_test.moc"
