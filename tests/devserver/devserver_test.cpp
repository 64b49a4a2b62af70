/*
 * Runs the dev server as a real process and checks its HTTP answers, its mint-session and claim
 * commands and its reaction to signals. initTestCase starts one shared server and mints an office
 * session whose access token most tests borrow; tests that trade or revoke tokens mint their own.
 * Tests that need special flags, or that stop the server, start a private one in their own scratch
 * folder. Slots ending in _data fill the table for the slot of the same name, which then runs once
 * per row.
 */
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QThread>
#include <memory>

#include <signal.h>

#include "devserver_process.h"
#include "test_support.h"

using kivo::test::DevServerProcess;
using kivo::test::HttpAnswer;
using kivo::test::mintDevSession;
using kivo::test::sendHttp;
using kivo::test::verifyErrorBody;

namespace {

// Selects the Authorization header for a row of errorsUseTheStandardBody. The table carries it as
// an int, so the enum needs no metatype declaration there.
enum class Auth { none, session, garbage, basicScheme, emptyBearer };

// A body that is not a JSON object gives an empty object here. Look-ups in it yield undefined
// values, so a bad answer makes the caller's comparison fail instead of crashing.
QJsonObject jsonObject(const HttpAnswer& answer) {
  return QJsonDocument::fromJson(answer.body).object();
}

// The session answer: every key present with its wire type.
void verifySessionResponse(const QJsonObject& session, const QString& workspace, int expiresInSec) {
  // The exact count rejects additional keys as well as missing ones. toString() gives an empty
  // string for an absent key or another type, so the length checks below also prove that both
  // tokens are strings.
  QCOMPARE(session.keys().size(), 5);
  QVERIFY(session.value("access_token").toString().size() >= 43);
  QVERIFY(session.value("refresh_token").toString().size() >= 43);
  QVERIFY(session.value("access_token") != session.value("refresh_token"));
  QVERIFY(session.value("expires_in_sec").isDouble());
  QCOMPARE(session.value("expires_in_sec").toInt(), expiresInSec);
  QCOMPARE(session.value("user_id").toString(), QString("usr_dev"));
  QCOMPARE(session.value("active_workspace_id").toString(), workspace);
}

// The test is isNull(), not isEmpty(): leaving the argument out omits workspace_id, while "" sends
// the key with an empty string. refreshRotatesThePair relies on both forms.
QByteArray refreshBody(const QString& refreshToken, const QString& workspace = {}) {
  QJsonObject body{{"refresh_token", refreshToken}};
  if (!workspace.isNull()) body.insert("workspace_id", workspace);
  return QJsonDocument(body).toJson(QJsonDocument::Compact);
}

// A desktop's PKCE pair: a random verifier and its S256 challenge.
struct PkcePair {
  QString verifier;
  QString challenge;
};

// Eight 32-bit words fill the 32 bytes. Unpadded base64url carries 6 bits per character, so 256
// bits become 43 characters; the SHA-256 digest is also 32 bytes, so the challenge has 43 as well.
// The hash is taken over the encoded verifier text, not over the raw bytes, because the server
// receives only the text.
PkcePair newPkcePair() {
  QByteArray bytes(32, Qt::Uninitialized);
  QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(bytes.data()), 8);
  const auto encoding = QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals;
  const QByteArray verifier = bytes.toBase64(encoding);
  const QByteArray challenge =
      QCryptographicHash::hash(verifier, QCryptographicHash::Sha256).toBase64(encoding);
  return {QString::fromLatin1(verifier), QString::fromLatin1(challenge)};
}

QByteArray compact(const QJsonObject& object) {
  return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// An undefined method leaves code_challenge_method out, which is how the missing-method case is
// made. Another value, such as "plain", is sent as it is.
QByteArray createBody(const QString& challenge, const QJsonValue& method = "S256") {
  QJsonObject body{{"code_challenge", challenge},
                   {"desktop_device_name", "Kivo AI Desktop/Web"},
                   {"platform", "macos"}};
  if (!method.isUndefined()) body.insert("code_challenge_method", method);
  return compact(body);
}

// The phone's side of the exchange: it repeats the challenge and never the verifier, which stays
// with the desktop until pollBody sends it.
QByteArray claimBody(const QString& sessionId, const QString& challenge, const QString& workspace,
                     bool confirmed = true) {
  return compact(QJsonObject{{"session_id", sessionId},
                             {"workspace_id", workspace},
                             {"code_challenge", challenge},
                             {"user_confirmed", confirmed}});
}

// The desktop's side: the verifier proves that the poller is the one whose challenge created the
// session.
QByteArray pollBody(const QString& sessionId, const QString& verifier) {
  return compact(QJsonObject{{"session_id", sessionId}, {"code_verifier", verifier}});
}

// A pairing session that is over: 410, the code, and the reason in details.session_status.
void verifyGone(const HttpAnswer& answer, const QString& code, const QString& sessionStatus) {
  QCOMPARE(answer.status, 410);
  verifyErrorBody(answer, code);
  QCOMPARE(jsonObject(answer)
               .value("error")
               .toObject()
               .value("details")
               .toObject()
               .value("session_status")
               .toString(),
           sessionStatus);
}

// The first two faults are refused while the session is being created, so no session exists
// afterwards. The others need a pending session first, and pairingRefusals branches on this
// difference.
enum class PairingFault {
  plainMethod,
  missingMethod,
  wrongVerifier,
  claimWithoutToken,
  claimOtherChallenge,
  claimOtherWorkspace,
  claimUnconfirmed,
  pollUnknownSession,
};

}  // namespace

