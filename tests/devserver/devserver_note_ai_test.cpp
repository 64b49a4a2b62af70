/*
 * Exercises the note features that build on a transcript and a summary (translation, follow-up
 * email and chat) against a real development server. The setup does the slow part once: it makes
 * spoken audio, uploads it and takes three notes through transcription and summary, while a fourth
 * stops after the upload. The tests then compare answers with the summaries captured during setup,
 * because the exact wording of recognised speech is not fixed. They only ask questions of these
 * notes, so the fixtures serve the whole class. A table of refused requests covers sessions,
 * missing notes, missing summaries and bad bodies.
 */
#include <QCryptographicHash>
#include <algorithm>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QtTest>
#include <memory>

#include "devserver_process.h"
#include "test_support.h"

using kivo::test::DevServerProcess;
using kivo::test::HttpAnswer;
using kivo::test::HttpHeaders;
using kivo::test::mintDevSession;
using kivo::test::sendHttp;
using kivo::test::spokenM4a;
using kivo::test::sendRaw;
using kivo::test::verifyErrorBody;

namespace {

// An unreadable body gives an empty object, so the later checks fail on values.
QJsonObject jsonObject(const HttpAnswer& answer) {
  return QJsonDocument::fromJson(answer.body).object();
}

QByteArray json(const QJsonObject& object) {
  return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// Checksum and size are computed from the audio that is uploaded next, so the announcement matches
// the bytes. The durations are fixed at 6 and not measured.
QByteArray createBody(const QString& workspace, const QByteArray& audio, const QString& title) {
  QJsonObject body{
      {"workspace_id", workspace},
      {"title", title},
      {"source_type", "mic"},
      {"source_checksum",
       QString::fromLatin1(QCryptographicHash::hash(audio, QCryptographicHash::Sha256).toHex())},
      {"content_type", "audio/mp4"},
      {"audio_size_bytes", audio.size()},
      {"duration_sec", 6},
      {"original_duration_sec", 6}};
  return json(body);
}

// Lower-cased runs of at least five ASCII letters, each once. "The garden needs water" gives
// garden, needs and water, while "The" is too short. The length limit drops many short filler
// words that two summaries could share.
QSet<QString> wordsOf(const QString& text) {
  QSet<QString> out;
  // Static, so the pattern is built once and reused by later calls.
  static const QRegularExpression word("[A-Za-z]{5,}");
  for (auto it = word.globalMatch(text.toLower()); it.hasNext();) out.insert(it.next().captured());
  return out;
}

// The words of `text` that `other` lacks, sorted: a question made of them can only be
// answered from `text`.
QString distinctiveWords(const QString& text, const QString& other) {
  QStringList words = (wordsOf(text) - wordsOf(other)).values();
  // A QSet has no fixed order. Sorting makes the same two summaries give the same question text.
  std::sort(words.begin(), words.end());
  return words.join(' ');
}

// Anything but an array gives an empty list, and an entry that is not text becomes an empty
// string.
QStringList textList(const QJsonValue& value) {
  QStringList out;
  for (const QJsonValue& v : value.toArray()) out.append(v.toString());
  return out;
}

const QString kPersonal = "ws_personal";

}  // namespace

// The notes are prepared once in initTestCase and shared by the tests. The helpers return an empty
// id when a step fails, so the setup can stop there with one check and no test runs on a
// half-finished note.
class DevServerNoteAiTest final : public QObject {
  Q_OBJECT

  std::unique_ptr<DevServerProcess> server_;
  QString token_;
  QString officeToken_;
  QString meetingId_;   // "Rapat Anggaran": budget, office, contract
  QString gardenId_;    // "Taman": the garden
  QString officeId_;    // the garden again, but in another workspace
  QString pendingId_;   // uploaded, never transcribed
  // Captured from the summarise answers and used as the reference for translation, email and chat
  // questions.
  QString meetingSummary_;
  QString gardenSummary_;

  // Passes the token on as it is, so an empty one really sends a request without a session.
  // refusals() depends on that.
  HttpAnswer post(const QString& path, const QByteArray& body, const QString& token) {
    return sendHttp(server_->baseUrl(), "POST", path, token, body);
  }

