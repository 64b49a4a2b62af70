/*
 * Runs a real development server once for the whole class and checks over HTTP how folders, note
 * moves and summary templates behave. The setup mints one session for each of two workspaces, then
 * creates a note and a folder in the other workspace, which the tests use as shared fixtures.
 * State builds up on that server, so the order of the tests matters: the first one expects a
 * personal workspace without folders. The table of refused requests comes last and checks after
 * each row that the shared note still lies in the root.
 */
#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>
#include <memory>

#include "devserver_process.h"
#include "test_support.h"

using kivo::test::DevServerProcess;
using kivo::test::HttpAnswer;
using kivo::test::mintDevSession;
using kivo::test::sendHttp;
using kivo::test::verifyErrorBody;

namespace {

// A body that is not a JSON object gives an empty object, so a bad answer shows up as a failed
// comparison of values.
QJsonObject jsonObject(const HttpAnswer& answer) {
  return QJsonDocument::fromJson(answer.body).object();
}

QByteArray compact(const QJsonObject& object) {
  return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// Gives an empty object when the id is not in the list; reading a key from it yields the type's
// default.
QJsonObject findById(const QJsonArray& list, const QString& id) {
  for (const QJsonValue& v : list) {
    if (v.toObject().value("id").toString() == id) return v.toObject();
  }
  return {};
}

}  // namespace

// Folders, moving notes between them, and custom summary templates, against the running server.
class DevServerFoldersTest final : public QObject {
  Q_OBJECT

  std::unique_ptr<DevServerProcess> server_;
  // The session for "ws_personal", which call() uses unless it is given another token.
  QString token_;
  QString officeToken_;
  // Stays in the root for the whole run. refusals() aims its moves at it and then checks that it
  // has not moved.
  QString noteId_;
  // A folder that exists but belongs to "ws_office", so a personal session must neither see it nor
  // move a note into it.
  QString officeFolderId_;

  // An empty token means the personal session here, so this helper cannot send a request without a
  // token. refusals() calls sendHttp directly for that reason.
  HttpAnswer call(const QByteArray& method, const QString& path, const QByteArray& body = {},
                  const QString& token = {}) {
    return sendHttp(server_->baseUrl(), method, path, token.isEmpty() ? token_ : token, body);
  }

  // No audio is uploaded, since a created note is enough for moving. The seed only feeds the
  // checksum, so different seeds give notes with different checksums. The result is empty when the
  // server refuses, which callers check.
  QString createNote(const QByteArray& seed) {
    const QJsonObject body{
        {"workspace_id", "ws_personal"},
        {"title", "Rapat Folder"},
        {"source_checksum",
         QString::fromLatin1(QCryptographicHash::hash(seed, QCryptographicHash::Sha256).toHex())},
        {"content_type", "audio/mp4"},
        {"audio_size_bytes", 1000},
        {"duration_sec", 5},
        {"original_duration_sec", 5}};
    return jsonObject(call("POST", "/v1/notes", compact(body))).value("note_id").toString();
  }

  // Reads the note back from the server, so a move is judged by what was stored and not by the
  // answer to the move.
  QJsonObject noteInDetail(const QString& noteId) {
    return jsonObject(call("GET", "/v1/notes/" + noteId + "?workspace_id=ws_personal"))
        .value("note")
        .toObject();
  }

  QJsonArray folders() {
    return jsonObject(call("GET", "/v1/folders?workspace_id=ws_personal"))
        .value("folders")
        .toArray();
  }

private slots:
  void initTestCase() {
    // The order matters: the sessions are minted from the running server's data folder, and
    // createNote() needs token_ to be set.
    const QString dir = kivo::test::freshScratchDir("folders");
    server_ = std::make_unique<DevServerProcess>(dir + "/data");
    QVERIFY2(server_->error().isEmpty(), qPrintable(server_->error()));
    token_ = mintDevSession(server_->dataDir(), "ws_personal").value("access_token").toString();
    officeToken_ = mintDevSession(server_->dataDir(), "ws_office").value("access_token").toString();
    QVERIFY(!token_.isEmpty() && !officeToken_.isEmpty());
    noteId_ = createNote("refusals");
    QVERIFY(!noteId_.isEmpty());
    // Made with the office token, because a session may only create folders in its own workspace.
    const HttpAnswer office =
        call("POST", "/v1/folders",
             compact({{"workspace_id", "ws_office"}, {"name", "Kantor"}, {"is_shared", true}}),
             officeToken_);
    QCOMPARE(office.status, 201);
    officeFolderId_ = jsonObject(office).value("id").toString();
  }

