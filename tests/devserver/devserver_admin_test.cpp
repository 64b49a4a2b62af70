#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QElapsedTimer>
#include <QtTest>
#include <memory>

#include <sqlite3.h>

#include "dev_sql.h"
#include "dev_tokens.h"
#include "devserver_process.h"
#include "test_support.h"

using kivo::test::addDevUser;
using kivo::test::DevServerProcess;
using kivo::test::HttpAnswer;
using kivo::test::HttpHeaders;
using kivo::test::mintDevSession;
using kivo::test::sendHttp;
using kivo::test::sendRaw;
using kivo::test::verifyErrorBody;

namespace {

constexpr int kLiveTokenTtlSec = 2;
const QString kOffice = "ws_office";
const QString kOfficePath = "/v1/workspaces/ws_office";

QJsonObject jsonObject(const HttpAnswer& answer) {
  return QJsonDocument::fromJson(answer.body).object();
}

QByteArray compact(const QJsonObject& object) {
  return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QJsonObject findMember(const QJsonArray& members, const QString& userId) {
  for (const QJsonValue& v : members) {
    if (v.toObject().value("user_id").toString() == userId) return v.toObject();
  }
  return {};
}

// Every byte the server keeps in its database: the main file and its write-ahead log.
QByteArray databaseBytes(const QString& dataDir) {
  QByteArray bytes;
  for (const char* name : {"devserver.sqlite", "devserver.sqlite-wal", "devserver.sqlite-shm"}) {
    QFile file(dataDir + "/" + QString::fromLatin1(name));
    if (file.open(QIODevice::ReadOnly)) bytes += file.readAll();
  }
  return bytes;
}

// The tables of a data folder from before workspaces had members' roles managed, session
// generations and an audit log.
constexpr const char* kEarlierSchema = R"sql(
CREATE TABLE users (id TEXT PRIMARY KEY, display_name TEXT NOT NULL);
CREATE TABLE workspaces (id TEXT PRIMARY KEY, slug TEXT NOT NULL UNIQUE, name TEXT NOT NULL,
  type TEXT NOT NULL CHECK (type IN ('personal', 'office')), domain TEXT,
  can_use_pro INTEGER NOT NULL, can_use_byok INTEGER NOT NULL,
  allow_desktop_system_audio INTEGER NOT NULL, position INTEGER NOT NULL);
CREATE TABLE memberships (user_id TEXT NOT NULL REFERENCES users(id),
  workspace_id TEXT NOT NULL REFERENCES workspaces(id), role TEXT NOT NULL,
  PRIMARY KEY (user_id, workspace_id));
CREATE TABLE ai_settings (user_id TEXT NOT NULL, workspace_id TEXT NOT NULL,
  active_ai_mode TEXT NOT NULL, byok_masked_preview TEXT, key_tier TEXT NOT NULL,
  r2_bytes_used INTEGER NOT NULL DEFAULT 0, PRIMARY KEY (user_id, workspace_id));
CREATE TABLE pro_quota (user_id TEXT PRIMARY KEY, daily_pro_quota_mins INTEGER NOT NULL,
  used_pro_mins INTEGER NOT NULL DEFAULT 0, usage_date TEXT NOT NULL);
CREATE TABLE sessions (id INTEGER PRIMARY KEY AUTOINCREMENT, user_id TEXT NOT NULL,
  workspace_id TEXT NOT NULL, access_hash TEXT NOT NULL UNIQUE, refresh_hash TEXT NOT NULL UNIQUE,
  access_expires_at_ms INTEGER NOT NULL, refresh_expires_at_ms INTEGER NOT NULL,
  created_at_ms INTEGER NOT NULL, revoked_at_ms INTEGER, replaced_by INTEGER);
INSERT INTO users VALUES ('usr_dev', 'Dev User');
INSERT INTO workspaces VALUES ('ws_office', 'palomir-id', 'Palomir Office', 'office',
  'palomir.co.id', 1, 1, 1, 1);
INSERT INTO memberships VALUES ('usr_dev', 'ws_office', 'owner');
)sql";

}  // namespace

// The administrative side of the running server: roles on every administrative route, session
// revocation, removal, the audit log, the AI key (never kept or answered in the clear), the key
// test and its rate limit, live tokens, the system-audio policy, metrics and `add-user`.
class DevServerAdminTest final : public QObject {
  Q_OBJECT

  std::unique_ptr<DevServerProcess> server_;
  QString dataDir_;
  QString ownerToken_;
  QString adminToken_;
  QString adminId_;
  QString memberToken_;
  QString viewerToken_;
  QString outsiderToken_;
  QString leaverId_;
  QString targetId_;

  HttpAnswer call(const QByteArray& method, const QString& path, const QString& token,
                  const QByteArray& body = {}) {
    return sendHttp(server_->baseUrl(), method, path, token, body);
  }

  QString addUser(const QString& email, const QString& workspace, const QString& role) {
    return addDevUser(dataDir_, {"--email", email, "--workspace", workspace, "--role", role})
        .value("user_id")
        .toString();
  }

  QJsonObject session(const QString& userId, const QString& workspace) {
    return mintDevSession(dataDir_, workspace, {"--user", userId});
  }

  QString tokenOf(const QString& userId, const QString& workspace = kOffice) {
    return session(userId, workspace).value("access_token").toString();
  }

  QJsonArray members() {
    return jsonObject(call("GET", kOfficePath + "/members", ownerToken_))
        .value("members")
        .toArray();
  }

  QJsonArray auditLogs(const QString& token, const QString& workspacePath = kOfficePath) {
    return jsonObject(call("GET", workspacePath + "/audit-logs?limit=15", token))
        .value("logs")
        .toArray();
  }