  // Runs one processing step of a note; the name is both the last part of the path and part of the
  // idempotency key. "transcribe" gives "k_transcribe_" plus the note id, so keys differ between
  // steps and between notes, and one step is not taken for a repeat of another.
  HttpAnswer stage(const QString& token, const QString& workspace, const QString& noteId,
                   const QString& name) {
    const HttpHeaders headers{{"Content-Type", "application/json"},
                              {"Authorization", "Bearer " + token.toUtf8()},
                              {"Idempotency-Key", ("k_" + name + "_" + noteId).toUtf8()}};
    return sendRaw(server_->baseUrl().resolved(QUrl("/v1/notes/" + noteId + "/" + name)), "POST",
                   json({{"workspace_id", workspace}}), headers, 60000);
  }

  QString createAndUpload(const QString& token, const QString& workspace,
                          const QByteArray& audio, const QString& title) {
    // The creation answer carries the upload address. The audio goes there without a bearer token,
    // but with the same content type that was announced.
    const HttpAnswer created = post("/v1/notes", createBody(workspace, audio, title), token);
    if (created.status != 201) return {};
    const HttpAnswer put = sendRaw(QUrl(jsonObject(created).value("presigned_put_url").toString()),
                                   "PUT", audio, {{"Content-Type", "audio/mp4"}});
    // An id comes back only if the upload succeeded too.
    return put.status == 200 ? jsonObject(created).value("note_id").toString() : QString();
  }

  // Create, upload, transcribe and summarise; the note id and its summary text.
  QString summarizedNote(const QString& token, const QString& workspace, const QByteArray& audio,
                         const QString& title, QString* summary = nullptr) {
    const QString id = createAndUpload(token, workspace, audio, title);
    // The order is fixed: the audio must be uploaded before it is transcribed, and transcribed
    // before it is summarised. The || skips the transcription when there is no id.
    if (id.isEmpty() || stage(token, workspace, id, "transcribe").status != 200) return {};
    const HttpAnswer summarized = stage(token, workspace, id, "summarize");
    if (summarized.status != 200) return {};
    // The summary is optional; the office note is made without asking for it.
    if (summary) *summary = jsonObject(summarized).value("summary_text").toString();
    return id;
  }

  HttpAnswer chat(const QString& noteId, const QString& message, const QStringList& mentions) {
    QJsonObject body{{"workspace_id", kPersonal}, {"message", message}};
    // The key is left out when there are no mentions, so the first chat in the test below also
    // covers a body without it.
    if (!mentions.isEmpty()) body.insert("mentioned_note_ids", QJsonArray::fromStringList(mentions));
    return post("/v1/notes/" + noteId + "/chat", json(body), token_);
  }

private slots:
  void initTestCase() {
    // The scratch folder holds both the server's data and the generated audio.
    const QString dir = kivo::test::freshScratchDir("note_ai");
    server_ = std::make_unique<DevServerProcess>(dir + "/data");
    QVERIFY2(server_->error().isEmpty(), qPrintable(server_->error()));
    token_ = mintDevSession(server_->dataDir(), kPersonal).value("access_token").toString();
    officeToken_ = mintDevSession(server_->dataDir(), "ws_office").value("access_token").toString();
    QVERIFY(!token_.isEmpty() && !officeToken_.isEmpty());
    // The wording matters. The sentence about sending the contract has to yield an action item for
    // the email test, and the topic must differ from the garden text so that chat questions can
    // tell the two notes apart.
    const QByteArray meeting = spokenM4a(dir, "meeting",
                                         "Good morning everyone. The budget for the new office "
                                         "is ready. We will send the contract to the bank on "
                                         "Friday.");
    const QByteArray garden = spokenM4a(dir, "garden", "The garden needs water every summer evening.");
    QVERIFY(!meeting.isEmpty() && !garden.isEmpty());
    meetingId_ = summarizedNote(token_, kPersonal, meeting, "Rapat Anggaran", &meetingSummary_);
    gardenId_ = summarizedNote(token_, kPersonal, garden, "Taman", &gardenSummary_);
    // The same audio as the garden note, but in the other workspace. Its different title makes it
    // recognisable if it ever leaks into a personal answer.
    officeId_ = summarizedNote(officeToken_, "ws_office", garden, "Kebun Kantor");
    // Sixteen extra zero bytes give this upload another checksum and size than the meeting note.
    // It is never transcribed, so requests that need a summary must answer 409 for it.
    pendingId_ = createAndUpload(token_, kPersonal, meeting + QByteArray(16, '\0'), "Belum");
    QVERIFY(!meetingId_.isEmpty() && !gardenId_.isEmpty() && !officeId_.isEmpty() &&
            !pendingId_.isEmpty());
    // Empty summaries would make later contains() checks pass without meaning anything.
    QVERIFY(!meetingSummary_.isEmpty() && !gardenSummary_.isEmpty());
  }