// QtTest stores table values in QVariant, which needs this declaration before
// addColumn<PairingFault> and QFETCH are compiled. The macro specializes a Qt template and so must
// stand outside every namespace.
Q_DECLARE_METATYPE(PairingFault)

class DevServerTest final : public QObject {
  Q_OBJECT

private:
  // Shared by the tests, so sessions and pairings pile up in its database during the run. A test
  // should count only on rows it made itself.
  std::unique_ptr<DevServerProcess> server_;
  // Tests use this access token but must not trade in the refresh token: rotation revokes the old
  // access token at once, and later tests would get 401. The token is valid for 900 s, which
  // bounds the time the tests using it may take.
  QJsonObject officeSession_;

  HttpAnswer get(const QString& path, const QString& token) {
    return sendHttp(server_->baseUrl(), "GET", path, token);
  }
  // No access token goes along; the refresh token in the body is the only credential.
  HttpAnswer refresh(const QByteArray& body) {
    return sendHttp(server_->baseUrl(), "POST", "/v1/auth/refresh", {}, body);
  }
  HttpAnswer post(const QString& path, const QByteArray& body, const QString& token = {}) {
    return sendHttp(server_->baseUrl(), "POST", path, token, body);
  }
  // Creates a pairing session for the pair; its id, or empty (with a failed check) when the
  // server refused.
  QString createPairing(const PkcePair& pair) {
    const HttpAnswer created = post("/v1/pairing/qr-session", createBody(pair.challenge));
    if (created.status != 200) {
      qWarning() << "create answered" << created.status << created.body;
      return {};
    }
    return jsonObject(created).value("session_id").toString();
  }

private slots:
  // QtTest calls this before the other tests and skips them when it fails, so they can use server_
  // and officeSession_ without checking them again.
  void initTestCase() {
    // The data folder is a subfolder because the request log is written beside it:
    // "<scratch>/data" logs to "<scratch>/data.log", still inside the scratch folder.
    server_ = std::make_unique<DevServerProcess>(kivo::test::freshScratchDir("main") + "/data");
    QVERIFY2(server_->error().isEmpty(), qPrintable(server_->error()));
    QCOMPARE(server_->baseUrl().scheme(), QString("http"));
    QCOMPARE(server_->baseUrl().host(), QString("127.0.0.1"));
    QVERIFY(server_->baseUrl().port() > 0);
    QVERIFY(QFile::exists(server_->dataDir() + "/devserver.sqlite"));
    // Minted by a second process while the server holds the database open.
    officeSession_ = mintDevSession(server_->dataDir(), "ws_office");
    verifySessionResponse(officeSession_, "ws_office", 900);
  }

  // The index is the position in the returned array, so the rows pin the order of the list as well
  // as its contents.
  void workspacesListEveryWorkspaceWithItsKeys_data() {
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("slug");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("type");
    QTest::addColumn<bool>("hasDomain");
    QTest::addColumn<bool>("pro");
    QTest::newRow("personal") << 0 << "ws_personal"
                              << "personal"
                              << "Personal Workspace"
                              << "personal" << false << false;
    QTest::newRow("office") << 1 << "ws_office"
                            << "palomir-id"
                            << "Palomir Office"
                            << "office" << true << true;
    QTest::newRow("orvelle") << 2 << "ws_orvelle"
                             << "orvelle-id"
                             << "Orvelle Office"
                             << "office" << true << true;
  }
  void workspacesListEveryWorkspaceWithItsKeys() {
    QFETCH(int, index);
    QFETCH(QString, id);
    QFETCH(QString, slug);
    QFETCH(QString, name);
    QFETCH(QString, type);
    QFETCH(bool, hasDomain);
    QFETCH(bool, pro);
    // The list names no workspace, so a session of any workspace may read it.
    const HttpAnswer answer =
        get("/v1/workspaces", officeSession_.value("access_token").toString());
    QCOMPARE(answer.status, 200);
    const QJsonArray list = jsonObject(answer).value("workspaces").toArray();
    QCOMPARE(list.size(), 3);
    const QJsonObject w = list.at(index).toObject();
    QCOMPARE(w.value("id").toString(), id);
    QCOMPARE(w.value("slug").toString(), slug);
    QCOMPARE(w.value("name").toString(), name);
    QCOMPARE(w.value("type").toString(), type);
    QCOMPARE(w.value("role").toString(), QString("owner"));
    // Presence itself is compared: the personal workspace must omit domain altogether, and an
    // empty string there would fail. The office rows need a non-empty one.
    QCOMPARE(w.contains("domain"), hasDomain);
    if (hasDomain) QVERIFY(!w.value("domain").toString().isEmpty());
    // The type is checked before the value because toBool() returns false for a missing key or a
    // string. Without this line the personal row, which expects false, would pass on a broken
    // answer.
    QVERIFY(w.value("effective_can_use_pro").isBool());
    QCOMPARE(w.value("effective_can_use_pro").toBool(), pro);
    QVERIFY(w.value("effective_can_use_byok").isBool());
    QVERIFY(w.value("allow_desktop_system_audio").isBool());
    QVERIFY(w.value("allow_desktop_system_audio").toBool());
  }