  QString newestAuditId() {
    return auditLogs(ownerToken_).first().toObject().value("id").toString();
  }

  QJsonObject workspaceEntry(const QString& token, const QString& workspaceId) {
    const QJsonArray list =
        jsonObject(call("GET", "/v1/workspaces", token)).value("workspaces").toArray();
    for (const QJsonValue& v : list) {
      if (v.toObject().value("id").toString() == workspaceId) return v.toObject();
    }
    return {};
  }

  HttpAnswer liveToken(const QString& noteId, const QString& token, const QByteArray& key,
                       const QString& workspace = kOffice) {
    HttpHeaders headers{{"Content-Type", "application/json"},
                        {"Authorization", "Bearer " + token.toUtf8()}};
    if (!key.isEmpty()) headers.append({"Idempotency-Key", key});
    return sendRaw(server_->baseUrl().resolved(QUrl("/v1/notes/" + noteId + "/live-token")),
                   "POST", compact({{"workspace_id", workspace}}), headers);
  }

  HttpAnswer liveSocket(const QString& ephemeralToken) {
    return sendRaw(server_->baseUrl().resolved(QUrl("/v1/live/socket")), "GET", {},
                   {{"Authorization", "Bearer " + ephemeralToken.toUtf8()}});
  }

  QString createOfficeNote(const QByteArray& audio, const QString& token) {
    const QJsonObject body{
        {"workspace_id", kOffice},
        {"title", "Rapat Admin"},
        {"source_type", "mic"},
        {"source_checksum",
         QString::fromLatin1(QCryptographicHash::hash(audio, QCryptographicHash::Sha256).toHex())},
        {"content_type", "audio/mp4"},
        {"audio_size_bytes", audio.size()},
        {"duration_sec", 90},
        {"original_duration_sec", 90}};
    const HttpAnswer created = call("POST", "/v1/notes", token, compact(body));
    if (created.status != 201) {
      qWarning() << "create answered" << created.status << created.body;
      return {};
    }
    const QJsonObject json = jsonObject(created);
    const HttpAnswer put = sendRaw(QUrl(json.value("presigned_put_url").toString()), "PUT", audio,
                                   {{"Content-Type", "audio/mp4"}});
    if (put.status != 200) {
      qWarning() << "upload answered" << put.status << put.body;
      return {};
    }
    return json.value("note_id").toString();
  }

private slots:
  void initTestCase() {
    const QString dir = kivo::test::freshScratchDir("admin");
    dataDir_ = dir + "/data";
    server_ = std::make_unique<DevServerProcess>(
        dataDir_, QStringList{"--live-token-ttl-sec", QString::number(kLiveTokenTtlSec)});
    QVERIFY2(server_->error().isEmpty(), qPrintable(server_->error()));
    ownerToken_ = mintDevSession(dataDir_, kOffice).value("access_token").toString();
    adminId_ = addUser("Admin@Palomir.co.id", kOffice, "admin");
    const QString memberId = addUser("member@palomir.co.id", kOffice, "member");
    const QString viewerId = addUser("viewer@palomir.co.id", kOffice, "viewer");
    // An admin, but of another workspace.
    const QString outsiderId = addUser("boss@orvelle.co.id", "ws_orvelle", "admin");
    leaverId_ = addUser("leaver@palomir.co.id", kOffice, "member");
    targetId_ = addUser("target@palomir.co.id", kOffice, "member");
    QVERIFY(!adminId_.isEmpty() && !memberId.isEmpty() && !viewerId.isEmpty() &&
            !outsiderId.isEmpty() && !leaverId_.isEmpty() && !targetId_.isEmpty());
    adminToken_ = tokenOf(adminId_);
    memberToken_ = tokenOf(memberId);
    viewerToken_ = tokenOf(viewerId);
    outsiderToken_ = tokenOf(outsiderId, "ws_orvelle");
    QVERIFY(!ownerToken_.isEmpty() && !adminToken_.isEmpty() && !memberToken_.isEmpty() &&
            !viewerToken_.isEmpty() && !outsiderToken_.isEmpty());
  }

  // Members, viewers and outsiders are refused on every administrative route and change
  // nothing (no audit entry appears); owners and admins are served.
  void administrativeRoutesServeOnlyOwnersAndAdmins_data() {
    QTest::addColumn<QString>("route");
    QTest::addColumn<QString>("caller");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("code");
    const QStringList routes{"list members", "invite", "remove", "revoke sessions", "audit log",
                             "metrics",      "policy", "save key", "test key"};
    for (const QString& route : routes) {
      for (const QString& caller : QStringList{"member", "viewer", "outsider"}) {
        QTest::newRow(qPrintable(route + " / " + caller))
            << route << caller << 403 << QString("TENANT_MISMATCH");
      }
    }
    const QList<std::pair<QString, int>> served{
        {"list members", 200}, {"invite", 201}, {"remove", 200},   {"revoke sessions", 200},
        {"audit log", 200},    {"metrics", 200}, {"policy", 200},  {"save key", 200},
        {"test key", 502}};
    for (const auto& [route, status] : served) {
      QTest::newRow(qPrintable(route + " / admin"))
          << route << "admin" << status << (status == 502 ? "AI_UPSTREAM_ERROR" : "");
    }
    for (const QString& route : QStringList{"list members", "audit log", "metrics"}) {
      QTest::newRow(qPrintable(route + " / owner")) << route << "owner" << 200 << "";
    }
  }

