#include <QCryptographicHash>
#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QtTest>
#include <algorithm>
#include <memory>

#include "core/auth/in_memory_token_storage.h"
#include "core/errors/kivo_api_exception.h"
#include "core/network/kivo_api_client.h"
#include "devserver_process.h"
#include "test_support.h"

using kivo::AiMode;
using kivo::ErrorCode;
using kivo::KivoApiClient;
using kivo::KivoApiException;
using kivo::RoleType;
using kivo::test::DevServerProcess;

namespace {

const QString kOffice = "ws_office";

// The error a call failed with; fails the test when it did not fail.
template <typename T>
std::optional<KivoApiException> failureOf(QCoro::Task<T> task) {
  try {
    (void)kivo::test::waitFor(std::move(task));
  } catch (const KivoApiException& e) {
    return e;
  }
  return std::nullopt;
}

}  // namespace

// The client's own administration and live-token calls against the running dev server: every
// answer the server gives reads as the client's record, and its refusals as the client's errors.
class DevServerAdminClientTest final : public QObject {
  Q_OBJECT

  std::unique_ptr<DevServerProcess> server_;
  QString accessToken_;

  std::shared_ptr<KivoApiClient> signedInClient(const QJsonObject& session,
                                                const QString& workspace) {
    auto tokens = std::make_shared<kivo::InMemoryTokenStorage>();
    kivo::test::waitFor(tokens->write({session.value("access_token").toString(),
                           session.value("refresh_token").toString(), workspace}));
    return std::make_shared<KivoApiClient>(server_->baseUrl().toString(),
                                           std::make_shared<QNetworkAccessManager>(), tokens);
  }

private slots:
  void initTestCase() {
    const QString dir = kivo::test::freshScratchDir("admin_client");
    server_ = std::make_unique<DevServerProcess>(dir + "/data");
    QVERIFY2(server_->error().isEmpty(), qPrintable(server_->error()));
  }

  void theClientReadsEveryAdministrativeAnswer() {
    const QJsonObject session = kivo::test::mintDevSession(server_->dataDir(), kOffice);
    accessToken_ = session.value("access_token").toString();
    const auto api = signedInClient(session, kOffice);

    const auto before = kivo::test::waitFor(api->listWorkspaceMembers(kOffice));
    QCOMPARE(before.size(), 1);
    QCOMPARE(before.first().userId, QString("usr_dev"));
    QCOMPARE(before.first().role, RoleType::owner);

    const auto invited = kivo::test::waitFor(api->inviteWorkspaceMember(QString("Rina Putri"),
                                                            "rina@palomir.co.id", RoleType::admin,
                                                            kOffice));
    QCOMPARE(invited.email, QString("rina@palomir.co.id"));
    QCOMPARE(invited.displayName, QString("Rina Putri"));
    QCOMPARE(invited.role, RoleType::admin);
    QCOMPARE(invited.tokenVersion, 1);
    QCOMPARE(invited.effectiveDailyQuotaMins, 120);

    const auto revoked = kivo::test::waitFor(api->revokeMemberSessions(invited.userId, kOffice));
    QCOMPARE(revoked.newTokenVersion, 2);
    QCOMPARE(revoked.devicesRevokedCount, 0);

    const auto policy = kivo::test::waitFor(api->updateWorkspaceSystemAudioPolicy(false, kOffice));
    QCOMPARE(policy.allowDesktopSystemAudio, false);
    QVERIFY(policy.auditId.startsWith("aud_"));
    const auto workspaces = kivo::test::waitFor(api->listWorkspaces());
    const auto office = std::find_if(workspaces.begin(), workspaces.end(),
                                     [](const auto& w) { return w.id == "ws_office"; });
    QVERIFY(office != workspaces.end());
    QCOMPARE(office->allowDesktopSystemAudio, false);

    const auto saved =
        kivo::test::waitFor(api->updateByokKey(AiMode::byok, "AIzaSyClientContractKey0042", "paid", kOffice));
    QCOMPARE(saved.byokMaskedPreview, QString::fromUtf8("\u2022\u2022\u2022\u20220042"));
    QCOMPARE(saved.activeAiMode, AiMode::byok);
    const auto settings = kivo::test::waitFor(api->getAiSettings(kOffice));
    QCOMPARE(settings.byokMaskedPreview.value_or(QString()), saved.byokMaskedPreview);
    QCOMPARE(settings.keyTier, QString("paid"));

    const auto tested = failureOf(api->testByokKey(std::nullopt, "paid", kOffice));
    QVERIFY(tested.has_value());
    QCOMPARE(tested->code(), ErrorCode::aiUpstreamError);
    QCOMPARE(tested->status(), 502);

    const auto logs = kivo::test::waitFor(api->listAdminAuditLogs(kOffice));
    QCOMPARE(logs.size(), 4);
    QCOMPARE(logs.at(0).action, QString("ai.byok_key_update"));
    QCOMPARE(logs.at(0).actorEmail.value_or(QString()), QString("dev.user@kivo-dev.localhost"));
    QCOMPARE(logs.at(3).action, QString("member.invite"));
    QCOMPARE(logs.at(3).targetUserId.value_or(QString()), invited.userId);
    QVERIFY(QDateTime::fromString(logs.at(3).createdAt, Qt::ISODateWithMs).isValid());

    const auto metrics = kivo::test::waitFor(api->getWorkspaceTelemetryMetrics(kOffice));
    QCOMPARE(metrics.proVsByok.totalMembers, 2);
    QCOMPARE(metrics.proVsByok.proEnabledMembers, 2);
    QCOMPARE(metrics.proVsByok.byokPaidTierCount, 1);
    QCOMPARE(metrics.r2BytesUsed, 0);
    QCOMPARE(metrics.r2PressureMode, false);

    kivo::test::waitFor(api->removeWorkspaceMember(invited.userId, kOffice));
    QCOMPARE(kivo::test::waitFor(api->listWorkspaceMembers(kOffice)).size(), 1);
    const auto again = failureOf(api->removeWorkspaceMember(invited.userId, kOffice));
    QVERIFY(again.has_value());
    QCOMPARE(again->status(), 404);
  }