  // The query is appended to the path as it stands. The row with an empty query shows that the
  // server then falls back to the workspace of the session.
  void aiSettingsCarryEveryRequiredKey_data() {
    QTest::addColumn<QString>("sessionWorkspace");
    QTest::addColumn<QString>("query");
    QTest::addColumn<bool>("pro");
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("workspaceType");
    QTest::newRow("office session, own workspace named")
        << "ws_office"
        << "?workspace_id=ws_office" << true << "pro"
        << "office";
    QTest::newRow("office session, no workspace named") << "ws_office"
                                                        << "" << true << "pro"
                                                        << "office";
    QTest::newRow("personal session") << "ws_personal"
                                      << "?workspace_id=ws_personal" << false << "byok"
                                      << "personal";
    QTest::newRow("orvelle session") << "ws_orvelle"
                                     << "?workspace_id=ws_orvelle" << true << "pro"
                                     << "office";
  }
  void aiSettingsCarryEveryRequiredKey() {
    QFETCH(QString, sessionWorkspace);
    QFETCH(QString, query);
    QFETCH(bool, pro);
    QFETCH(QString, mode);
    QFETCH(QString, workspaceType);
    const QJsonObject session = mintDevSession(server_->dataDir(), sessionWorkspace);
    QVERIFY(!session.isEmpty());
    const HttpAnswer answer =
        get("/v1/settings/ai" + query, session.value("access_token").toString());
    QCOMPARE(answer.status, 200);
    const QJsonObject s = jsonObject(answer);
    // These three loops must come before the value checks: toInt() and toBool() turn a missing key
    // into 0 or false, which some of the comparisons below would accept.
    for (const char* key : {"can_use_pro", "can_use_byok", "has_byok_key"}) {
      QVERIFY2(s.value(key).isBool(), key);
    }
    for (const char* key : {"daily_pro_quota_mins", "used_pro_mins_today", "r2_bytes_used",
                            "r2_soft_limit_bytes", "r2_hard_limit_bytes"}) {
      QVERIFY2(s.value(key).isDouble(), key);
    }
    for (const char* key : {"active_ai_mode", "quota_reset_date", "key_tier", "workspace_type"}) {
      QVERIFY2(s.value(key).isString(), key);
    }
    QCOMPARE(s.value("can_use_pro").toBool(), pro);
    QCOMPARE(s.value("active_ai_mode").toString(), mode);
    QCOMPARE(s.value("workspace_type").toString(), workspaceType);
    // The quota must be positive exactly when Pro is allowed, so the personal row also fails if it
    // reports minutes.
    QCOMPARE(s.value("daily_pro_quota_mins").toInt() > 0, pro);
    QVERIFY(s.value("used_pro_mins_today").toInt() <= s.value("daily_pro_quota_mins").toInt());
    QVERIFY(QRegularExpression("^\\d{4}-\\d{2}-\\d{2}$")
                .match(s.value("quota_reset_date").toString())
                .hasMatch());
    // Byte counts are read as doubles because toInt() falls back to 0 for a number outside the int
    // range.
    QVERIFY(s.value("r2_soft_limit_bytes").toDouble() < s.value("r2_hard_limit_bytes").toDouble());
    // An optional key is left out rather than sent as null, which a client reads as a type error.
    for (const QString& key : s.keys()) QVERIFY2(!s.value(key).isNull(), qPrintable(key));
  }