  void administrativeRoutesServeOnlyOwnersAndAdmins() {
    QFETCH(QString, route);
    QFETCH(QString, caller);
    QFETCH(int, status);
    QFETCH(QString, code);
    struct Request {
      QByteArray method;
      QString path;
      QByteArray body;
    };
    const QMap<QString, Request> requests{
        {"list members", {"GET", kOfficePath + "/members", {}}},
        {"invite",
         {"POST", kOfficePath + "/members",
          compact({{"email", "invitee@palomir.co.id"},
                   {"role", "member"},
                   {"pro_policy", "inherit"},
                   {"byok_policy", "inherit"}})}},
        {"remove", {"DELETE", kOfficePath + "/members/" + leaverId_, {}}},
        {"revoke sessions", {"POST", kOfficePath + "/members/" + targetId_ + "/revoke-sessions", {}}},
        {"audit log", {"GET", kOfficePath + "/audit-logs?limit=15", {}}},
        {"metrics", {"GET", kOfficePath + "/metrics", {}}},
        {"policy",
         {"PATCH", kOfficePath + "/system-audio-policy",
          compact({{"allow_desktop_system_audio", true}})}},
        {"save key",
         {"PUT", "/v1/settings/ai/byok-key",
          compact({{"workspace_id", kOffice},
                   {"api_key", ""},
                   {"active_ai_mode", "pro"},
                   {"key_tier_hint", "paid"}})}},
        {"test key",
         {"POST", "/v1/settings/ai/test-key",
          compact({{"workspace_id", kOffice},
                   {"api_key_candidate", "AIzaTableCandidate000000001"},
                   {"key_tier_hint", "paid"}})}},
    };
    const QMap<QString, QString> tokens{{"owner", ownerToken_},   {"admin", adminToken_},
                                        {"member", memberToken_}, {"viewer", viewerToken_},
                                        {"outsider", outsiderToken_}};
    const Request request = requests.value(route);
    const QString auditBefore = newestAuditId();
    const HttpAnswer answer = call(request.method, request.path, tokens.value(caller), request.body);
    QCOMPARE(answer.status, status);
    if (!code.isEmpty()) verifyErrorBody(answer, code);
    if (status == 403) {
      QCOMPARE(newestAuditId(), auditBefore);
      if (route == "remove") QVERIFY(!findMember(members(), leaverId_).isEmpty());
    }
  }

  // Revoking a member's sessions ends every session of theirs in the workspace, access and
  // refresh alike, and nothing else: not the admin's, not the member's in another workspace.
  void revokeSessionsEndsEverySessionOfTheMemberThere() {
    const QString userId = addUser("two.devices@palomir.co.id", kOffice, "member");
    QVERIFY(!addDevUser(dataDir_, {"--email", "two.devices@palomir.co.id", "--workspace",
                                   "ws_orvelle", "--role", "member"})
                 .isEmpty());
    const QJsonObject laptop = session(userId, kOffice);
    const QJsonObject phone = session(userId, kOffice);
    const QString elsewhere = tokenOf(userId, "ws_orvelle");
    QCOMPARE(call("GET", "/v1/workspaces", laptop.value("access_token").toString()).status, 200);

    const HttpAnswer revoked =
        call("POST", kOfficePath + "/members/" + userId + "/revoke-sessions", adminToken_);
    QCOMPARE(revoked.status, 200);
    const QJsonObject result = jsonObject(revoked);
    QCOMPARE(result.value("workspace_id").toString(), kOffice);
    QCOMPARE(result.value("user_id").toString(), userId);
    QCOMPARE(result.value("new_token_version").toInt(), 2);
    QCOMPARE(result.value("devices_revoked_count").toInt(), 2);
    QVERIFY(result.value("audit_id").toString().startsWith("aud_"));

    for (const QJsonObject& old : {laptop, phone}) {
      const HttpAnswer answer = call("GET", "/v1/workspaces", old.value("access_token").toString());
      QCOMPARE(answer.status, 401);
      verifyErrorBody(answer, "TOKEN_REVOKED");
    }
    const HttpAnswer refresh =
        call("POST", "/v1/auth/refresh", {},
             compact({{"refresh_token", laptop.value("refresh_token").toString()}}));
    QCOMPARE(refresh.status, 401);
    verifyErrorBody(refresh, "TOKEN_REVOKED");

    QCOMPARE(call("GET", kOfficePath + "/members", adminToken_).status, 200);
    QCOMPARE(call("GET", "/v1/workspaces", elsewhere).status, 200);
    // Signing in again works, in the new generation.
    QCOMPARE(call("GET", "/v1/workspaces", tokenOf(userId)).status, 200);
    QCOMPARE(findMember(members(), userId).value("token_version").toInt(), 2);

    const HttpAnswer unknown =
        call("POST", kOfficePath + "/members/usr_nobody/revoke-sessions", adminToken_);
    QCOMPARE(unknown.status, 404);
    verifyErrorBody(unknown, "BAD_REQUEST");
  }

  // A POST without a body may come without Content-Length (the client's revoke-sessions
  // does): it is served, and the next request on the connection is read as one.
  void aPostWithoutLengthIsServed() {
    const QString userId = addUser("no.length@palomir.co.id", kOffice, "member");
    QTcpSocket socket;
    socket.connectToHost(server_->baseUrl().host(), quint16(server_->baseUrl().port()));
    QVERIFY(socket.waitForConnected(5000));
    const QByteArray auth = "Authorization: Bearer " + adminToken_.toUtf8() + "\r\n";
    socket.write("POST /v1/workspaces/ws_office/members/" + userId.toUtf8() +
                 "/revoke-sessions HTTP/1.1\r\nHost: 127.0.0.1\r\n" + auth +
                 "\r\nGET /v1/workspaces/ws_office/members HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
                 auth + "Connection: close\r\n\r\n");
    QByteArray received;
    QElapsedTimer listening;
    listening.start();
    while (listening.elapsed() < 5000 && socket.state() == QAbstractSocket::ConnectedState) {
      socket.waitForReadyRead(100);
      received += socket.readAll();
    }
    received += socket.readAll();
    QCOMPARE(int(received.count("HTTP/1.1 200 OK")), 2);
    QVERIFY(received.contains("\"new_token_version\":2"));
    QVERIFY(received.contains("\"members\""));
  }