  // A workspace starts without folders; created ones are listed newest first with the notes
  // moved into them, and a note moved back to the root leaves its folder.
  void foldersHoldTheNotesMovedIntoThem() {
    // Holds only while no earlier test has created a personal folder. Qt Test runs the slots in
    // the order they are declared.
    QCOMPARE(folders().size(), 0);
    const HttpAnswer shared = call(
        "POST", "/v1/folders",
        compact(
            {{"workspace_id", "ws_personal"}, {"name", "Audit Klien Q4"}, {"is_shared", true}}));
    QCOMPARE(shared.status, 201);
    const QJsonObject sharedJson = jsonObject(shared);
    const QString sharedId = sharedJson.value("id").toString();
    QVERIFY(!sharedId.isEmpty());
    QCOMPARE(sharedJson.value("workspace_id").toString(), QString("ws_personal"));
    QCOMPARE(sharedJson.value("name").toString(), QString("Audit Klien Q4"));
    // The fallback is the opposite of the expected value, here and in the checks on notes_count
    // and on the second folder's is_shared, so a missing key fails the test and does not pass by
    // default.
    QCOMPARE(sharedJson.value("is_shared").toBool(false), true);
    QCOMPARE(sharedJson.value("created_by").toString(), QString("usr_dev"));
    QCOMPARE(sharedJson.value("notes_count").toInt(-1), 0);
    QVERIFY(!sharedJson.value("created_at").toString().isEmpty());

    // Two rules in one request: spaces around the name are trimmed, so "  Ide  " becomes "Ide",
    // and a folder sent without is_shared is not shared.
    const HttpAnswer personal = call(
        "POST", "/v1/folders", compact({{"workspace_id", "ws_personal"}, {"name", "  Ide  "}}));
    QCOMPARE(personal.status, 201);
    const QString personalId = jsonObject(personal).value("id").toString();
    QCOMPARE(jsonObject(personal).value("name").toString(), QString("Ide"));
    QCOMPARE(jsonObject(personal).value("is_shared").toBool(true), false);

    QJsonArray listed = folders();
    QCOMPARE(listed.size(), 2);
    // The personal folder was created second and is listed first.
    QCOMPARE(listed[0].toObject().value("id").toString(), personalId);
    // The whole object is compared, so the list must return exactly the fields and values of the
    // creation answer.
    QCOMPARE(listed[1].toObject(), sharedJson);

    const QString noteId = createNote("moved note");
    QVERIFY(!noteId.isEmpty());
    // A note in the root has no folder_id key at all, not one set to null.
    QVERIFY(!noteInDetail(noteId).contains("folder_id"));
    const HttpAnswer moved =
        call("PATCH", "/v1/notes/" + noteId + "/folder",
             compact({{"workspace_id", "ws_personal"}, {"folder_id", sharedId}}));
    QCOMPARE(moved.status, 200);
    QCOMPARE(noteInDetail(noteId).value("folder_id").toString(), sharedId);
    const QJsonArray notes =
        jsonObject(call("GET", "/v1/notes?workspace_id=ws_personal")).value("notes").toArray();
    // The note list has to agree with the detail answer about the folder.
    QCOMPARE(findById(notes, noteId).value("folder_id").toString(), sharedId);
    // The count follows the notes: 1 for the shared folder after this move, then 0 there and 1 in
    // the personal folder after the next, and 0 again once the note is back in the root.
    QCOMPARE(findById(folders(), sharedId).value("notes_count").toInt(), 1);
    QCOMPARE(findById(folders(), personalId).value("notes_count").toInt(), 0);

    // From one folder into another, then to the root with an explicit null.
    QCOMPARE(call("PATCH", "/v1/notes/" + noteId + "/folder",
                  compact({{"workspace_id", "ws_personal"}, {"folder_id", personalId}}))
                 .status,
             200);
    QCOMPARE(findById(folders(), sharedId).value("notes_count").toInt(), 0);
    QCOMPARE(findById(folders(), personalId).value("notes_count").toInt(), 1);
    QCOMPARE(call("PATCH", "/v1/notes/" + noteId + "/folder",
                  "{\"workspace_id\":\"ws_personal\",\"folder_id\":null}")
                 .status,
             200);
    QVERIFY(!noteInDetail(noteId).contains("folder_id"));
    QCOMPARE(findById(folders(), personalId).value("notes_count").toInt(), 0);

    // Another workspace sees only its own folders.
    const QJsonArray office =
        jsonObject(call("GET", "/v1/folders?workspace_id=ws_office", {}, officeToken_))
            .value("folders")
            .toArray();
    // The single entry is the folder from initTestCase; the two personal folders must not appear.
    QCOMPARE(office.size(), 1);
    QCOMPARE(office[0].toObject().value("id").toString(), officeFolderId_);
  }