  // Status and code are separate columns since one code serves several statuses: BAD_REQUEST comes
  // with 400, 404 and 413. TOKEN_REVOKED likewise covers a missing, unknown or wrongly presented
  // token.
  void errorsUseTheStandardBody_data() {
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("auth");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("code");
    const int none = int(Auth::none), session = int(Auth::session);
    const QByteArray noBody;
    const QString refreshPath = "/v1/auth/refresh";
    QTest::newRow("workspaces without token")
        << QByteArray("GET") << "/v1/workspaces" << none << noBody << 401 << "TOKEN_REVOKED";
    QTest::newRow("workspaces with garbage token")
        << QByteArray("GET") << "/v1/workspaces" << int(Auth::garbage) << noBody << 401
        << "TOKEN_REVOKED";
    QTest::newRow("settings with empty bearer")
        << QByteArray("GET") << "/v1/settings/ai" << int(Auth::emptyBearer) << noBody << 401
        << "TOKEN_REVOKED";
    QTest::newRow("settings with basic scheme")
        << QByteArray("GET") << "/v1/settings/ai" << int(Auth::basicScheme) << noBody << 401
        << "TOKEN_REVOKED";
    QTest::newRow("settings of another workspace")
        << QByteArray("GET") << "/v1/settings/ai?workspace_id=ws_personal" << session << noBody
        << 403 << "TENANT_MISMATCH";
    // The first value matches the session and only the second is foreign. A server that read just
    // the first workspace_id would answer 200 here.
    QTest::newRow("second workspace_id naming another workspace")
        << QByteArray("GET") << "/v1/settings/ai?workspace_id=ws_office&workspace_id=ws_orvelle"
        << session << noBody << 403 << "TENANT_MISMATCH";
    // The same list is readable without a query, so the refusal comes from the workspace named and
    // not from the route.
    QTest::newRow("workspace list naming another workspace")
        << QByteArray("GET") << "/v1/workspaces?workspace_id=ws_orvelle" << session << noBody << 403
        << "TENANT_MISMATCH";
    QTest::newRow("unknown route")
        << QByteArray("GET") << "/v1/no-such-route" << none << noBody << 404 << "BAD_REQUEST";
    QTest::newRow("unknown route with session")
        << QByteArray("DELETE") << "/v1/workspaces/x" << session << noBody << 404 << "BAD_REQUEST";
    // A known path with the wrong method is treated like an unknown route: 404 rather than 405.
    QTest::newRow("refresh by GET")
        << QByteArray("GET") << refreshPath << none << noBody << 404 << "BAD_REQUEST";
    QTest::newRow("refresh malformed json")
        << QByteArray("POST") << refreshPath << none << QByteArray("{\"refresh_token\":") << 400
        << "BAD_REQUEST";
    QTest::newRow("refresh empty body")
        << QByteArray("POST") << refreshPath << none << noBody << 400 << "BAD_REQUEST";
    QTest::newRow("refresh array body") << QByteArray("POST") << refreshPath << none
                                        << QByteArray("[\"x\"]") << 400 << "BAD_REQUEST";
    QTest::newRow("refresh token is a number")
        << QByteArray("POST") << refreshPath << none << QByteArray("{\"refresh_token\":5}") << 400
        << "BAD_REQUEST";
    QTest::newRow("refresh token missing")
        << QByteArray("POST") << refreshPath << none
        << QByteArray("{\"workspace_id\":\"ws_office\"}") << 400 << "BAD_REQUEST";
    QTest::newRow("refresh workspace_id is a list")
        << QByteArray("POST") << refreshPath << none
        << QByteArray("{\"refresh_token\":\"abc\",\"workspace_id\":[]}") << 400 << "BAD_REQUEST";
    // The bytes 0xff and 0xfe cannot occur in UTF-8. The JSON around them is well formed, so the
    // encoding alone causes the refusal.
    QTest::newRow("refresh invalid utf-8")
        << QByteArray("POST") << refreshPath << none
        << QByteArray("{\"refresh_token\":\"\xff\xfe\"}") << 400 << "BAD_REQUEST";
    // Here the body is valid and only the token is unknown, which separates 401 from the 400 rows
    // above.
    QTest::newRow("refresh unknown token")
        << QByteArray("POST") << refreshPath << none << QByteArray("{\"refresh_token\":\"nope\"}")
        << 401 << "TOKEN_REVOKED";
    // 1100 * 1024 is 1,126,400 bytes, against 1,048,576 in 1 MiB, so the token alone passes the
    // limit. The body is still valid JSON, which leaves size as the only reason to refuse it.
    QTest::newRow("refresh body over 1 MiB")
        << QByteArray("POST") << refreshPath << none
        << QByteArray("{\"refresh_token\":\"") + QByteArray(1100 * 1024, 'a') + "\"}" << 413
        << "BAD_REQUEST";
  }
  void errorsUseTheStandardBody() {
    QFETCH(QByteArray, method);
    QFETCH(QString, path);
    QFETCH(int, auth);
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    QFETCH(QString, code);
    QString token;
    QByteArray authorization;
    // At most one of token and authorization is filled. sendHttp adds "Bearer " to a token but
    // skips an empty one, so the empty bearer header has to be passed through authorization.
    switch (Auth(auth)) {
      case Auth::none:
        break;
      case Auth::session:
        token = officeSession_.value("access_token").toString();
        break;
      case Auth::garbage:
        token = "definitely-not-a-token";
        break;
      case Auth::basicScheme:
        // The token is a valid one, so the server can refuse this request only because of the
        // scheme.
        authorization = "Basic " + officeSession_.value("access_token").toString().toUtf8();
        break;
      case Auth::emptyBearer:
        authorization = "Bearer ";
        break;
    }
    const HttpAnswer answer =
        sendHttp(server_->baseUrl(), method, path, token, body, authorization);
    // Checked first so that a stopped server shows its transport error instead of a puzzling
    // comparison of status 0.
    QVERIFY2(answer.transportError.isEmpty(), qPrintable(answer.transportError));
    QCOMPARE(answer.status, status);
    verifyErrorBody(answer, code);
  }

  // Follows one chain of three pairs: first is traded for second, second for third, and then the
  // refresh token of first is replayed. The order matters, because the replay ends the whole
  // chain.
  void refreshRotatesThePair() {
    const QJsonObject first = mintDevSession(server_->dataDir(), "ws_office");
    const QString oldAccess = first.value("access_token").toString();
    const QString oldRefresh = first.value("refresh_token").toString();

    // Naming another workspace is refused and leaves the pair usable.
    HttpAnswer answer = refresh(refreshBody(oldRefresh, "ws_personal"));
    QCOMPARE(answer.status, 403);
    verifyErrorBody(answer, "TENANT_MISMATCH");

    // This success also proves the refusal above did not use up the token.
    answer = refresh(refreshBody(oldRefresh, "ws_office"));
    QCOMPARE(answer.status, 200);
    const QJsonObject second = jsonObject(answer);
    verifySessionResponse(second, "ws_office", 900);
    QVERIFY(second.value("access_token").toString() != oldAccess);
    QVERIFY(second.value("refresh_token").toString() != oldRefresh);

    QCOMPARE(get("/v1/workspaces", second.value("access_token").toString()).status, 200);
    // The old access token still had most of its 900 s left, so the 401 shows revocation by the
    // trade rather than expiry.
    answer = get("/v1/workspaces", oldAccess);
    QCOMPARE(answer.status, 401);
    verifyErrorBody(answer, "TOKEN_REVOKED");

    // The new refresh token rotates again, with an empty workspace id as a client without one
    // sends it.
    answer = refresh(refreshBody(second.value("refresh_token").toString(), ""));
    QCOMPARE(answer.status, 200);
    const QJsonObject third = jsonObject(answer);
    verifySessionResponse(third, "ws_office", 900);
    QCOMPARE(get("/v1/workspaces", third.value("access_token").toString()).status, 200);

    // Replaying a traded-in refresh token is refused and ends every session issued from it,
    // but no other session.
    answer = refresh(refreshBody(oldRefresh));
    QCOMPARE(answer.status, 401);
    verifyErrorBody(answer, "TOKEN_REVOKED");
    QCOMPARE(get("/v1/workspaces", third.value("access_token").toString()).status, 401);
    QCOMPARE(refresh(refreshBody(third.value("refresh_token").toString())).status, 401);
    // The office session has the same user and workspace but came from another mint, so it must
    // survive the replay. Later tests depend on that too.
    QCOMPARE(get("/v1/workspaces", officeSession_.value("access_token").toString()).status, 200);
  }