  // A removed member's sessions end with the membership, and inviting the user again (who
  // starts over at generation 1) does not bring them back.
  void removedMemberStaysSignedOutWhenInvitedAgain() {
    const QString userId = addUser("temp@palomir.co.id", kOffice, "member");
    const QString old = tokenOf(userId);
    QCOMPARE(call("GET", "/v1/workspaces", old).status, 200);

    const HttpAnswer removed = call("DELETE", kOfficePath + "/members/" + userId, adminToken_);
    QCOMPARE(removed.status, 200);
    QCOMPARE(jsonObject(removed).value("user_id").toString(), userId);
    QVERIFY(findMember(members(), userId).isEmpty());
    verifyErrorBody(call("GET", "/v1/workspaces", old), "TOKEN_REVOKED");

    const HttpAnswer invited =
        call("POST", kOfficePath + "/members", adminToken_,
             compact({{"email", "temp@palomir.co.id"}, {"role", "viewer"}}));
    QCOMPARE(invited.status, 201);
    QCOMPARE(jsonObject(invited).value("user_id").toString(), userId);
    QCOMPARE(jsonObject(invited).value("token_version").toInt(), 1);
    const HttpAnswer stillOut = call("GET", "/v1/workspaces", old);
    QCOMPARE(stillOut.status, 401);
    verifyErrorBody(stillOut, "TOKEN_REVOKED");

    const HttpAnswer owner = call("DELETE", kOfficePath + "/members/usr_dev", adminToken_);
    QCOMPARE(owner.status, 403);
    verifyErrorBody(owner, "TENANT_MISMATCH");
    QVERIFY(!findMember(members(), "usr_dev").isEmpty());
    QCOMPARE(call("DELETE", kOfficePath + "/members/usr_nobody", adminToken_).status, 404);
  }

  // What an invite may set: a member's policy narrows the workspace's plan and never widens
  // it; nobody is invited as owner; the e-mail must be one address.
  void invitesKeepWithinThePlanAndTheRoles_data() {
    QTest::addColumn<QString>("workspace");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("canUsePro");
    QTest::newRow("allow cannot add Pro to a plan without it")
        << "ws_personal"
        << compact({{"email", "guest@example.com"}, {"role", "member"}, {"pro_policy", "allow"}})
        << 201 << false;
    QTest::newRow("deny takes Pro away")
        << kOffice
        << compact({{"email", "nopro@palomir.co.id"}, {"role", "member"}, {"pro_policy", "deny"}})
        << 201 << false;
    QTest::newRow("inherit keeps the plan")
        << kOffice << compact({{"email", "plain@palomir.co.id"}, {"role", "viewer"}}) << 201 << true;
    QTest::newRow("owner role") << kOffice
                                << compact({{"email", "owner2@palomir.co.id"}, {"role", "owner"}})
                                << 400 << false;
    QTest::newRow("unknown policy")
        << kOffice
        << compact({{"email", "p@palomir.co.id"}, {"role", "member"}, {"byok_policy", "maybe"}})
        << 400 << false;
    QTest::newRow("two addresses") << kOffice
                                   << compact({{"email", "a@b.co@c.co"}, {"role", "member"}})
                                   << 400 << false;
    QTest::newRow("no role") << kOffice << compact({{"email", "r@palomir.co.id"}}) << 400 << false;
  }

  void invitesKeepWithinThePlanAndTheRoles() {
    QFETCH(QString, workspace);
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    QFETCH(bool, canUsePro);
    const QString token = mintDevSession(dataDir_, workspace).value("access_token").toString();
    const HttpAnswer answer = call("POST", "/v1/workspaces/" + workspace + "/members", token, body);
    QCOMPARE(answer.status, status);
    if (status != 201) {
      verifyErrorBody(answer, "BAD_REQUEST");
      return;
    }
    const QJsonObject member = jsonObject(answer);
    QCOMPARE(member.value("effective_can_use_pro").toBool(), canUsePro);
    QCOMPARE(member.value("effective_daily_quota_mins").toInt(), canUsePro ? 120 : 0);
    const HttpAnswer settings = call("GET", "/v1/settings/ai?workspace_id=" + workspace,
                                     tokenOf(member.value("user_id").toString(), workspace));
    QCOMPARE(jsonObject(settings).value("can_use_pro").toBool(), canUsePro);
  }