  void templatesBelongToTheirWorkspace() {
    // Takes the token along with the workspace, because a session that does not match the
    // workspace would be refused.
    const auto templates = [this](const QString& workspace, const QString& token) {
      return jsonObject(call("GET", "/v1/templates?workspace_id=" + workspace, {}, token))
          .value("templates")
          .toArray();
    };
    QCOMPARE(templates("ws_personal", token_).size(), 0);
    const HttpAnswer created =
        call("POST", "/v1/templates",
             compact({{"workspace_id", "ws_personal"},
                      {"name", "Executive Weekly Sync"},
                      {"system_prompt", "Ringkas keputusan kunci, risiko, dan pemilik tugas."}}));
    QCOMPARE(created.status, 201);
    const QJsonObject t = jsonObject(created);
    QVERIFY(!t.value("id").toString().isEmpty());
    QCOMPARE(t.value("workspace_id").toString(), QString("ws_personal"));
    QCOMPARE(t.value("name").toString(), QString("Executive Weekly Sync"));
    QCOMPARE(t.value("system_prompt").toString(),
             QString("Ringkas keputusan kunci, risiko, dan pemilik tugas."));
    QCOMPARE(t.value("created_by").toString(), QString("usr_dev"));
    const QJsonArray listed = templates("ws_personal", token_);
    QCOMPARE(listed.size(), 1);
    // The listed template equals the creation answer field by field, including the full prompt.
    QCOMPARE(listed[0].toObject(), t);
    // The office session sees none of it, although a template now exists on the same server.
    QCOMPARE(templates("ws_office", officeToken_).size(), 0);
  }