  // English is the note's own text; every other language is refused, never invented.
  void translateGivesEnglishOnly() {
    const QString path = "/v1/notes/" + meetingId_ + "/translate";
    // Scope "both" returns the summary and the transcript; "summary" further down must leave the
    // transcript key out altogether.
    const HttpAnswer both = post(
        path,
        json({{"workspace_id", kPersonal}, {"target_language", "English"}, {"source_scope", "both"}}),
        token_);
    QCOMPARE(both.status, 200);
    const QJsonObject answer = jsonObject(both);
    QCOMPARE(answer.value("note_id").toString(), meetingId_);
    QCOMPARE(answer.value("workspace_id").toString(), kPersonal);
    QCOMPARE(answer.value("target_language").toString(), QString("English"));
    // English output has to equal the stored summary word for word.
    QCOMPARE(answer.value("translated_summary").toString(), meetingSummary_);
    QVERIFY(!answer.value("model_used").toString().isEmpty());
    const QString transcript = answer.value("translated_transcript").toString();
    // The transcript must open with a time and the speaker, in the form "[00:00] Saya: " followed
    // by text.
    QVERIFY2(QRegularExpression("^\\[\\d\\d:\\d\\d\\] Saya: \\S").match(transcript).hasMatch(),
             qPrintable(transcript));

    const HttpAnswer summaryOnly = post(path,
                                        json({{"workspace_id", kPersonal},
                                              {"target_language", "English"},
                                              {"source_scope", "summary"}}),
                                        token_);
    QCOMPARE(summaryOnly.status, 200);
    QVERIFY(!jsonObject(summaryOnly).contains("translated_transcript"));

    // These are well-formed requests, so the refusal is a 502 for a missing translator and not a
    // 400. The message must name the language that was asked for.
    for (const QString language : {"Bahasa Indonesia", "Japanese", "Mandarin"}) {
      const HttpAnswer refused = post(path,
                                      json({{"workspace_id", kPersonal},
                                            {"target_language", language},
                                            {"source_scope", "summary"}}),
                                      token_);
      QCOMPARE(refused.status, 502);
      verifyErrorBody(refused, "AI_UPSTREAM_ERROR");
      const QString message =
          jsonObject(refused).value("error").toObject().value("message").toString();
      QVERIFY2(message.contains("penerjemah") && message.contains(language), qPrintable(message));
    }
  }

  void followUpEmailCarriesSummaryAndActionItems() {
    const HttpAnswer answer = post("/v1/notes/" + meetingId_ + "/generate-email",
                                   json({{"workspace_id", kPersonal},
                                         {"tone", "formal"},
                                         {"include_action_items", true}}),
                                   token_);
    QCOMPARE(answer.status, 200);
    const QJsonObject email = jsonObject(answer);
    QCOMPARE(email.value("note_id").toString(), meetingId_);
    QCOMPARE(email.value("workspace_id").toString(), kPersonal);
    // The subject is a fixed prefix plus the title the note was created with.
    QCOMPARE(email.value("subject").toString(), QString("Tindak Lanjut: Rapat Anggaran"));
    const QString body = email.value("body_text").toString();
    QVERIFY2(body.startsWith("Yth. ") && body.contains(meetingSummary_), qPrintable(body));

    // The action items are fetched from the note itself, so the email is checked against stored
    // data and not against its own count.
    const QJsonArray items =
        jsonObject(sendHttp(server_->baseUrl(), "GET",
                            "/v1/notes/" + meetingId_ + "?workspace_id=ws_personal", token_))
            .value("action_items")
            .toArray();
    // Without this check an empty list would let the loop below pass without testing anything.
    QVERIFY2(!items.isEmpty(), "the meeting promises to send the contract");
    QCOMPARE(email.value("action_items_included").toInt(), items.size());
    for (qsizetype i = 0; i < items.size(); ++i) {
      // The email numbers the items from 1 in the order of the note detail, so index 0 has to
      // appear as "1. " and its title.
      const QString line = QString::number(i + 1) + ". " + items[i].toObject().value("title").toString();
      QVERIFY2(body.contains(line), qPrintable(body));
    }
  }