  // Every administrative change leaves one entry, newest first, naming the actor, the target
  // and the change, under the audit id its answer gave; reading and repeating an invite of a
  // member leave none.
  void everyAdministrativeChangeIsAudited() {
    const QString userId = addUser("audited@palomir.co.id", kOffice, "member");
    const HttpAnswer invite =
        call("POST", kOfficePath + "/members", adminToken_,
             compact({{"email", "New.Hire@Palomir.co.id"},
                      {"display_name", "New Hire"},
                      {"role", "admin"}}));
    QCOMPARE(invite.status, 201);
    const QString newHireId = jsonObject(invite).value("user_id").toString();
    QCOMPARE(jsonObject(invite).value("email").toString(), QString("new.hire@palomir.co.id"));
    QCOMPARE(jsonObject(invite).value("role").toString(), QString("admin"));
    // Already a member: answered as is, with the role unchanged, and not audited again.
    const HttpAnswer again = call("POST", kOfficePath + "/members", adminToken_,
                                  compact({{"email", "new.hire@palomir.co.id"}, {"role", "viewer"}}));
    QCOMPARE(again.status, 200);
    QCOMPARE(jsonObject(again).value("role").toString(), QString("admin"));

    const HttpAnswer policy = call("PATCH", kOfficePath + "/system-audio-policy", adminToken_,
                                   compact({{"allow_desktop_system_audio", false}}));
    const HttpAnswer key = call("PUT", "/v1/settings/ai/byok-key", adminToken_,
                                compact({{"workspace_id", kOffice},
                                         {"api_key", "AIzaAuditedKey0000000000000000001"},
                                         {"active_ai_mode", "byok"},
                                         {"key_tier_hint", "free"}}));
    const HttpAnswer revoke =
        call("POST", kOfficePath + "/members/" + userId + "/revoke-sessions", adminToken_);
    const HttpAnswer remove = call("DELETE", kOfficePath + "/members/" + userId, adminToken_);
    for (const HttpAnswer* answer : {&policy, &key, &revoke, &remove}) {
      QCOMPARE(answer->status, 200);
    }
    (void)call("GET", kOfficePath + "/metrics", adminToken_);
    (void)call("PATCH", kOfficePath + "/system-audio-policy", adminToken_,
               compact({{"allow_desktop_system_audio", true}}));

    const QJsonArray logs = auditLogs(adminToken_);
    QVERIFY(logs.size() >= 6);
    struct Expected {
      QString action;
      QString auditId;
      QString targetUser;
      QString targetResource;
      QString after;
    };
    // Newest first; the policy switched back on is the newest.
    const QList<Expected> expected{
        {"workspace.system_audio_policy", {}, {}, kOffice, "true"},
        {"member.remove", jsonObject(remove).value("audit_id").toString(), userId, {}, {}},
        {"member.revoke_sessions", jsonObject(revoke).value("audit_id").toString(), userId, {},
         "\"token_version\":2"},
        {"ai.byok_key_update", jsonObject(key).value("audit_id").toString(), {}, kOffice,
         "\"key_tier\":\"free\""},
        {"workspace.system_audio_policy", jsonObject(policy).value("audit_id").toString(), {},
         kOffice, "false"},
        {"member.invite", jsonObject(invite).value("audit_id").toString(), newHireId, {},
         "\"role\":\"admin\""},
    };
    for (int i = 0; i < expected.size(); ++i) {
      const QJsonObject entry = logs.at(i).toObject();
      const Expected& e = expected.at(i);
      QCOMPARE(entry.value("action").toString(), e.action);
      if (!e.auditId.isEmpty()) QCOMPARE(entry.value("id").toString(), e.auditId);
      QCOMPARE(entry.value("workspace_id").toString(), kOffice);
      QCOMPARE(entry.value("actor_user_id").toString(), adminId_);
      QCOMPARE(entry.value("actor_email").toString(), QString("admin@palomir.co.id"));
      QCOMPARE(entry.value("target_user_id").toString(), e.targetUser);
      QCOMPARE(entry.value("target_resource_id").toString(), e.targetResource);
      QVERIFY2(entry.value("after_json").toString().contains(e.after),
               qPrintable(entry.value("after_json").toString()));
      QVERIFY(QDateTime::fromString(entry.value("created_at").toString(), Qt::ISODateWithMs)
                  .isValid());
    }
    QCOMPARE(jsonObject(call("GET", kOfficePath + "/audit-logs?limit=2", adminToken_))
                 .value("logs")
                 .toArray()
                 .size(),
             2);
    for (const QString& limit : QStringList{"0", "101", "abc", "-1"}) {
      const HttpAnswer bad = call("GET", kOfficePath + "/audit-logs?limit=" + limit, adminToken_);
      QCOMPARE(bad.status, 400);
      verifyErrorBody(bad, "BAD_REQUEST");
    }
    // Another workspace's log holds none of these.
    for (const QJsonValue& v : auditLogs(outsiderToken_, "/v1/workspaces/ws_orvelle")) {
      QVERIFY(v.toObject().value("workspace_id").toString() == "ws_orvelle");
    }
  }