  void refusals_data() {
    // The columns have to match, in order and type, what the row helper below streams into them.
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("token");  // personal, office, none
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("field");  // named in the details of a bad body
    // "{note}" is a placeholder that refusals() replaces with the id of the shared note.
    const QString move = "/v1/notes/{note}/folder";
    // The typed parameters turn each literal into the type its column expects, and the field
    // defaults to empty for rows that name none.
    auto row = [](const char* name, const QByteArray& method, const QString& path,
                  const QByteArray& body, const QString& token, int status, const QString& code,
                  const QString& field = {}) {
      QTest::newRow(name) << method << path << body << token << status << code << field;
    };
    row("list folders without a token", "GET", "/v1/folders", {}, "none", 401, "TOKEN_REVOKED");
    // A valid session for the wrong workspace gets 403, while a request without a token gets 401.
    row("list another workspace's folders", "GET", "/v1/folders?workspace_id=ws_office", {},
        "personal", 403, "TENANT_MISMATCH");
    row("create a folder without a token", "POST", "/v1/folders",
        "{\"workspace_id\":\"ws_personal\",\"name\":\"A\"}", "none", 401, "TOKEN_REVOKED");
    row("create a folder in another workspace", "POST", "/v1/folders",
        "{\"workspace_id\":\"ws_office\",\"name\":\"A\"}", "personal", 403, "TENANT_MISMATCH");
    // The JSON is cut off, so there is no field to blame and the row leaves it empty.
    row("folder body not JSON", "POST", "/v1/folders", "{\"name\":", "personal", 400,
        "BAD_REQUEST");
    row("folder without a workspace", "POST", "/v1/folders", "{\"name\":\"A\"}", "personal", 400,
        "BAD_REQUEST", "workspace_id");
    // Two spaces count as no name, in line with the trimming of folder names.
    row("blank folder name", "POST", "/v1/folders",
        "{\"workspace_id\":\"ws_personal\",\"name\":\"  \"}", "personal", 400, "BAD_REQUEST",
        "name");
    // 201 characters are too many for a name.
    row("folder name too long", "POST", "/v1/folders",
        "{\"workspace_id\":\"ws_personal\",\"name\":\"" + QByteArray(201, 'x') + "\"}", "personal",
        400, "BAD_REQUEST", "name");
    // The text "true" is not converted to a boolean.
    row("shared flag as text", "POST", "/v1/folders",
        "{\"workspace_id\":\"ws_personal\",\"name\":\"A\",\"is_shared\":\"true\"}", "personal", 400,
        "BAD_REQUEST", "is_shared");
    row("move without a token", "PATCH", move,
        "{\"workspace_id\":\"ws_personal\",\"folder_id\":null}", "none", 401, "TOKEN_REVOKED");
    row("move in another workspace", "PATCH", move,
        "{\"workspace_id\":\"ws_office\",\"folder_id\":null}", "personal", 403, "TENANT_MISMATCH");
    // A missing folder_id is an error, while an explicit null moves the note to the root. The
    // difference keeps an incomplete request from emptying a folder by accident.
    row("move without folder_id", "PATCH", move, "{\"workspace_id\":\"ws_personal\"}", "personal",
        400, "BAD_REQUEST", "folder_id");
    row("folder_id as a number", "PATCH", move,
        "{\"workspace_id\":\"ws_personal\",\"folder_id\":7}", "personal", 400, "BAD_REQUEST",
        "folder_id");
    // The unknown note is written into the path directly. The status is 404, but the error code
    // stays BAD_REQUEST, so the code alone does not tell a missing object from a bad body.
    row("move an unknown note", "PATCH", "/v1/notes/note_unknown/folder",
        "{\"workspace_id\":\"ws_personal\",\"folder_id\":null}", "personal", 404, "BAD_REQUEST");
    row("move into an unknown folder", "PATCH", move,
        "{\"workspace_id\":\"ws_personal\",\"folder_id\":\"fld_unknown\"}", "personal", 404,
        "BAD_REQUEST");
    // Gets the same status and code as an unknown folder, so these do not reveal that the folder
    // exists elsewhere. refusals() fills in the id.
    row("move into another workspace's folder", "PATCH", move,
        "{\"workspace_id\":\"ws_personal\",\"folder_id\":\"{officeFolder}\"}", "personal", 404,
        "BAD_REQUEST");
    row("list templates without a token", "GET", "/v1/templates", {}, "none", 401, "TOKEN_REVOKED");
    row("list another workspace's templates", "GET", "/v1/templates?workspace_id=ws_office", {},
        "personal", 403, "TENANT_MISMATCH");
    row("create a template in another workspace", "POST", "/v1/templates",
        "{\"workspace_id\":\"ws_office\",\"name\":\"A\",\"system_prompt\":\"B\"}", "personal", 403,
        "TENANT_MISMATCH");
    row("template without a prompt", "POST", "/v1/templates",
        "{\"workspace_id\":\"ws_personal\",\"name\":\"A\"}", "personal", 400, "BAD_REQUEST",
        "system_prompt");
    row("blank template name", "POST", "/v1/templates",
        "{\"workspace_id\":\"ws_personal\",\"name\":\" \",\"system_prompt\":\"B\"}", "personal",
        400, "BAD_REQUEST", "name");
    // Valid JSON, but not an object, so again no field is named.
    row("template body an array", "POST", "/v1/templates", "[]", "personal", 400, "BAD_REQUEST");
  }

  void refusals() {
    QFETCH(QByteArray, method);
    QFETCH(QString, path);
    QFETCH(QByteArray, body);
    QFETCH(QString, token);
    QFETCH(int, status);
    QFETCH(QString, code);
    QFETCH(QString, field);
    // QFETCH makes local copies, so filling in the placeholders does not change the data row.
    // Texts without a placeholder stay as they are.
    path.replace("{note}", noteId_);
    body.replace("{officeFolder}", officeFolderId_.toUtf8());
    // "none" becomes an empty token and goes to sendHttp directly, since call() would replace it
    // with the personal one. A value other than "none" or "office" means the personal session.
    const QString bearer = token == "none" ? QString() : token == "office" ? officeToken_ : token_;
    const HttpAnswer answer = sendHttp(server_->baseUrl(), method, path, bearer, body);
    QCOMPARE(answer.status, status);
    verifyErrorBody(answer, code);
    // The field name sits at error.details.field. Rows without one skip the check.
    if (!field.isEmpty()) {
      QCOMPARE(jsonObject(answer)
                   .value("error")
                   .toObject()
                   .value("details")
                   .toObject()
                   .value("field")
                   .toString(),
               field);
    }
    // Nothing a refusal touched moved the note.
    QVERIFY(!noteInDetail(noteId_).contains("folder_id"));
  }

  void cleanupTestCase() { server_.reset(); }
};

KIVO_TEST_MAIN_CORE(DevServerFoldersTest)
#include "devserver_folders_test.moc"