  // Six requests carry the same refresh token at once. Exactly one may get 200 and the other five
  // must get 401; a server that checked and marked the token in separate steps could let two
  // through. The winner's new pair is not used, since replaying a traded token may end the
  // sessions issued from it.
  void concurrentRefreshesTradeTheTokenOnce() {
    const QJsonObject session = mintDevSession(server_->dataDir(), "ws_office");
    const QList<HttpAnswer> answers =
        kivo::test::sendHttpConcurrently(server_->baseUrl(), "POST", "/v1/auth/refresh",
                                         refreshBody(session.value("refresh_token").toString()), 6);
    QCOMPARE(answers.size(), 6);
    int traded = 0;
    for (const HttpAnswer& answer : answers) {
      if (answer.status == 200) {
        ++traded;
        continue;
      }
      QCOMPARE(answer.status, 401);
      verifyErrorBody(answer, "TOKEN_REVOKED");
    }
    QCOMPARE(traded, 1);
  }

  // Searches the raw database bytes for the tokens in plain text. In SQLite's write-ahead mode
  // fresh rows may still sit in the -wal file, so both files are read while the server runs.
  void tokensAreStoredOnlyAsHashes() {
    const QJsonObject session = mintDevSession(server_->dataDir(), "ws_orvelle");
    QCOMPARE(get("/v1/workspaces", session.value("access_token").toString()).status, 200);
    QByteArray stored;
    for (const char* name : {"devserver.sqlite", "devserver.sqlite-wal"}) {
      QFile file(server_->dataDir() + "/" + QString::fromLatin1(name));
      if (file.open(QIODevice::ReadOnly)) stored += file.readAll();
    }
    // A file that cannot be opened is skipped above; without this check, two skipped files would
    // let the searches below pass on an empty buffer.
    QVERIFY(stored.size() > 0);
    QVERIFY(!stored.contains(session.value("access_token").toString().toUtf8()));
    QVERIFY(!stored.contains(session.value("refresh_token").toString().toUtf8()));
  }

  void mintSessionRefusesAWorkspaceOutsideTheUsers() {
    // Starts at 0 so that the last check fails if the call never stores a code.
    int exitCode = 0;
    QVERIFY(mintDevSession(server_->dataDir(), "ws_nobody", {}, &exitCode).isEmpty());
    QVERIFY(exitCode != 0);
  }

  void accessTokensExpire() {
    // A server whose own access tokens live one second: both a minted token and one from
    // refresh stop working once their second is over.
    DevServerProcess shortLived(kivo::test::freshScratchDir("short") + "/data",
                                {"--access-ttl-sec", "1"});
    QVERIFY2(shortLived.error().isEmpty(), qPrintable(shortLived.error()));
    // The mint command is a process of its own and does not learn the server's flags, so the
    // lifetime is passed to it again.
    const QJsonObject minted =
        mintDevSession(shortLived.dataDir(), "ws_office", {"--access-ttl-sec", "1"});
    verifySessionResponse(minted, "ws_office", 1);
    const HttpAnswer refreshed = sendHttp(shortLived.baseUrl(), "POST", "/v1/auth/refresh", {},
                                          refreshBody(minted.value("refresh_token").toString()));
    QCOMPARE(refreshed.status, 200);
    const QJsonObject session = jsonObject(refreshed);
    verifySessionResponse(session, "ws_office", 1);
    const QString access = session.value("access_token").toString();
    QCOMPARE(sendHttp(shortLived.baseUrl(), "GET", "/v1/settings/ai", access).status, 200);

    // Half a second beyond the one-second lifetime leaves room for timing and rounding.
    QThread::msleep(1500);
    for (const QString& token : {access, minted.value("access_token").toString()}) {
      const HttpAnswer answer = sendHttp(shortLived.baseUrl(), "GET", "/v1/settings/ai", token);
      QCOMPARE(answer.status, 401);
      verifyErrorBody(answer, "TOKEN_REVOKED");
    }
    // The refresh token outlives the access token.
    QCOMPARE(sendHttp(shortLived.baseUrl(), "POST", "/v1/auth/refresh", {},
                      refreshBody(session.value("refresh_token").toString()))
                 .status,
             200);
  }

  void stopsCleanlyOnSignal_data() {
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGINT") << SIGINT;
    QTest::newRow("SIGTERM") << SIGTERM;
  }
  void stopsCleanlyOnSignal() {
    QFETCH(int, signal);
    // The signal number keeps the folders of the two rows apart, for example stop_2 and stop_15.
    DevServerProcess running(kivo::test::freshScratchDir(QString("stop_%1").arg(signal)) + "/data");
    QVERIFY2(running.error().isEmpty(), qPrintable(running.error()));
    // An answered request, even a 404, shows that the server is serving before the signal arrives.
    QCOMPARE(sendHttp(running.baseUrl(), "GET", "/v1/nothing").status, 404);
    // Sent with kill() because QProcess::terminate() offers no way to choose SIGINT.
    QCOMPARE(::kill(static_cast<pid_t>(running.process().processId()), signal), 0);
    QVERIFY(running.process().waitForFinished(10000));
    // A process that dies from the signal's default action is reported as CrashExit. The two
    // checks together therefore require the server to catch the signal and leave with code 0.
    QCOMPARE(running.process().exitStatus(), QProcess::NormalExit);
    QCOMPARE(running.process().exitCode(), 0);
  }