  // The key reaches neither the database, nor the log, nor any answer: only its masked
  // preview does.
  void theKeyIsNeverKeptOrAnsweredInTheClear() {
    const QString key = "AIzaSyClearTextCanary7731QwErTy";
    const QString candidate = "AIzaSyCandidateCanary5519ZxCvB";
    const HttpAnswer saved = call("PUT", "/v1/settings/ai/byok-key", adminToken_,
                                  compact({{"workspace_id", kOffice},
                                           {"api_key", key},
                                           {"active_ai_mode", "byok"},
                                           {"key_tier_hint", "paid"}}));
    QCOMPARE(saved.status, 200);
    const QJsonObject s = jsonObject(saved);
    QCOMPARE(s.value("has_byok_key").toBool(), true);
    QCOMPARE(s.value("byok_masked_preview").toString(), QString::fromUtf8("\u2022\u2022\u2022\u2022ErTy"));
    QCOMPARE(s.value("active_ai_mode").toString(), QString("byok"));
    const int version = s.value("byok_key_version").toInt();
    QVERIFY(version >= 1);

    // Saving the mode alone keeps the key and its version.
    const HttpAnswer modeOnly = call("PUT", "/v1/settings/ai/byok-key", adminToken_,
                                     compact({{"workspace_id", kOffice},
                                              {"api_key", ""},
                                              {"active_ai_mode", "pro"},
                                              {"key_tier_hint", "paid"}}));
    QCOMPARE(modeOnly.status, 200);
    QCOMPARE(jsonObject(modeOnly).value("byok_key_version").toInt(), version);
    QCOMPARE(jsonObject(modeOnly).value("byok_masked_preview").toString(),
             s.value("byok_masked_preview").toString());

    const HttpAnswer tested =
        call("POST", "/v1/settings/ai/test-key", adminToken_,
             compact({{"workspace_id", kOffice}, {"api_key_candidate", candidate}}));
    QCOMPARE(tested.status, 502);
    // A refused key is not echoed either.
    const HttpAnswer tooShort = call("PUT", "/v1/settings/ai/byok-key", adminToken_,
                                     compact({{"workspace_id", kOffice},
                                              {"api_key", "AIza shortkey"},
                                              {"active_ai_mode", "byok"},
                                              {"key_tier_hint", "paid"}}));
    QCOMPARE(tooShort.status, 400);
    verifyErrorBody(tooShort, "BAD_REQUEST");
    QVERIFY(!tooShort.body.contains("shortkey"));

    const HttpAnswer settings = call("GET", "/v1/settings/ai?workspace_id=ws_office", memberToken_);
    QCOMPARE(settings.status, 200);
    QCOMPARE(jsonObject(settings).value("byok_masked_preview").toString(),
             s.value("byok_masked_preview").toString());
    QCOMPARE(jsonObject(settings).value("key_tier").toString(), QString("paid"));
    const QList<HttpAnswer> answers{saved,
                                    modeOnly,
                                    tested,
                                    settings,
                                    call("GET", kOfficePath + "/audit-logs?limit=100", adminToken_),
                                    call("GET", kOfficePath + "/members", adminToken_)};
    for (const HttpAnswer& answer : answers) {
      QVERIFY(!answer.body.contains(key.toUtf8()));
      QVERIFY(!answer.body.contains(candidate.toUtf8()));
    }
    const QByteArray stored = databaseBytes(dataDir_);
    QVERIFY(!stored.isEmpty());
    QVERIFY(!stored.contains(key.toUtf8()));
    QVERIFY(!stored.contains(candidate.toUtf8()));
    QVERIFY(!stored.contains("shortkey"));
    QFile log(dataDir_ + ".log");
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QByteArray logged = log.readAll();
    QVERIFY(!logged.contains(key.toUtf8()));
    QVERIFY(!logged.contains(candidate.toUtf8()));

    // BYOK mode with no key at all is refused, and changes nothing.
    const HttpAnswer noKey = call("PUT", "/v1/settings/ai/byok-key", outsiderToken_,
                                  compact({{"workspace_id", "ws_orvelle"},
                                           {"api_key", ""},
                                           {"active_ai_mode", "byok"},
                                           {"key_tier_hint", "paid"}}));
    QCOMPARE(noKey.status, 400);
    verifyErrorBody(noKey, "BAD_REQUEST");
    const HttpAnswer orvelle = call("GET", "/v1/settings/ai?workspace_id=ws_orvelle", outsiderToken_);
    QCOMPARE(jsonObject(orvelle).value("active_ai_mode").toString(), QString("pro"));
    QCOMPARE(jsonObject(orvelle).value("has_byok_key").toBool(), false);
  }

  // Three tests per ten minutes answer that no provider stands behind the server; the fourth is
  // refused by the rate limit. A test with nothing to test does not count.
  void keyTestsAnswerNoProviderUntilTheRateLimit() {
    const QString token = mintDevSession(dataDir_, "ws_personal").value("access_token").toString();
    const HttpAnswer nothing = call("POST", "/v1/settings/ai/test-key", token,
                                    compact({{"workspace_id", "ws_personal"}, {"key_tier_hint", "free"}}));
    QCOMPARE(nothing.status, 400);
    verifyErrorBody(nothing, "BAD_REQUEST");
    const QByteArray body = compact({{"workspace_id", "ws_personal"},
                                     {"api_key_candidate", "AIzaRateLimitCandidate00001"},
                                     {"key_tier_hint", "free"}});
    for (int i = 0; i < 3; ++i) {
      const HttpAnswer answer = call("POST", "/v1/settings/ai/test-key", token, body);
      QCOMPARE(answer.status, 502);
      verifyErrorBody(answer, "AI_UPSTREAM_ERROR");
    }
    const HttpAnswer limited = call("POST", "/v1/settings/ai/test-key", token, body);
    QCOMPARE(limited.status, 429);
    verifyErrorBody(limited, "TEST_KEY_RATE_LIMITED");
    const QJsonObject error = jsonObject(limited).value("error").toObject();
    QCOMPARE(error.value("retryable").toBool(), true);
    const int retryAfter = error.value("details").toObject().value("retry_after_sec").toInt();
    QVERIFY2(retryAfter > 590 && retryAfter <= 600, qPrintable(QString::number(retryAfter)));
    // The limit is the workspace's: another workspace still tests.
    QCOMPARE(call("POST", "/v1/settings/ai/test-key", outsiderToken_,
                  compact({{"workspace_id", "ws_orvelle"},
                           {"api_key_candidate", "AIzaRateLimitCandidate00001"}}))
                 .status,
             502);
  }