  // Quotes come from the asked note and its mentions in this workspace only, with times, and
  // the citations name exactly the notes quoted. The same question gives the same answer.
  void chatQuotesTheNotesItUses() {
    // Words found in one summary but not in the other, so only one of the two notes can match a
    // question.
    const QString gardenWord = distinctiveWords(gardenSummary_, meetingSummary_);
    const QString meetingWord = distinctiveWords(meetingSummary_, gardenSummary_);
    // Fails here with both summaries printed if the recognised speech leaves no words to tell them
    // apart.
    QVERIFY2(!gardenWord.isEmpty() && !meetingWord.isEmpty(),
             qPrintable(gardenSummary_ + " / " + meetingSummary_));
    const QRegularExpression timed("\\[\\d\\d:\\d\\d\\] ");

    const HttpAnswer own = chat(meetingId_, "What about " + meetingWord + "?", {});
    QCOMPARE(own.status, 200);
    // The asked note is cited although nothing was mentioned.
    QCOMPARE(textList(jsonObject(own).value("cited_note_ids")), QStringList{meetingId_});
    QVERIFY(timed.match(jsonObject(own).value("answer").toString()).hasMatch());
    QCOMPARE(jsonObject(own).value("note_id").toString(), meetingId_);
    QVERIFY(!jsonObject(own).value("model_used").toString().isEmpty());
    QVERIFY(!jsonObject(own).value("ai_key_source_used").toString().isEmpty());

    // Four mentions with one usable note: one from another workspace, one unknown and the garden
    // twice. The unusable ones are ignored without an error, and the duplicate must not be cited
    // twice.
    const QStringList mentions{officeId_, "note_unknown", gardenId_, gardenId_};
    const HttpAnswer mentioned = chat(meetingId_, "Tell me about " + gardenWord, mentions);
    QCOMPARE(mentioned.status, 200);
    const QString answer = jsonObject(mentioned).value("answer").toString();
    // The meeting note is missing here although the question was asked on it, because none of the
    // question's distinctive words occur in its summary. Citations follow what was quoted, not
    // what was available.
    QCOMPARE(textList(jsonObject(mentioned).value("cited_note_ids")), QStringList{gardenId_});
    // The answer must name the quoted note by title, and the office title would show that the
    // wrong copy had been read.
    QVERIFY2(answer.contains("Taman") && !answer.contains("Kebun Kantor") &&
                 timed.match(answer).hasMatch(),
             qPrintable(answer));
    // The whole body is compared, so nothing in the answer may vary between two equal requests.
    QCOMPARE(chat(meetingId_, "Tell me about " + gardenWord, mentions).body, mentioned.body);

    // The other workspace's copy of the garden is never read.
    const HttpAnswer foreign = chat(meetingId_, "Tell me about " + gardenWord, {officeId_});
    QCOMPARE(foreign.status, 200);
    // The foreign note would match the question, so an empty citation list shows that it was left
    // out.
    QCOMPARE(textList(jsonObject(foreign).value("cited_note_ids")), QStringList{});
    QVERIFY(!jsonObject(foreign).value("answer").toString().contains("Kebun Kantor"));

    // Words that occur in neither note. The result is still a 200 with some answer text, just
    // without citations.
    const HttpAnswer nothing = chat(meetingId_, "xylophone zeppelin", {gardenId_});
    QCOMPARE(nothing.status, 200);
    QCOMPARE(textList(jsonObject(nothing).value("cited_note_ids")), QStringList{});
    QVERIFY(!jsonObject(nothing).value("answer").toString().isEmpty());
  }