  // Walks one pairing through its life: PENDING after creation, CLAIMED once the phone agrees,
  // CONSUMED after the desktop has fetched its tokens. Each step depends on the one before, so the
  // requests cannot be reordered.
  void pairingHandsTheDesktopOneSession() {
    const PkcePair pair = newPkcePair();
    const HttpAnswer created = post("/v1/pairing/qr-session", createBody(pair.challenge));
    QCOMPARE(created.status, 200);
    const QJsonObject session = jsonObject(created);
    const QString id = session.value("session_id").toString();
    // The id is put unescaped into a URL path below and into the pairing URI elsewhere, so it may
    // hold only characters that need no escaping.
    QVERIFY(QRegularExpression("^[A-Za-z0-9_-]{1,64}$").match(id).hasMatch());
    QCOMPARE(session.value("ttl_sec").toInt(), 120);
    QVERIFY(
        QDateTime::fromString(session.value("expires_at").toString(), Qt::ISODateWithMs).isValid());
    // No state was sent, so none may come back; pairingStateRoundTrips covers the opposite case.
    QVERIFY(!session.contains("state"));

    const HttpAnswer info = get("/v1/pairing/session/" + id, {});
    QCOMPARE(info.status, 200);
    QCOMPARE(jsonObject(info).value("desktop_device_name").toString(),
             QString("Kivo AI Desktop/Web"));
    QCOMPARE(jsonObject(info).value("platform").toString(), QString("macos"));
    QCOMPARE(jsonObject(info).value("status").toString(), QString("PENDING"));

    const HttpAnswer pending = post("/v1/pairing/poll", pollBody(id, pair.verifier));
    QCOMPARE(pending.status, 200);
    QCOMPARE(jsonObject(pending).value("status").toString(), QString("PENDING"));
    // Before the claim, even the right verifier must not yield tokens.
    QVERIFY(!jsonObject(pending).contains("auth_session"));

    const QString phone = officeSession_.value("access_token").toString();
    const HttpAnswer claimed =
        post("/v1/pairing/claim", claimBody(id, pair.challenge, "ws_office"), phone);
    QCOMPARE(claimed.status, 200);
    QCOMPARE(jsonObject(claimed).value("session_id").toString(), id);
    QCOMPARE(jsonObject(claimed).value("status").toString(), QString("CLAIMED"));
    // A second phone cannot take over a claimed session.
    QCOMPARE(post("/v1/pairing/claim", claimBody(id, pair.challenge, "ws_office"), phone).status,
             409);

    const HttpAnswer collected = post("/v1/pairing/poll", pollBody(id, pair.verifier));
    QCOMPARE(collected.status, 200);
    QCOMPARE(jsonObject(collected).value("status").toString(), QString("CLAIMED"));
    const QJsonObject desktop = jsonObject(collected).value("auth_session").toObject();
    verifySessionResponse(desktop, "ws_office", 900);
    // The desktop gets a session of its own instead of a copy of the phone's. That is also why
    // trading its refresh token below leaves officeSession_ usable.
    QVERIFY(desktop.value("access_token") != officeSession_.value("access_token"));
    QCOMPARE(get("/v1/workspaces", desktop.value("access_token").toString()).status, 200);
    QCOMPARE(refresh(refreshBody(desktop.value("refresh_token").toString())).status, 200);

    // Collected once: every later poll and look-up says the code was used.
    verifyGone(post("/v1/pairing/poll", pollBody(id, pair.verifier)), "QR_SESSION_EXPIRED",
               "CONSUMED");
    verifyGone(get("/v1/pairing/session/" + id, {}), "QR_SESSION_EXPIRED", "CONSUMED");
  }

  // The first state uses only letters, digits, '-' and '_', which belong to base64url; the second
  // holds spaces and '!', which do not. insert() replaces the earlier value, so the rest of the
  // body is the same in both requests.
  void pairingStateRoundTrips() {
    const PkcePair pair = newPkcePair();
    QJsonObject body = QJsonDocument::fromJson(createBody(pair.challenge)).object();
    body.insert("state", "st-1_x");
    const HttpAnswer created = post("/v1/pairing/qr-session", compact(body));
    QCOMPARE(created.status, 200);
    QCOMPARE(jsonObject(created).value("state").toString(), QString("st-1_x"));
    body.insert("state", "not base64url!");
    QCOMPARE(post("/v1/pairing/qr-session", compact(body)).status, 400);
  }