  // A live token: random, bound to a note of the caller's workspace, short-lived, with the
  // dev server's socket address; the socket tells a live token from an expired one.
  void liveTokensAreRandomShortLivedAndChecked() {
    const QByteArray audio(4096, 'a');
    const QString noteId = createOfficeNote(audio, memberToken_);
    QVERIFY(!noteId.isEmpty());
    const QDateTime before = QDateTime::currentDateTimeUtc();
    const HttpAnswer first = liveToken(noteId, memberToken_, "live_1");
    QCOMPARE(first.status, 200);
    const QJsonObject t = jsonObject(first);
    QCOMPARE(t.value("note_id").toString(), noteId);
    QVERIFY(!t.value("model").toString().isEmpty());
    const QString token = t.value("ephemeral_token").toString();
    QVERIFY2(QRegularExpression("^[A-Za-z0-9_-]{43}$").match(token).hasMatch(), qPrintable(token));
    const QDateTime expires = QDateTime::fromString(t.value("expires_at").toString(), Qt::ISODateWithMs);
    QVERIFY(expires.isValid());
    const qint64 lifetimeMs = before.msecsTo(expires);
    QVERIFY2(lifetimeMs > kLiveTokenTtlSec * 1000 - 1000 && lifetimeMs <= kLiveTokenTtlSec * 1000 + 1000,
             qPrintable(QString::number(lifetimeMs)));
    const QUrl socket(t.value("wss_url").toString());
    QCOMPARE(socket.scheme(), QString("ws"));
    QCOMPARE(socket.host(), QString("127.0.0.1"));
    QCOMPARE(socket.port(), server_->baseUrl().port());
    QCOMPARE(socket.path(), QString("/v1/live/socket"));

    const QString second = jsonObject(liveToken(noteId, memberToken_, "live_2"))
                               .value("ephemeral_token")
                               .toString();
    QVERIFY(!second.isEmpty() && second != token);
    QVERIFY(!databaseBytes(dataDir_).contains(token.toUtf8()));

    const HttpAnswer open = liveSocket(token);
    QCOMPARE(open.status, 502);
    verifyErrorBody(open, "AI_UPSTREAM_ERROR");
    QCOMPARE(liveSocket("not-a-token").status, 401);
    QTest::qWait(kLiveTokenTtlSec * 1000 + 300);
    const HttpAnswer expired = liveSocket(token);
    QCOMPARE(expired.status, 401);
    verifyErrorBody(expired, "TOKEN_REVOKED");

    // Note access as on every note route.
    const HttpAnswer unknown = liveToken("note_nobody", memberToken_, "live_3");
    QCOMPARE(unknown.status, 404);
    verifyErrorBody(unknown, "BAD_REQUEST");
    QCOMPARE(liveToken(noteId, outsiderToken_, "live_4", "ws_orvelle").status, 404);
    const HttpAnswer foreign = liveToken(noteId, outsiderToken_, "live_5", kOffice);
    QCOMPARE(foreign.status, 403);
    verifyErrorBody(foreign, "TENANT_MISMATCH");
    const HttpAnswer noKey = liveToken(noteId, memberToken_, {});
    QCOMPARE(noKey.status, 400);
    verifyErrorBody(noKey, "BAD_REQUEST");
  }

  // The policy an admin sets is what /v1/workspaces reports to every member, for that
  // workspace only.
  void systemAudioPolicyRoundTripsThroughTheWorkspaceList() {
    const HttpAnswer off = call("PATCH", kOfficePath + "/system-audio-policy", adminToken_,
                                compact({{"allow_desktop_system_audio", false}}));
    QCOMPARE(off.status, 200);
    QCOMPARE(jsonObject(off).value("workspace_id").toString(), kOffice);
    QCOMPARE(jsonObject(off).value("allow_desktop_system_audio").toBool(true), false);
    QVERIFY(jsonObject(off).value("audit_id").toString().startsWith("aud_"));
    QCOMPARE(workspaceEntry(memberToken_, kOffice).value("allow_desktop_system_audio").toBool(true),
             false);
    QCOMPARE(workspaceEntry(ownerToken_, "ws_orvelle").value("allow_desktop_system_audio").toBool(),
             true);

    const HttpAnswer on = call("PATCH", kOfficePath + "/system-audio-policy", adminToken_,
                               compact({{"allow_desktop_system_audio", true}}));
    QCOMPARE(jsonObject(on).value("allow_desktop_system_audio").toBool(), true);
    QCOMPARE(workspaceEntry(memberToken_, kOffice).value("allow_desktop_system_audio").toBool(),
             true);

    for (const QByteArray& body : {QByteArray(R"({"allow_desktop_system_audio":"no"})"),
                                   QByteArray(R"({"allow_desktop_system_audio":0})"),
                                   QByteArray("{}")}) {
      const HttpAnswer bad = call("PATCH", kOfficePath + "/system-audio-policy", adminToken_, body);
      QCOMPARE(bad.status, 400);
      verifyErrorBody(bad, "BAD_REQUEST");
    }
  }

