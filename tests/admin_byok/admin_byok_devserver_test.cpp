// The administration panel against a running kivo-devserver: the owner of an office workspace
// tests and saves a key, switches the system-audio policy and revokes a member's sessions,
// each change showing in the audit log; a member of the same workspace is told plainly that
// the panel is for admins.
#include "core/auth/in_memory_token_storage.h"
#include "core/branding/kivo_switch.h"
#include "core/errors/kivo_error_banner.h"
#include "core/network/network_providers.h"
#include "core/providers/core_providers.h"
#include "core/providers/service_registry.h"
#include "devserver_process.h"
#include "features/admin_byok/admin_byok_screen.h"
#include "features/admin_byok/admin_byok_screen_state.h"
#include "test_support.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QtTest>

#include <memory>

using namespace kivo;
using kivo::test::DevServerProcess;

namespace {

const QString kOffice = QStringLiteral("ws_office");

// A panel signed in with one session of the dev server.
struct Panel {
  std::unique_ptr<ServiceRegistry> registry = std::make_unique<ServiceRegistry>();
  std::unique_ptr<AdminByokSettingsScreen> screen;

  Panel(const DevServerProcess& server, const QJsonObject& session) {
    registry->overrideValue(apiBaseUrlProvider,
                            std::make_shared<const QString>(server.baseUrl().toString()));
    auto tokens = std::make_shared<InMemoryTokenStorage>();
    kivo::test::waitFor(
        tokens->write(AuthCredentials{session.value("access_token").toString(),
                                      session.value("refresh_token").toString(), kOffice}));
    registry->overrideValue(tokenStorageProvider, std::static_pointer_cast<TokenStorage>(tokens));
    AdminByokSettingsConfig config;
    config.workspaceId = kOffice;
    screen = std::make_unique<AdminByokSettingsScreen>(*registry, std::move(config));
    screen->resize(1000, 900);
    screen->show();
  }
  ~Panel() {
    screen.reset();
    QTest::qWait(200);
    registry->dispose();
  }
  AdminByokSettingsScreenState& state() { return screen->state(); }
  QString banner() const {
    auto* b = screen->findChild<KivoErrorBanner*>();
    if (!b || !b->isVisibleTo(screen.get())) return {};
    return b->description().title + " | " + b->description().message;
  }
  bool auditShows(const QString& action) const {
    for (QWidget* row : screen->findChildren<QWidget*>("admin_audit_row")) {
      auto* label = row->findChild<QLabel*>("audit_action");
      if (label && label->text() == action) return true;
    }
    return false;
  }
  void confirm(const char* dialogKey) {
    QMessageBox* box = nullptr;
    QVERIFY(QTest::qWaitFor(
        [&] {
          box = screen->findChild<QMessageBox*>(QString::fromLatin1(dialogKey));
          return box && box->isVisible();
        },
        3000));
    box->findChild<QPushButton*>("btn_confirm_member_action")->click();
  }
};

}  // namespace

class AdminByokDevServerTest final : public QObject {
  Q_OBJECT

  std::unique_ptr<DevServerProcess> server_;
  QString dataDir_;
  QString memberId_;

private slots:
  void initTestCase() {
    dataDir_ = kivo::test::freshScratchDir("admin_devserver") + "/server";
    server_ = std::make_unique<DevServerProcess>(dataDir_);
    QVERIFY2(server_->error().isEmpty(), qPrintable(server_->error()));
    const QJsonObject member =
        kivo::test::addDevUser(dataDir_, {"--email", "sari@palomir.co.id", "--workspace", kOffice,
                                          "--role", "member", "--display-name", "Sari"});
    memberId_ = member.value("user_id").toString();
    QVERIFY(!memberId_.isEmpty());
  }

  void theOwnerAdministers() {
    Panel p(*server_, kivo::test::mintDevSession(dataDir_, kOffice));
    QVERIFY(QTest::qWaitFor(
        [&] { return p.state().aiSettings() && p.state().members().size() >= 2; }, 15000));
    auto* policy = p.screen->findChild<KivoSwitch*>("admin_switch_allow_desktop_system_audio");
    QCOMPARE(policy->isChecked(), true);

    // No AI provider stands behind the dev server: the test says so through the mapping.
    auto* field = p.screen->findChild<QLineEdit*>("byok_key_input");
    const QString key = QStringLiteral("AIzaSyDevServerRoadKey1234567890abcd");
    field->setText(key);
    p.screen->findChild<QPushButton*>("btn_test_byok_key")->click();
    QVERIFY(QTest::qWaitFor([&] { return !p.state().testing() && p.state().error(); }, 10000));
    QVERIFY2(p.banner().startsWith("Gangguan Layanan AI Upstream | "), qPrintable(p.banner()));

    // Saved: the badge shows the server's masked preview, never the key.
    p.screen->findChild<QPushButton*>("select_ai_mode_byok")->click();
    p.screen->findChild<QPushButton*>("btn_save_byok_key")->click();
    QVERIFY(
        QTest::qWaitFor([&] { return !p.state().saving() && p.state().successMessage(); }, 10000));
    const QString badge = p.screen->findChild<QLabel*>("byok_masked_preview_badge")->text();
    QVERIFY2(!badge.contains(key.mid(4, 20)) && badge.endsWith(key.right(4)), qPrintable(badge));
    QVERIFY(field->text().isEmpty());
    QCOMPARE(p.state().aiSettings()->activeAiMode, AiMode::byok);

    QTest::mouseClick(policy, Qt::LeftButton);
    QVERIFY(QTest::qWaitFor([&] { return !p.state().policyUpdating() && !policy->isChecked(); },
                            10000));
    QVERIFY(QTest::qWaitFor([&] { return p.auditShows("workspace.system_audio_policy"); }, 10000));

    QPushButton* revoke = p.screen->findChild<QPushButton*>("btn_revoke_sessions_" + memberId_);
    QVERIFY(revoke);
    revoke->click();
    p.confirm("dialog_confirm_revoke_sessions");
    QVERIFY(QTest::qWaitFor(
        [&] {
          return p.state().successMessage().value_or(QString()).startsWith(
              "Sesi sari@palomir.co.id dicabut instan (token_version -> v");
        },
        10000));
    QVERIFY(QTest::qWaitFor([&] { return p.auditShows("member.revoke_sessions"); }, 10000));
  }

  void aMemberIsToldThePanelIsForAdmins() {
    Panel p(*server_, kivo::test::mintDevSession(dataDir_, kOffice, {"--user", memberId_}));
    QVERIFY(QTest::qWaitFor([&] { return p.state().aiSettings() && p.state().officeDataRefused(); },
                            15000));
    QVERIFY(
        p.screen->findChild<QWidget*>("admin_office_refused_text")->isVisibleTo(p.screen.get()));
    QVERIFY(p.state().members().isEmpty());
    auto* policy = p.screen->findChild<KivoSwitch*>("admin_switch_allow_desktop_system_audio");
    const bool before = policy->isChecked();
    QTest::mouseClick(policy, Qt::LeftButton);
    QVERIFY(
        QTest::qWaitFor([&] { return !p.state().policyUpdating() && p.state().error(); }, 10000));
    QCOMPARE(p.banner(), QString("Khusus Admin Workspace | ") +
                             AdminByokSettingsScreenState::kAdminOnlyMessage);
    QCOMPARE(policy->isChecked(), before);
  }
};

QTEST_MAIN(AdminByokDevServerTest)
#include "admin_byok_devserver_test.moc"