  void pairingRefusals_data() {
    QTest::addColumn<PairingFault>("fault");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("code");
    QTest::newRow("method plain") << PairingFault::plainMethod << 400 << "BAD_REQUEST";
    QTest::newRow("method missing") << PairingFault::missingMethod << 400 << "BAD_REQUEST";
    QTest::newRow("wrong verifier") << PairingFault::wrongVerifier << 403 << "PKCE_VERIFY_FAILED";
    QTest::newRow("claim without token")
        << PairingFault::claimWithoutToken << 401 << "TOKEN_REVOKED";
    QTest::newRow("claim other challenge")
        << PairingFault::claimOtherChallenge << 403 << "QR_SECRET_MISMATCH";
    QTest::newRow("claim other workspace")
        << PairingFault::claimOtherWorkspace << 403 << "TENANT_MISMATCH";
    QTest::newRow("claim unconfirmed") << PairingFault::claimUnconfirmed << 400 << "BAD_REQUEST";
    QTest::newRow("poll unknown session")
        << PairingFault::pollUnknownSession << 404 << "BAD_REQUEST";
  }
  // Sends one faulty request per row. Where a session exists, it is then polled correctly to show
  // that the refusal changed nothing, and only afterwards are the status and code of the faulty
  // request compared. The second poll has its own variable so that answer stays intact until then.
  void pairingRefusals() {
    QFETCH(PairingFault, fault);
    QFETCH(int, status);
    QFETCH(QString, code);
    const PkcePair pair = newPkcePair();
    const QString phone = officeSession_.value("access_token").toString();
    HttpAnswer answer;
    if (fault == PairingFault::plainMethod || fault == PairingFault::missingMethod) {
      const QJsonValue method =
          fault == PairingFault::plainMethod ? QJsonValue("plain") : QJsonValue::Undefined;
      answer = post("/v1/pairing/qr-session", createBody(pair.challenge, method));
    } else {
      const QString id = createPairing(pair);
      QVERIFY(!id.isEmpty());
      switch (fault) {
        case PairingFault::wrongVerifier:
          // A verifier from a fresh pair has the right form but does not hash to the stored
          // challenge. The server must therefore fail the PKCE check with 403 instead of calling
          // the body malformed.
          answer = post("/v1/pairing/poll", pollBody(id, newPkcePair().verifier));
          break;
        case PairingFault::claimWithoutToken:
          answer = post("/v1/pairing/claim", claimBody(id, pair.challenge, "ws_office"));
          break;
        case PairingFault::claimOtherChallenge:
          // The session id is right and the token valid; only the challenge comes from another
          // pair, as if the scanned code had been altered.
          answer =
              post("/v1/pairing/claim", claimBody(id, newPkcePair().challenge, "ws_office"), phone);
          break;
        case PairingFault::claimOtherWorkspace:
          // The dev user belongs to ws_personal, but this phone session was issued for ws_office.
          answer = post("/v1/pairing/claim", claimBody(id, pair.challenge, "ws_personal"), phone);
          break;
        case PairingFault::claimUnconfirmed:
          answer =
              post("/v1/pairing/claim", claimBody(id, pair.challenge, "ws_office", false), phone);
          break;
        case PairingFault::pollUnknownSession:
          // A random verifier stands in for the session id. Its 43 base64url characters fit the
          // pattern of real ids, so it is refused as unknown and not for its form.
          answer = post("/v1/pairing/poll", pollBody(newPkcePair().verifier, pair.verifier));
          break;
        default:
          QFAIL("unhandled fault");
      }
      // A refused request leaves the session as it was: still pending for its own desktop.
      const HttpAnswer after = post("/v1/pairing/poll", pollBody(id, pair.verifier));
      QCOMPARE(after.status, 200);
      QCOMPARE(jsonObject(after).value("status").toString(), QString("PENDING"));
    }
    QCOMPARE(answer.status, status);
    verifyErrorBody(answer, code);
  }

  // Poll, look-up and claim must each answer 410 once the time is up. The code here is
  // PAIRING_EXPIRED, while a session that was already collected gives QR_SESSION_EXPIRED.
  void expiredPairingIsGone() {
    DevServerProcess shortLived(kivo::test::freshScratchDir("pairing_ttl") + "/data",
                                {"--pairing-ttl-sec", "1"});
    QVERIFY2(shortLived.error().isEmpty(), qPrintable(shortLived.error()));
    const PkcePair pair = newPkcePair();
    const HttpAnswer created = sendHttp(shortLived.baseUrl(), "POST", "/v1/pairing/qr-session", {},
                                        createBody(pair.challenge));
    QCOMPARE(created.status, 200);
    QCOMPARE(jsonObject(created).value("ttl_sec").toInt(), 1);
    const QString id = jsonObject(created).value("session_id").toString();
    // The phone's token must be valid, otherwise the claim below could be refused with 401 before
    // the expiry is looked at.
    const QString phone =
        mintDevSession(shortLived.dataDir(), "ws_office").value("access_token").toString();
    // 300 ms beyond the one-second lifetime of the pairing.
    QThread::msleep(1300);
    verifyGone(
        sendHttp(shortLived.baseUrl(), "POST", "/v1/pairing/poll", {}, pollBody(id, pair.verifier)),
        "PAIRING_EXPIRED", "EXPIRED");
    verifyGone(sendHttp(shortLived.baseUrl(), "GET", "/v1/pairing/session/" + id),
               "PAIRING_EXPIRED", "EXPIRED");
    verifyGone(sendHttp(shortLived.baseUrl(), "POST", "/v1/pairing/claim", phone,
                        claimBody(id, pair.challenge, "ws_office")),
               "PAIRING_EXPIRED", "EXPIRED");
  }