  void refusals_data() {
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("noteKind");  // meeting, unknown, pending
    QTest::addColumn<QString>("auth");      // personal, none, office
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("field");
    // Valid bodies shared by several rows. In those rows only the session or the note is wrong, so
    // the refusal cannot come from the body.
    const QByteArray translate =
        "{\"workspace_id\":\"ws_personal\",\"target_language\":\"English\",\"source_scope\":\"summary\"}";
    const QByteArray email =
        "{\"workspace_id\":\"ws_personal\",\"tone\":\"formal\",\"include_action_items\":true}";
    const QByteArray chat = "{\"workspace_id\":\"ws_personal\",\"message\":\"budget\"}";
    const QByteArray office = "{\"workspace_id\":\"ws_office\",\"message\":\"budget\"}";
    // An empty QString for rows without a field, so the value has the type of the column.
    const QString none;
    QTest::newRow("translate without auth") << "translate" << "meeting" << "none" << translate << 401 << "TOKEN_REVOKED" << none;
    // The QByteArray wrapper is needed because a plain literal would be stored as a QString, which
    // does not match the type of the body column.
    QTest::newRow("translate other workspace") << "translate" << "meeting" << "personal"
        << QByteArray("{\"workspace_id\":\"ws_office\",\"target_language\":\"English\",\"source_scope\":\"summary\"}")
        << 403 << "TENANT_MISMATCH" << none;
    QTest::newRow("translate unknown note") << "translate" << "unknown" << "personal" << translate << 404 << "BAD_REQUEST" << none;
    // The note exists but has no summary yet: 409, in contrast to 404 for an unknown note.
    QTest::newRow("translate without summary") << "translate" << "pending" << "personal" << translate << 409 << "BAD_REQUEST" << none;
    QTest::newRow("translate no language") << "translate" << "meeting" << "personal"
        << QByteArray("{\"workspace_id\":\"ws_personal\",\"source_scope\":\"summary\"}") << 400 << "BAD_REQUEST" << "target_language";
    // 65 characters are too long for a language name.
    QTest::newRow("translate long language") << "translate" << "meeting" << "personal"
        << QByteArray("{\"workspace_id\":\"ws_personal\",\"source_scope\":\"summary\",\"target_language\":\"" + QByteArray(65, 'x') + "\"}")
        << 400 << "BAD_REQUEST" << "target_language";
    // "all" is not an accepted scope, although "both" and "summary" are.
    QTest::newRow("translate bad scope") << "translate" << "meeting" << "personal"
        << QByteArray("{\"workspace_id\":\"ws_personal\",\"target_language\":\"English\",\"source_scope\":\"all\"}") << 400 << "BAD_REQUEST" << "source_scope";
    QTest::newRow("email no workspace") << "generate-email" << "meeting" << "personal"
        << QByteArray("{\"tone\":\"formal\"}") << 400 << "BAD_REQUEST" << "workspace_id";
    QTest::newRow("email other tone") << "generate-email" << "meeting" << "personal"
        << QByteArray("{\"workspace_id\":\"ws_personal\",\"tone\":\"casual\"}") << 400 << "BAD_REQUEST" << "tone";
    // The text "yes" is not accepted for a boolean.
    QTest::newRow("email items as text") << "generate-email" << "meeting" << "personal"
        << QByteArray("{\"workspace_id\":\"ws_personal\",\"include_action_items\":\"yes\"}") << 400 << "BAD_REQUEST" << "include_action_items";
    QTest::newRow("email unknown note") << "generate-email" << "unknown" << "personal" << email << 404 << "BAD_REQUEST" << none;
    QTest::newRow("email without summary") << "generate-email" << "pending" << "personal" << email << 409 << "BAD_REQUEST" << none;
    // The body names the note's own workspace, but the session belongs to the other one. The chat
    // row below has it the other way round, a personal session with an office body, and both must
    // give 403.
    QTest::newRow("email from the other workspace's session") << "generate-email" << "meeting" << "office" << email << 403 << "TENANT_MISMATCH" << none;
    QTest::newRow("chat without auth") << "chat" << "meeting" << "none" << chat << 401 << "TOKEN_REVOKED" << none;
    QTest::newRow("chat other workspace") << "chat" << "meeting" << "personal" << office << 403 << "TENANT_MISMATCH" << none;
    QTest::newRow("chat unknown note") << "chat" << "unknown" << "personal" << chat << 404 << "BAD_REQUEST" << none;
    QTest::newRow("chat not JSON") << "chat" << "meeting" << "personal" << QByteArray("{") << 400 << "BAD_REQUEST" << none;
    QTest::newRow("chat no message") << "chat" << "meeting" << "personal"
        << QByteArray("{\"workspace_id\":\"ws_personal\"}") << 400 << "BAD_REQUEST" << "message";
    // Three spaces count as no message, just like a missing key.
    QTest::newRow("chat blank message") << "chat" << "meeting" << "personal"
        << QByteArray("{\"workspace_id\":\"ws_personal\",\"message\":\"   \"}") << 400 << "BAD_REQUEST" << "message";
    // 4001 characters are over the limit for a message, and the error names the field.
    QTest::newRow("chat long message") << "chat" << "meeting" << "personal"
        << QByteArray("{\"workspace_id\":\"ws_personal\",\"message\":\"" + QByteArray(4001, 'a') + "\"}")
        << 400 << "BAD_REQUEST" << "message";
    QTest::newRow("chat mentions not a list") << "chat" << "meeting" << "personal"
        << QByteArray("{\"workspace_id\":\"ws_personal\",\"message\":\"budget\",\"mentioned_note_ids\":\"n1\"}") << 400 << "BAD_REQUEST" << "mentioned_note_ids";
    // The list itself is valid here, but each entry has to be text.
    QTest::newRow("chat mention not text") << "chat" << "meeting" << "personal"
        << QByteArray("{\"workspace_id\":\"ws_personal\",\"message\":\"budget\",\"mentioned_note_ids\":[7]}") << 400 << "BAD_REQUEST" << "mentioned_note_ids";
    // Six mentions are too many. The count is refused even though unknown ids on their own would
    // just be ignored.
    QTest::newRow("chat six mentions") << "chat" << "meeting" << "personal"
        << QByteArray("{\"workspace_id\":\"ws_personal\",\"message\":\"budget\",\"mentioned_note_ids\":[\"a\",\"b\",\"c\",\"d\",\"e\",\"f\"]}")
        << 400 << "BAD_REQUEST" << "mentioned_note_ids";
    // A filler of 2 MiB plus the JSON around it is refused for its total size with 413. No field
    // is named, unlike the 4001-character message above.
    QTest::newRow("chat body too large") << "chat" << "meeting" << "personal"
        << QByteArray("{\"workspace_id\":\"ws_personal\",\"message\":\"" + QByteArray(2 * 1024 * 1024, 'a') + "\"}")
        << 413 << "BAD_REQUEST" << none;
  }

  void refusals() {
    QFETCH(QString, action);
    QFETCH(QString, noteKind);
    QFETCH(QString, auth);
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    QFETCH(QString, code);
    QFETCH(QString, field);
    // Any kind other than "meeting" or "pending" falls through to an id that does not exist.
    const QString noteId = noteKind == "meeting" ? meetingId_
                           : noteKind == "pending" ? pendingId_
                                                   : QString("note_unknown");
    // "none" ends up as an empty token, which post() forwards unchanged.
    const QString token = auth == "personal" ? token_ : auth == "office" ? officeToken_ : QString();
    const HttpAnswer answer = post("/v1/notes/" + noteId + "/" + action, body, token);
    QCOMPARE(answer.status, status);
    verifyErrorBody(answer, code);
    // Only rows that blame one field check error.details.field.
    if (!field.isEmpty()) {
      QCOMPARE(jsonObject(answer).value("error").toObject().value("details").toObject().value("field").toString(),
               field);
    }
  }

  // Runs once after the last test and gives up the server that the whole class shared.
  void cleanupTestCase() { server_.reset(); }
};

KIVO_TEST_MAIN_CORE(DevServerNoteAiTest)

#include "devserver_note_ai_test.moc"