  // A token for a note of the workspace reads as the client's record; the settings screen's
  // "live_test_note" is no note, so it fails (and the screen falls back to recording).
  void theClientReadsALiveToken() {
    const QJsonObject session = kivo::test::mintDevSession(server_->dataDir(), kOffice);
    const auto api = signedInClient(session, kOffice);
    const QByteArray audio(2048, 'l');
    const QJsonObject body{
        {"workspace_id", kOffice},
        {"title", "Rapat Live"},
        {"source_checksum",
         QString::fromLatin1(QCryptographicHash::hash(audio, QCryptographicHash::Sha256).toHex())},
        {"content_type", "audio/mp4"},
        {"audio_size_bytes", audio.size()},
        {"duration_sec", 5},
        {"original_duration_sec", 5}};
    const auto created = kivo::test::sendHttp(server_->baseUrl(), "POST", "/v1/notes",
                                              session.value("access_token").toString(),
                                              QJsonDocument(body).toJson(QJsonDocument::Compact));
    QCOMPARE(created.status, 201);
    const QString noteId =
        QJsonDocument::fromJson(created.body).object().value("note_id").toString();

    const auto token = kivo::test::waitFor(api->issueLiveToken("live_1", noteId, kOffice));
    QCOMPARE(token.noteId, noteId);
    QCOMPARE(token.ephemeralToken.size(), 43);
    QVERIFY(token.wssUrl.startsWith("ws://127.0.0.1:"));
    QVERIFY(QDateTime::fromString(token.expiresAt, Qt::ISODateWithMs) >
            QDateTime::currentDateTimeUtc());

    const auto missing = failureOf(api->issueLiveToken("live_2", "live_test_note", kOffice));
    QVERIFY(missing.has_value());
    QCOMPARE(missing->status(), 404);
    QCOMPARE(missing->code(), ErrorCode::badRequest);
  }
};

KIVO_TEST_MAIN_GUI(DevServerAdminClientTest)
#include "devserver_admin_client_test.moc"