  // A null requested value sends no workspace_id. An unknown workspace is not an error here: the
  // claim falls back to ws_personal, whereas mint-session refuses ws_nobody.
  void autoClaimClaimsEveryNewSession_data() {
    QTest::addColumn<QString>("requested");
    QTest::addColumn<QString>("expected");
    QTest::newRow("default workspace") << QString() << "ws_personal";
    QTest::newRow("requested workspace") << "ws_orvelle"
                                         << "ws_orvelle";
    QTest::newRow("foreign workspace falls back") << "ws_nobody"
                                                  << "ws_personal";
  }
  void autoClaimClaimsEveryNewSession() {
    QFETCH(QString, requested);
    QFETCH(QString, expected);
    DevServerProcess autoClaim(kivo::test::freshScratchDir("auto_" + expected) + "/data",
                               {"--auto-claim"});
    QVERIFY2(autoClaim.error().isEmpty(), qPrintable(autoClaim.error()));
    const PkcePair pair = newPkcePair();
    QJsonObject body = QJsonDocument::fromJson(createBody(pair.challenge)).object();
    if (!requested.isEmpty()) body.insert("workspace_id", requested);
    const HttpAnswer created =
        sendHttp(autoClaim.baseUrl(), "POST", "/v1/pairing/qr-session", {}, compact(body));
    QCOMPARE(created.status, 200);
    const QString id = jsonObject(created).value("session_id").toString();

    // The clock starts only after the create answer has arrived, a little later than the server's
    // own 2 s delay. If that answer took 100 ms, the claim would show at about 1900 ms, so the
    // lower bound below is 1500 rather than 2000.
    QElapsedTimer clock;
    clock.start();
    QJsonObject answer;
    while (clock.elapsed() < 5000) {
      const HttpAnswer polled = sendHttp(autoClaim.baseUrl(), "POST", "/v1/pairing/poll", {},
                                         pollBody(id, pair.verifier));
      QCOMPARE(polled.status, 200);
      // The poll that first reports CLAIMED also consumes the session and is the only one to carry
      // auth_session, so its answer is kept for the checks after the loop. If the 5 s run out,
      // answer still says PENDING and the next check fails.
      answer = jsonObject(polled);
      if (answer.value("status") != "PENDING") break;
      QThread::msleep(250);
    }
    QCOMPARE(answer.value("status").toString(), QString("CLAIMED"));
    // Not before its delay: a phone gets a moment to look at the session first.
    QVERIFY(clock.elapsed() >= 1500);
    verifySessionResponse(answer.value("auth_session").toObject(), expected, 900);

    // The server is stopped before its log is read, so that the file also holds the final line it
    // writes on shutdown.
    QCOMPARE(::kill(static_cast<pid_t>(autoClaim.process().processId()), SIGTERM), 0);
    QVERIFY(autoClaim.process().waitForFinished(10000));
    QCOMPARE(autoClaim.process().exitCode(), 0);
    QFile logFile(autoClaim.dataDir() + ".log");
    QVERIFY(logFile.open(QIODevice::ReadOnly));
    const QString log = QString::fromUtf8(logFile.readAll());
    QVERIFY2(log.contains("AUTO-CLAIM ON: every pairing session is claimed for the dev user "
                          "after 2 s \u2014 development only"),
             qPrintable(log));
    // The verifier was sent in every poll, so a log that recorded request bodies would contain it.
    QVERIFY(!log.contains(pair.verifier));
    // The claiming thread was stopped and joined before the process ended.
    QVERIFY(log.contains("kivo-devserver: stopped"));
  }

  // Uses the claim command in place of a phone, with its exit code as the result: 0 when claimed,
  // 1 when the server refuses, 2 when the URI itself is unusable.
  void claimCommandPlaysThePhone() {
    const PkcePair pair = newPkcePair();
    const QString id = createPairing(pair);
    QVERIFY(!id.isEmpty());
    const QString uri = "kivo://pair?sid=" + id + "&cc=" + pair.challenge;
    // Returns -1 when the command does not finish within 15 s, a value none of the checks expects;
    // out then keeps its previous contents.
    auto runClaim = [this](const QString& text, QByteArray* out) {
      QProcess claim;
      claim.start(QStringLiteral(KIVO_DEVSERVER_PATH),
                  {"claim", text, "--workspace", "ws_orvelle", "--server",
                   server_->baseUrl().toString(), "--data", server_->dataDir()});
      if (!claim.waitForFinished(15000)) return -1;
      *out = claim.readAllStandardOutput();
      return claim.exitCode();
    };

    QByteArray out;
    // The spaces around the URI must be ignored, as text pasted into a terminal often carries
    // them.
    QCOMPARE(runClaim("  " + uri + "  ", &out), 0);
    const QJsonObject result = QJsonDocument::fromJson(out.trimmed()).object();
    QCOMPARE(result.value("session").toObject().value("session_id").toString(), id);
    QCOMPARE(result.value("claim").toObject().value("status").toString(), QString("CLAIMED"));
    QCOMPARE(result.value("claim").toObject().value("workspace_id").toString(),
             QString("ws_orvelle"));
    const HttpAnswer collected = post("/v1/pairing/poll", pollBody(id, pair.verifier));
    QCOMPARE(collected.status, 200);
    verifySessionResponse(jsonObject(collected).value("auth_session").toObject(), "ws_orvelle",
                          900);

    // The code is used now: the command fails and shows the server's error body.
    QCOMPARE(runClaim(uri, &out), 1);
    QCOMPARE(QJsonDocument::fromJson(out.trimmed())
                 .object()
                 .value("error")
                 .toObject()
                 .value("code")
                 .toString(),
             QString("QR_SESSION_EXPIRED"));
    // A malformed URI never reaches the server.
    QCOMPARE(runClaim("https://pair?sid=" + id + "&cc=" + pair.challenge, &out), 2);
    // The challenge has 43 characters, so left(42) makes it one too short: 42 * 6 is 252 bits,
    // less than the 256 of a SHA-256 digest.
    QCOMPARE(runClaim("kivo://pair?sid=" + id + "&cc=" + pair.challenge.left(42), &out), 2);
  }

  // Runs after the last test. The reset triggers the destructor, which stops the shared server
  // while QtTest and the application object still exist.
  void cleanupTestCase() { server_.reset(); }
};

// Because the Q_OBJECT class is defined in a .cpp file, its generated meta-object code has to be
// included after it. Without that include the program does not link.
KIVO_TEST_MAIN_CORE(DevServerTest)
#include "devserver_test.moc"