  // The metrics count the workspace's own rows and objects: uploaded bytes, notes by the AI
  // mode they were processed in, members, and the day's writes.
  void metricsCountTheWorkspacesOwnTables() {
    const QJsonObject before = jsonObject(call("GET", kOfficePath + "/metrics", adminToken_));
    const QByteArray audio(12345, 'm');
    QVERIFY(!createOfficeNote(audio, adminToken_).isEmpty());
    const HttpAnswer answer = call("GET", kOfficePath + "/metrics", adminToken_);
    QCOMPARE(answer.status, 200);
    const QJsonObject m = jsonObject(answer);
    QCOMPARE(m.value("workspace_id").toString(), kOffice);
    QCOMPARE(m.value("workspace_name").toString(), QString("Palomir Office"));
    QCOMPARE(m.value("workspace_type").toString(), QString("office"));
    QCOMPARE(m.value("r2_bytes_used").toInteger() - before.value("r2_bytes_used").toInteger(),
             qint64(audio.size()));
    QCOMPARE(m.value("notes_total_count").toInt() - before.value("notes_total_count").toInt(), 1);
    QVERIFY(m.value("d1_writes_today").toInt() > before.value("d1_writes_today").toInt());
    QCOMPARE(m.value("r2_pressure_mode").toBool(true), false);
    QCOMPARE(m.value("r2_hard_limit_bytes").toInteger(), 10737418240LL);
    const QJsonObject split = m.value("pro_vs_byok").toObject();
    QCOMPARE(split.value("total_members").toInt(), members().size());
    QVERIFY(split.value("pro_enabled_members").toInt() >= 1);
    QCOMPARE(split.value("pro_notes_processed_count").toInt(), 0);
    QVERIFY(split.value("estimated_pro_cost_usd_today").isDouble());
    // Settings and metrics report the same bytes.
    QCOMPARE(jsonObject(call("GET", "/v1/settings/ai?workspace_id=ws_office", adminToken_))
                 .value("r2_bytes_used")
                 .toInteger(),
             m.value("r2_bytes_used").toInteger());
  }

  // A data folder of an earlier server keeps its sessions and gains what administration needs.
  void anEarlierDataFolderKeepsItsSessions() {
    const QString dir = kivo::test::freshScratchDir("admin_upgrade") + "/data";
    const std::string access = kivo::devserver::newOpaqueToken();
    {
      sqlite3* db = kivo::devserver::openDevDatabase(dir.toStdString(), kEarlierSchema);
      kivo::devserver::Stmt(db,
                            "INSERT INTO sessions(user_id, workspace_id, access_hash, refresh_hash, "
                            "access_expires_at_ms, refresh_expires_at_ms, created_at_ms) "
                            "VALUES ('usr_dev', 'ws_office', ?1, ?2, 99999999999999, "
                            "99999999999999, 1)")
          .bind(1, kivo::devserver::sha256Hex(access))
          .bind(2, kivo::devserver::sha256Hex(access + "r"))
          .step();
      sqlite3_close(db);
    }
    DevServerProcess upgraded(dir);
    QVERIFY2(upgraded.error().isEmpty(), qPrintable(upgraded.error()));
    const QString token = QString::fromStdString(access);
    QCOMPARE(sendHttp(upgraded.baseUrl(), "GET", "/v1/workspaces", token).status, 200);
    const HttpAnswer listed = sendHttp(upgraded.baseUrl(), "GET", kOfficePath + "/members", token);
    QCOMPARE(listed.status, 200);
    const QJsonObject owner = findMember(jsonObject(listed).value("members").toArray(), "usr_dev");
    QCOMPARE(owner.value("role").toString(), QString("owner"));
    QCOMPARE(owner.value("token_version").toInt(), 1);
    QCOMPARE(owner.value("active_ai_mode").toString(), QString("pro"));
    const HttpAnswer revoked = sendHttp(upgraded.baseUrl(), "POST",
                                        kOfficePath + "/members/usr_dev/revoke-sessions", token);
    QCOMPARE(revoked.status, 200);
    QCOMPARE(jsonObject(revoked).value("devices_revoked_count").toInt(), 1);
    verifyErrorBody(sendHttp(upgraded.baseUrl(), "GET", "/v1/workspaces", token), "TOKEN_REVOKED");
  }

  // add-user refuses what it cannot do with the reason on stderr; for an existing member it
  // sets the role.
  void addUserRefusesBadInput_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("complaint");
    QTest::newRow("bad role") << QStringList{"--email", "x@palomir.co.id", "--workspace", kOffice,
                                             "--role", "boss"}
                              << 2 << "--role";
    QTest::newRow("unknown workspace") << QStringList{"--email", "x@palomir.co.id", "--workspace",
                                                      "ws_nowhere", "--role", "member"}
                                       << 1 << "unknown workspace";
    QTest::newRow("not an e-mail") << QStringList{"--email", "palomir.co.id", "--workspace", kOffice,
                                                  "--role", "member"}
                                   << 2 << "--email";
    QTest::newRow("no role") << QStringList{"--email", "x@palomir.co.id", "--workspace", kOffice}
                             << 2 << "--role";
  }

  void addUserRefusesBadInput() {
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(QString, complaint);
    int code = -1;
    QString errorText;
    QVERIFY(addDevUser(dataDir_, args, &code, &errorText).isEmpty());
    QCOMPARE(code, exitCode);
    QVERIFY2(errorText.contains(complaint), qPrintable(errorText));
    QVERIFY(findMember(members(), "x@palomir.co.id").isEmpty());
  }

  void addUserSetsTheRoleOfAnExistingMember() {
    const QString userId = addUser("promoted@palomir.co.id", kOffice, "viewer");
    QCOMPARE(addUser("PROMOTED@palomir.co.id", kOffice, "admin"), userId);
    const QJsonObject member = findMember(members(), userId);
    QCOMPARE(member.value("role").toString(), QString("admin"));
    QCOMPARE(member.value("email").toString(), QString("promoted@palomir.co.id"));
    QCOMPARE(call("GET", kOfficePath + "/members", tokenOf(userId)).status, 200);
    // mint-session finds the user by e-mail too.
    const QJsonObject byEmail = mintDevSession(dataDir_, kOffice, {"--email", "Promoted@palomir.co.id"});
    QCOMPARE(byEmail.value("user_id").toString(), userId);
    int code = -1;
    QVERIFY(mintDevSession(dataDir_, kOffice, {"--email", "nobody@palomir.co.id"}, &code).isEmpty());
    QCOMPARE(code, 1);
  }
};

QTEST_GUILESS_MAIN(DevServerAdminTest)
#include "devserver_admin_test.moc"
