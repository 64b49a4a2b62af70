/*
 * Drives a notes server over HTTP and compares its status codes, JSON fields and stored results
 * with what a client relies on. A note is created with the checksum of its audio, the audio is put
 * to the presigned URL in the answer, and the stages transcribe, summarize and embed then run in
 * that order. Most tests share one server and two workspace tokens set up before the first test,
 * so notes made by one test remain for the next. A note is recognised by its audio, so tests that
 * need a new note bring their own bytes. Two tests start servers of their own with special
 * options, and the object key test calls the key check directly without HTTP.
 */
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QThread>
#include <QUrlQuery>
#include <QtTest>
#include <memory>

#include "dev_object_store.h"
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

// A body that is not a JSON object gives an empty object, and a missing field then reads as an
// empty string, zero or false. Callers that must tell a missing field from such a value ask for
// its type or pass a different default.
QJsonObject jsonObject(const HttpAnswer& answer) {
  return QJsonDocument::fromJson(answer.body).object();
}

QByteArray sha256Hex(const QByteArray& bytes) {
  return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

// HTTP header names ignore case, so the lookup does too. The first match wins, and an absent
// header gives an empty array.
QByteArray header(const HttpAnswer& answer, const QByteArray& name) {
  for (const auto& [key, value] : answer.headers) {
    if (key.compare(name, Qt::CaseInsensitive) == 0) return value;
  }
  return {};
}

// The object store's refusals are XML documents, never the API's JSON error body.
void verifyObjectStoreRefusal(const HttpAnswer& answer, int status, const QByteArray& code) {
  // A failed check returns from this helper only, so by default the calling test carries on with
  // its next statement, though it is already marked as failed.
  QCOMPARE(answer.status, status);
  QJsonParseError parseError{};
  QJsonDocument::fromJson(answer.body, &parseError);
  QVERIFY2(parseError.error != QJsonParseError::NoError, answer.body.constData());
  QVERIFY2(answer.body.contains("<Code>" + code + "</Code>"), answer.body.constData());
}

// Two seconds of silence were cut after the first second of the original recording.
const char* const kOffsetMap =
    "{\"version\":1,\"original_duration_ms\":11000,\"trimmed_duration_ms\":9000,"
    "\"dropped_intervals\":[{\"original_start_ms\":1000,\"original_end_ms\":3000}],"
    "\"kept_segments\":[{\"original_start_ms\":0,\"original_end_ms\":1000,"
    "\"trimmed_start_ms\":0,\"trimmed_end_ms\":1000},{\"original_start_ms\":3000,"
    "\"original_end_ms\":11000,\"trimmed_start_ms\":1000,\"trimmed_end_ms\":9000}]}";

// Builds a create request that the server accepts, with checksum and size taken from the audio so
// that a later upload of the same bytes matches. The two durations are plain numbers, not measured
// from the audio; the detail answer is later checked to give them back unchanged.
QByteArray createBody(const QString& workspace, const QByteArray& audio,
                      const QString& title = "Rapat Anggaran") {
  QJsonObject body{{"workspace_id", workspace},
                   {"title", title},
                   {"source_type", "mic"},
                   {"source_checksum", QString::fromLatin1(sha256Hex(audio))},
                   {"content_type", "audio/mp4"},
                   {"audio_size_bytes", audio.size()},
                   {"duration_sec", 6},
                   {"original_duration_sec", 9},
                   {"vad_offset_map_json", kOffsetMap},
                   {"audio_gaps_json", "[]"}};
  return QJsonDocument(body).toJson(QJsonDocument::Compact);
}

// Keys in the transcript's own order, confidence only at the end.
bool hasTranscriptLineShape(const QByteArray& line) {
  // The pattern is compiled once and anchored at both ends, so an additional key, another order or
  // a space between fields fails. Times must be whole and not negative, and a quote inside the
  // text would not match either.
  static const QRegularExpression shape(
      R"re(^\{"speaker":"[^"]*","start_ms":\d+,"end_ms":\d+,"text":"[^"]*"(,"confidence":[-0-9.e]+)?\}$)re");
  return shape.match(QString::fromUtf8(line)).hasMatch();
}

// The content type is covered by the upload signature: sending audio/mpeg to the same URL is
// answered with SignatureDoesNotMatch. Uploads that should succeed therefore use exactly this
// header.
const HttpHeaders kAudioType{{"Content-Type", "audio/mp4"}};

}  // namespace

// Qt Test runs the private slots in the order they are declared, with initTestCase first and
// cleanupTestCase last, and fills each test's table from the slot of the same name ending in
// _data. The first test counts on this order, as it expects its note to be the top search hit.
class DevServerNotesTest final : public QObject {
  Q_OBJECT

  std::unique_ptr<DevServerProcess> server_;
  QString token_;
  QString officeToken_;
  QByteArray speech_;
  QByteArray otherSpeech_;
  QString scratchDir_;

  // An empty token stands for the personal workspace's token, so this helper cannot send a request
  // without one. Tests that need that call sendHttp themselves.
  HttpAnswer call(const QByteArray& method, const QString& path, const QByteArray& body = {},
                  const QString& token = {}) {
    return sendHttp(server_->baseUrl(), method, path, token.isEmpty() ? token_ : token, body);
  }

  // An empty key leaves the Idempotency-Key header out altogether instead of sending it blank,
  // which is how the missing key case is made. The long limit gives speech recognition time to
  // finish within the request.
  HttpAnswer stage(const QString& noteId, const QString& stageName, const QByteArray& key,
                   const QByteArray& body = "{\"workspace_id\":\"ws_personal\"}") {
    HttpHeaders headers{{"Content-Type", "application/json"},
                        {"Authorization", "Bearer " + token_.toUtf8()}};
    if (!key.isEmpty()) headers.append({"Idempotency-Key", key});
    return sendRaw(server_->baseUrl().resolved(QUrl("/v1/notes/" + noteId + "/" + stageName)),
                   "POST", body, headers, 60000);
  }

  // Creates a note for the audio and uploads it; the note id, or empty on failure.
  QString createAndUpload(const QByteArray& audio, const QString& title = "Rapat Anggaran") {
    // Only 201 is accepted, and the server answers 200 for audio it already has a note for. The
    // caller must therefore pass bytes that no earlier test has used in this workspace, or it gets
    // an empty id.
    const HttpAnswer created = call("POST", "/v1/notes", createBody("ws_personal", audio, title));
    if (created.status != 201) {
      qWarning() << "create answered" << created.status << created.body;
      return {};
    }
    const QJsonObject json = jsonObject(created);
    const HttpAnswer put =
        sendRaw(QUrl(json.value("presigned_put_url").toString()), "PUT", audio, kAudioType);
    if (put.status != 200) {
      qWarning() << "upload answered" << put.status << put.body;
      return {};
    }
    return json.value("note_id").toString();
  }

  // The status is not looked at: an error answer has no note object, so the comparisons made on
  // the result fail by themselves.
  QJsonObject detail(const QString& noteId) {
    return jsonObject(call("GET", "/v1/notes/" + noteId + "?workspace_id=ws_personal"));
  }

private slots:
  void initTestCase() {
    const QString dir = kivo::test::freshScratchDir("notes");
    scratchDir_ = dir;
    // The server comes first because both sessions are minted in its data directory. When a check
    // in this slot fails, Qt Test runs none of the tests, so they can use the tokens and
    // recordings without checking them again.
    server_ = std::make_unique<DevServerProcess>(dir + "/data");
    QVERIFY2(server_->error().isEmpty(), qPrintable(server_->error()));
    token_ = mintDevSession(server_->dataDir(), "ws_personal").value("access_token").toString();
    officeToken_ = mintDevSession(server_->dataDir(), "ws_office").value("access_token").toString();
    QVERIFY(!token_.isEmpty() && !officeToken_.isEmpty());
    speech_ = spokenM4a(dir, "speech",
                        "Good morning everyone. The budget for the new office is ready. "
                        "We will send the contract to the bank on Friday.");
    otherSpeech_ = spokenM4a(dir, "other", "The garden needs water every summer evening.");
    QVERIFY(!speech_.isEmpty() && !otherSpeech_.isEmpty());
  }

  // The road a recording takes: create, upload, three stages, transcript link, detail, list
  // and search, with every key the client requires.
  void aRecordingBecomesAReadySearchableNote() {
    const HttpAnswer created = call("POST", "/v1/notes", createBody("ws_personal", speech_));
    QCOMPARE(created.status, 201);
    const QJsonObject createJson = jsonObject(created);
    const QString noteId = createJson.value("note_id").toString();
    QVERIFY(!noteId.isEmpty());
    // The default of true makes a missing field fail here, where a plain toBool would read it as
    // the expected false.
    QCOMPARE(createJson.value("deduplicated").toBool(true), false);
    QCOMPARE(createJson.value("status").toString(), QString("uploading"));
    QVERIFY(createJson.value("r2_audio_key").toString().contains(noteId));
    const QUrl putUrl(createJson.value("presigned_put_url").toString());
    QCOMPARE(putUrl.host(), QString("127.0.0.1"));
    QCOMPARE(sendRaw(putUrl, "PUT", speech_, kAudioType).status, 200);
    // The upload alone moves the note from uploading to uploaded; the client sends no separate
    // message that it has finished.
    QCOMPARE(detail(noteId).value("note").toObject().value("status").toString(),
             QString("uploaded"));

    const HttpAnswer transcribed = stage(noteId, "transcribe", "idem_road_1");
    QCOMPARE(transcribed.status, 200);
    const QJsonObject t = jsonObject(transcribed);
    QCOMPARE(t.value("note_id").toString(), noteId);
    QCOMPARE(t.value("status").toString(), QString("transcribed"));
    QVERIFY(t.value("r2_transcript_key").toString().endsWith(".jsonl"));
    QVERIFY(t.value("ai_key_source_used").isString());

    const HttpAnswer link = call(
        "GET", "/v1/notes/" + noteId + "/playback-url?workspace_id=ws_personal&asset=transcript");
    QCOMPARE(link.status, 200);
    const QJsonObject linkJson = jsonObject(link);
    QCOMPARE(linkJson.value("key").toString(), t.value("r2_transcript_key").toString());
    QVERIFY(linkJson.value("expires_in_sec").toInt() > 0);
    const HttpAnswer transcript = sendRaw(QUrl(linkJson.value("url").toString()), "GET", {}, {});
    QCOMPARE(transcript.status, 200);
    // Trimming removes the final line break, which would otherwise give an empty last line. An
    // empty body still splits into one empty item, so the first line has to be checked as well as
    // the list.
    const QList<QByteArray> lines = transcript.body.trimmed().split('\n');
    QVERIFY(!lines.isEmpty() && !lines.first().isEmpty());
    QString words;
    qint64 latestEnd = 0;
    for (const QByteArray& line : lines) {
      QVERIFY2(hasTranscriptLineShape(line), line.constData());
      const QJsonObject segment = QJsonDocument::fromJson(line).object();
      // Speech only on the left channel: all of it is the user's microphone.
      QCOMPARE(segment.value("speaker").toString(), QString("Saya"));
      QVERIFY(segment.value("end_ms").toInteger() > segment.value("start_ms").toInteger());
      // On the original timeline: nothing starts inside the two cut seconds.
      const qint64 start = segment.value("start_ms").toInteger();
      // By the offset map, a word at 999 ms of the trimmed audio stays at 999, while one at 1000
      // moves to 3000 and one at 2500 to 4500. A start between 1000 and 2999 would mean that the
      // times were not mapped back.
      QVERIFY2(start < 1000 || start >= 3000, line.constData());
      latestEnd = std::max(latestEnd, segment.value("end_ms").toInteger());
      words += segment.value("text").toString() + " ";
    }
    // Times after the cut are shifted by 2000 ms, so an end above 5000 stands for more than 3000
    // ms of trimmed audio. This catches a transcript that stops after the first words.
    QVERIFY(latestEnd > 5000);
    // Words PocketSphinx gets right on this voice; the others it hears as near-homophones.
    QVERIFY2(words.contains("contract") || words.contains("friday") || words.contains("morning"),
             qPrintable(words));

    // Each stage gets a key of its own, since a key already used for transcribe is refused for
    // another stage.
    const HttpAnswer summarized = stage(noteId, "summarize", "idem_road_2");
    QCOMPARE(summarized.status, 200);
    const QJsonObject s = jsonObject(summarized);
    QCOMPARE(s.value("status").toString(), QString("summarized"));
    QVERIFY(!s.value("summary_text").toString().isEmpty());
    // Asking for the type tells a real count of zero from a missing field, which toInt would also
    // read as zero.
    QVERIFY(s.value("action_items_count").isDouble());
    QCOMPARE(s.value("model_used").toString(), QString("kivo-dev-extractive"));
    QVERIFY(s.value("ai_key_source_used").isString());

    const HttpAnswer embedded = stage(noteId, "embed", "idem_road_3");
    QCOMPARE(embedded.status, 200);
    const QJsonObject e = jsonObject(embedded);
    // Embedding is the last step: only after it does the note count as ready.
    QCOMPARE(e.value("status").toString(), QString("ready"));
    QVERIFY(e.value("chunks_saved").toInt() >= 1);
    QCOMPARE(e.value("embedding_dimensions").toInt(), 256);

    const QJsonObject ready = detail(noteId);
    const QJsonObject note = ready.value("note").toObject();
    QCOMPARE(note.value("status").toString(), QString("ready"));
    QCOMPARE(note.value("source_checksum").toString(), QString::fromLatin1(sha256Hex(speech_)));
    QCOMPARE(note.value("duration_sec").toInt(), 6);
    QCOMPARE(note.value("original_duration_sec").toInt(), 9);
    // The gaps and the mind map travel as strings that hold JSON text, not as nested lists or
    // objects, so they are compared and checked as strings.
    QCOMPARE(note.value("audio_gaps_json").toString(), QString("[]"));
    QCOMPARE(note.value("r2_transcript_key").toString(), t.value("r2_transcript_key").toString());
    QCOMPARE(ready.value("summary").toObject().value("summary_text").toString(),
             s.value("summary_text").toString());
    QVERIFY(ready.value("summary").toObject().value("mindmap_json").isString());
    QVERIFY(ready.value("action_items").isArray());
    QCOMPARE(ready.value("action_items").toArray().size(), s.value("action_items_count").toInt());

    const QJsonArray listed = jsonObject(call("GET", "/v1/notes?workspace_id=ws_personal&limit=50"))
                                  .value("notes")
                                  .toArray();
    // List entries name the note by id, while the create, stage and search answers call the same
    // value note_id.
    QVERIFY(std::any_of(listed.begin(), listed.end(), [&](const QJsonValue& v) {
      return v.toObject().value("id").toString() == noteId;
    }));

    // Repeats the three words checked above in the same order. At least one is known to be in the
    // transcript, so morning can be the last choice without another test.
    const QString word = words.contains("contract") ? "contract"
                         : words.contains("friday") ? "friday"
                                                    : "morning";
    const HttpAnswer found = call(
        "POST", "/v1/search",
        QJsonDocument(QJsonObject{{"workspace_id", "ws_personal"}, {"query", word}, {"limit", 20}})
            .toJson());
    QCOMPARE(found.status, 200);
    const QJsonArray hits = jsonObject(found).value("hits").toArray();
    QVERIFY(!hits.isEmpty());
    // No other test has run yet and the data directory is fresh, so this note is the only one that
    // can match. Tests placed before this one that add searchable notes could change the first
    // hit.
    const QJsonObject hit = hits.first().toObject();
    QCOMPARE(hit.value("note_id").toString(), noteId);
    QCOMPARE(hit.value("title").toString(), QString("Rapat Anggaran"));
    QVERIFY(hit.value("score").toDouble() > 0);
    QVERIFY(hit.value("match_snippet").toString().contains(word));
    QVERIFY(hit.value("start_ms").isDouble() && hit.value("end_ms").isDouble());

    // Another workspace neither sees the note nor finds it.
    const HttpAnswer foreign = sendHttp(
        server_->baseUrl(), "POST", "/v1/search", officeToken_,
        QJsonDocument(QJsonObject{{"workspace_id", "ws_office"}, {"query", word}}).toJson());
    QCOMPARE(foreign.status, 200);
    QVERIFY(jsonObject(foreign).value("hits").toArray().isEmpty());
    // Token and workspace agree, so the answer is 404 as for a note that does not exist. A token
    // used with a workspace it does not belong to gets 403 instead.
    QCOMPARE(sendHttp(server_->baseUrl(), "GET", "/v1/notes/" + noteId + "?workspace_id=ws_office",
                      officeToken_)
                 .status,
             404);

    // The same audio again is the same note, already stored: nothing to upload.
    const HttpAnswer again = call("POST", "/v1/notes", createBody("ws_personal", speech_));
    QCOMPARE(again.status, 200);
    QCOMPARE(jsonObject(again).value("note_id").toString(), noteId);
    QCOMPARE(jsonObject(again).value("deduplicated").toBool(), true);
    // The repeated create reports how far the existing note has come and does not set it back to
    // uploading.
    QCOMPARE(jsonObject(again).value("status").toString(), QString("ready"));
    QVERIFY(!jsonObject(again).contains("presigned_put_url"));
  }

  // Each row breaks one thing in an otherwise valid request, so the refusal can only come from
  // that one thing. In the token column, none sends no token and an empty string sends the
  // personal one.
  void createRefusesBadRequests_data() {
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("token");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("code");
    // Lays a JSON patch over a valid body for the three bytes abc. Fields in the patch replace or
    // add to the originals, and the value <drop> removes the field: {"source_checksum":"<drop>"}
    // leaves a body without a checksum.
    auto body = [&](const QString& replace) {
      QJsonObject o = QJsonDocument::fromJson(createBody("ws_personal", "abc")).object();
      const QJsonObject patch = QJsonDocument::fromJson(replace.toUtf8()).object();
      for (auto it = patch.begin(); it != patch.end(); ++it) {
        if (it.value().isUndefined() || it.value().toString() == "<drop>") {
          o.remove(it.key());
        } else {
          o.insert(it.key(), it.value());
        }
      }
      return QJsonDocument(o).toJson(QJsonDocument::Compact);
    };
    // The empty patch keeps the body valid, which leaves the missing token as the only reason for
    // the refusal.
    QTest::newRow("no token") << body("{}") << "none" << 401 << "TOKEN_REVOKED";
    QTest::newRow("other workspace")
        << body("{\"workspace_id\":\"ws_office\"}") << "" << 403 << "TENANT_MISMATCH";
    // Given as raw bytes, because the patch helper can only produce well-formed objects.
    QTest::newRow("malformed JSON")
        << QByteArray("{\"workspace_id\":") << "" << 400 << "BAD_REQUEST";
    QTest::newRow("JSON array") << QByteArray("[]") << "" << 400 << "BAD_REQUEST";
    // The text has the full 64 characters and consists of hex digits, so only the letter case is
    // wrong.
    QTest::newRow("upper-case checksum")
        << body("{\"source_checksum\":\"" + QString(64, 'A') + "\"}") << "" << 400 << "BAD_REQUEST";
    QTest::newRow("short checksum")
        << body("{\"source_checksum\":\"abc\"}") << "" << 400 << "BAD_REQUEST";
    QTest::newRow("other content type")
        << body("{\"content_type\":\"audio/mpeg\"}") << "" << 400 << "BAD_REQUEST";
    // The number is right, as abc has three bytes; only its JSON type is wrong.
    QTest::newRow("size as string")
        << body("{\"audio_size_bytes\":\"3\"}") << "" << 400 << "BAD_REQUEST";
    QTest::newRow("empty audio") << body("{\"audio_size_bytes\":0}") << "" << 400 << "BAD_REQUEST";
    // 1 GiB is 1073741824 bytes, so this is the smallest size over the limit.
    QTest::newRow("over 1 GiB") << body("{\"audio_size_bytes\":1073741825}") << "" << 400
                                << "BAD_REQUEST";
    QTest::newRow("negative duration")
        << body("{\"duration_sec\":-1}") << "" << 400 << "BAD_REQUEST";
    QTest::newRow("unknown source")
        << body("{\"source_type\":\"tape\"}") << "" << 400 << "BAD_REQUEST";
    QTest::newRow("offset map not JSON")
        << body("{\"vad_offset_map_json\":\"[{\"}") << "" << 400 << "BAD_REQUEST";
    // The map is JSON inside a JSON string, hence the double escaping. The server reads
    // {"version":1}, which parses but lacks the two durations.
    QTest::newRow("offset map without durations")
        << body("{\"vad_offset_map_json\":\"{\\\"version\\\":1}\"}") << "" << 400 << "BAD_REQUEST";
    // This row and the next one fix the form from both sides: the field must be a string, and the
    // text in it must be a list. Here it is a string holding an object, there a list that is not a
    // string.
    QTest::newRow("gaps not a list")
        << body("{\"audio_gaps_json\":\"{}\"}") << "" << 400 << "BAD_REQUEST";
    QTest::newRow("gaps as a list")
        << body("{\"audio_gaps_json\":[]}") << "" << 400 << "BAD_REQUEST";
    QTest::newRow("no checksum") << body("{\"source_checksum\":\"<drop>\"}") << "" << 400
                                 << "BAD_REQUEST";
  }

  void createRefusesBadRequests() {
    QFETCH(QByteArray, body);
    QFETCH(QString, token);
    QFETCH(int, status);
    QFETCH(QString, code);
    // Calls sendHttp directly because the call helper would replace an empty token with the
    // personal one.
    const HttpAnswer answer = sendHttp(server_->baseUrl(), "POST", "/v1/notes",
                                       token == "none" ? QString() : token_, body);
    QCOMPARE(answer.status, status);
    verifyErrorBody(answer, code);
  }

  // Presigned uploads are refused like an object store refuses them: 403 (or 400 for the
  // body itself) with an XML document, and the note keeps waiting for its audio.
  void presignedUploadRefusals_data() {
    // The first column picks the branch of the test that alters the request. Changes to what the
    // signature covers give 403, while a body that does not fit an untouched, correctly signed URL
    // gives 400.
    QTest::addColumn<QString>("tamper");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("code");
    QTest::newRow("signature changed") << "sig" << 403 << QByteArray("SignatureDoesNotMatch");
    QTest::newRow("size changed") << "size" << 403 << QByteArray("SignatureDoesNotMatch");
    QTest::newRow("expiry pushed back") << "expires" << 403 << QByteArray("SignatureDoesNotMatch");
    QTest::newRow("other object key") << "key" << 403 << QByteArray("SignatureDoesNotMatch");
    QTest::newRow("other content type") << "type" << 403 << QByteArray("SignatureDoesNotMatch");
    QTest::newRow("bytes do not match the checksum") << "bytes" << 400 << QByteArray("BadDigest");
    QTest::newRow("body shorter than signed") << "short" << 400 << QByteArray("IncompleteBody");
    QTest::newRow("body longer than signed") << "long" << 400 << QByteArray("EntityTooLarge");
  }

  void presignedUploadRefusals() {
    QFETCH(QString, tamper);
    QFETCH(int, status);
    QFETCH(QByteArray, code);
    // The row's name is part of the audio, so each row has its own checksum and gets a new note.
    // With shared bytes the second row would be answered 200 instead of 201.
    const QByteArray audio = "refusal-" + tamper.toUtf8() + QByteArray(4000, 'x');
    const HttpAnswer created = call("POST", "/v1/notes", createBody("ws_personal", audio));
    QCOMPARE(created.status, 201);
    const QString noteId = jsonObject(created).value("note_id").toString();
    QUrl url(jsonObject(created).value("presigned_put_url").toString());
    QUrlQuery query(url);
    QByteArray body = audio;
    HttpHeaders headers = kAudioType;
    if (tamper == "sig") {
      QString sig = query.queryItemValue("sig");
      // Swaps the first character for one that surely differs: a becomes b, and another character
      // becomes a. The old query item has to be removed before the new one is added, or the URL
      // would carry two.
      sig[0] = sig[0] == 'a' ? 'b' : 'a';
      query.removeQueryItem("sig");
      query.addQueryItem("sig", sig);
    } else if (tamper == "size") {
      query.removeQueryItem("size");
      query.addQueryItem("size", "4");
      // The body is cut to the four bytes the altered URL claims, so size and body agree and only
      // the signature can be the reason.
      body = audio.left(4);
    } else if (tamper == "expires") {
      // The altered time lies later than the signed one, so the URL is not expired. A refusal for
      // expiry would be the wrong answer here, and the expected code tells the two apart.
      const qint64 later = query.queryItemValue("expires").toLongLong() + 86400;
      query.removeQueryItem("expires");
      query.addQueryItem("expires", QString::number(later));
    } else if (tamper == "key") {
      url.setPath(url.path().replace(noteId, noteId + "x"));
    } else if (tamper == "type") {
      headers = {{"Content-Type", "audio/mpeg"}};
    } else if (tamper == "bytes") {
      // The last byte changes from x to y while the length stays the same, so the size check
      // passes and only the checksum differs.
      body[body.size() - 1] = 'y';
    } else if (tamper == "short") {
      // The URL still carries the signed size, one byte more than is sent now. The long row does
      // the opposite with one byte too many.
      body.chop(1);
    } else if (tamper == "long") {
      body.append('x');
    }
    url.setQuery(query);
    verifyObjectStoreRefusal(sendRaw(url, "PUT", body, headers), status, code);
    // A refused upload must leave no trace on the note, or the client could not try again with the
    // URL it holds.
    QCOMPARE(detail(noteId).value("note").toObject().value("status").toString(),
             QString("uploading"));
    // The untouched URL still works afterwards.
    QCOMPARE(sendRaw(QUrl(jsonObject(created).value("presigned_put_url").toString()), "PUT", audio,
                     kAudioType)
                 .status,
             200);
  }

  void expiredUrlsAreRefused() {
    // The shared server keeps its normal lifetime, so this test starts one whose URLs last three
    // seconds. With less than one second added, a URL is dead before 4000 ms, and the wait of 4200
    // ms leaves a small margin.
    DevServerProcess shortLived(kivo::test::freshScratchDir("expiry") + "/data",
                                {"--presign-ttl-sec", "3"});
    QVERIFY2(shortLived.error().isEmpty(), qPrintable(shortLived.error()));
    const QString token =
        mintDevSession(shortLived.dataDir(), "ws_personal").value("access_token").toString();
    const QByteArray audio(3000, 'e');
    const HttpAnswer created = sendHttp(shortLived.baseUrl(), "POST", "/v1/notes", token,
                                        createBody("ws_personal", audio));
    QCOMPARE(created.status, 201);
    // A URL lives at least its lifetime and less than one second more.
    QThread::msleep(4200);
    verifyObjectStoreRefusal(
        sendRaw(QUrl(jsonObject(created).value("presigned_put_url").toString()), "PUT", audio,
                kAudioType),
        403, "AccessDenied");
    // Asking again hands out a fresh URL for the same note, since its audio never arrived.
    const HttpAnswer again = sendHttp(shortLived.baseUrl(), "POST", "/v1/notes", token,
                                      createBody("ws_personal", audio));
    QCOMPARE(again.status, 200);
    QCOMPARE(jsonObject(again).value("note_id"), jsonObject(created).value("note_id"));
    // The note is known, hence 200, but deduplicated stays false until its audio is stored. A
    // client that sees false must upload, and one that sees true has nothing to send.
    QCOMPARE(jsonObject(again).value("deduplicated").toBool(true), false);
    QCOMPARE(sendRaw(QUrl(jsonObject(again).value("presigned_put_url").toString()), "PUT", audio,
                     kAudioType)
                 .status,
             200);
  }

  // Many rows share the code BAD_REQUEST, so the status is what tells them apart: 400 for the
  // request itself, 404 for something unknown and 409 for a note that is not yet far enough.
  void stageRefusals_data() {
    QTest::addColumn<QString>("stageName");
    QTest::addColumn<QString>("noteKind");  // uploaded, pending, unknown
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("code");
    const QByteArray ws = "{\"workspace_id\":\"ws_personal\"}";
    QTest::newRow("no idempotency key") << "transcribe"
                                        << "uploaded" << QByteArray() << ws << 400 << "BAD_REQUEST";
    QTest::newRow("key with spaces")
        << "transcribe"
        << "uploaded" << QByteArray("a b") << ws << 400 << "BAD_REQUEST";
    QTest::newRow("malformed JSON")
        << "transcribe"
        << "uploaded" << QByteArray("k_1") << QByteArray("{") << 400 << "BAD_REQUEST";
    QTest::newRow("other workspace")
        << "transcribe"
        << "uploaded" << QByteArray("k_2") << QByteArray("{\"workspace_id\":\"ws_office\"}") << 403
        << "TENANT_MISMATCH";
    QTest::newRow("unknown note") << "transcribe"
                                  << "unknown" << QByteArray("k_3") << ws << 404 << "BAD_REQUEST";
    QTest::newRow("audio not uploaded")
        << "transcribe"
        << "pending" << QByteArray("k_4") << ws << 409 << "BAD_REQUEST";
    QTest::newRow("summary before transcript")
        << "summarize"
        << "uploaded" << QByteArray("k_5") << ws << 409 << "BAD_REQUEST";
    QTest::newRow("embedding before transcript")
        << "embed"
        << "uploaded" << QByteArray("k_6") << ws << 409 << "BAD_REQUEST";
    // The note has no transcript, and a plain summarize on it would give 409. The 404 shows that
    // the template is looked up before the note's progress is judged; the two rows below show the
    // same for invalid options.
    QTest::newRow("unknown template")
        << "summarize"
        << "uploaded" << QByteArray("k_7")
        << QByteArray("{\"workspace_id\":\"ws_personal\",\"template_id\":\"tpl_1\"}") << 404
        << "BAD_REQUEST";
    QTest::newRow("deep analysis as text")
        << "summarize"
        << "uploaded" << QByteArray("k_8")
        << QByteArray("{\"workspace_id\":\"ws_personal\",\"deep_analysis\":\"yes\"}") << 400
        << "BAD_REQUEST";
    QTest::newRow("unknown mode")
        << "embed"
        << "uploaded" << QByteArray("k_9")
        << QByteArray("{\"workspace_id\":\"ws_personal\",\"mode_override\":\"x\"}") << 400
        << "BAD_REQUEST";
  }

  void stageRefusals() {
    QFETCH(QString, stageName);
    QFETCH(QString, noteKind);
    QFETCH(QByteArray, key);
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    QFETCH(QString, code);
    QString noteId = "note_unknown";
    // The row's name keeps the audio distinct, so each uploaded or pending note is new. A pending
    // note is created but gets no upload, and an unknown one keeps the made-up id.
    const QByteArray audio = "stage-" + QByteArray(QTest::currentDataTag()) + QByteArray(500, 's');
    if (noteKind == "uploaded") {
      noteId = createAndUpload(audio);
    } else if (noteKind == "pending") {
      noteId = jsonObject(call("POST", "/v1/notes", createBody("ws_personal", audio)))
                   .value("note_id")
                   .toString();
    }
    QVERIFY(!noteId.isEmpty());
    const HttpAnswer answer = stage(noteId, stageName, key, body);
    QCOMPARE(answer.status, status);
    verifyErrorBody(answer, code);
  }

  // No hosted model here: a workspace template keeps the extractive summary under the
  // template's name and says in model_used that its instructions were not followed; another
  // workspace's template is unknown to this one.
  void aTemplateHeadsTheExtractiveSummary() {
    const QByteArray audio = spokenM4a(scratchDir_, "template", "Please review the report today.");
    QVERIFY(!audio.isEmpty());
    const QString noteId = createAndUpload(audio, "Laporan");
    QVERIFY(!noteId.isEmpty());
    QCOMPARE(stage(noteId, "transcribe", "idem_tpl_t").status, 200);
    // Returns the id of the new template, or an empty string when the server refuses. Workspace
    // and token are passed together because they must belong to each other.
    const auto createTemplate = [&](const QString& workspace, const QString& token) {
      const QJsonObject body{{"workspace_id", workspace},
                             {"name", "Executive Weekly Sync"},
                             {"system_prompt", "Ringkas keputusan kunci."}};
      return jsonObject(call("POST", "/v1/templates",
                             QJsonDocument(body).toJson(QJsonDocument::Compact), token))
          .value("id")
          .toString();
    };
    const QString templateId = createTemplate("ws_personal", token_);
    const QString foreignId = createTemplate("ws_office", officeToken_);
    QVERIFY(!templateId.isEmpty() && !foreignId.isEmpty());

    // The plain summary is the yardstick for the next request, which must return the same text
    // under a heading. Both runs need keys of their own, since one key with two different bodies
    // is refused.
    const HttpAnswer plain = stage(noteId, "summarize", "idem_tpl_plain");
    QCOMPARE(plain.status, 200);
    const QString extractive = jsonObject(plain).value("summary_text").toString();
    const HttpAnswer applied =
        stage(noteId, "summarize", "idem_tpl_1",
              "{\"workspace_id\":\"ws_personal\",\"template_id\":\"" + templateId.toUtf8() + "\"}");
    QCOMPARE(applied.status, 200);
    const QJsonObject s = jsonObject(applied);
    QCOMPARE(s.value("summary_text").toString(), "Executive Weekly Sync\n\n" + extractive);
    const QString model = s.value("model_used").toString();
    QVERIFY2(model.startsWith("kivo-dev-extractive") && model.contains("template"),
             qPrintable(model));
    // The later run replaces the stored summary, so the detail shows the text with the template's
    // name and no longer the plain one.
    QCOMPARE(detail(noteId).value("summary").toObject().value("summary_text").toString(),
             s.value("summary_text").toString());

    // The template exists, but in the office workspace. The answer is 404, the same as for an id
    // that was never given out.
    const HttpAnswer foreign =
        stage(noteId, "summarize", "idem_tpl_2",
              "{\"workspace_id\":\"ws_personal\",\"template_id\":\"" + foreignId.toUtf8() + "\"}");
    QCOMPARE(foreign.status, 404);
    verifyErrorBody(foreign, "BAD_REQUEST");
  }

  // One key, one run: the same request again replays the stored answer, another request with
  // the key is refused, a run still in flight makes the key busy, and a failed run frees it.
  void idempotencyKeysRunAStageOnce() {
    const QString noteId = createAndUpload(otherSpeech_, "Taman");
    QVERIFY(!noteId.isEmpty());
    const QByteArray body = "{\"workspace_id\":\"ws_personal\"}";
    const QList<HttpAnswer> racing = kivo::test::sendHttpConcurrently(
        server_->baseUrl(), "POST", "/v1/notes/" + noteId + "/transcribe", body, 2,
        {{"Authorization", "Bearer " + token_.toUtf8()}, {"Idempotency-Key", "idem_race"}}, 60000);
    // Which of the two requests wins is not fixed, so the statuses are sorted before they are
    // compared and the answers are then picked by status.
    QList<int> statuses{racing[0].status, racing[1].status};
    std::sort(statuses.begin(), statuses.end());
    QCOMPARE(statuses, (QList<int>{200, 409}));
    const HttpAnswer& busy = racing[0].status == 409 ? racing[0] : racing[1];
    const HttpAnswer& first = racing[0].status == 200 ? racing[0] : racing[1];
    verifyErrorBody(busy, "IDEMPOTENCY_CONFLICT");
    // The retryable flag tells the client that the same request with the same key may be sent
    // again later.
    QCOMPARE(jsonObject(busy).value("error").toObject().value("retryable").toBool(), true);

    // The test reads the transcript file straight from the server's data directory. Its time stamp
    // shows whether the stage ran again, which the answer alone could not prove.
    const QString transcriptPath =
        server_->dataDir() + "/objects/" + jsonObject(first).value("r2_transcript_key").toString();
    const QDateTime written = QFileInfo(transcriptPath).lastModified();
    // The pause gives a second write a later time stamp than the first, so that it would be
    // noticed.
    QThread::msleep(20);
    const HttpAnswer replay = stage(noteId, "transcribe", "idem_race", body);
    QCOMPARE(replay.status, 200);
    QCOMPARE(replay.body, first.body);
    QCOMPARE(header(replay, "Idempotent-Replayed"), QByteArray("true"));
    QCOMPARE(QFileInfo(transcriptPath).lastModified(), written);
    // The same options in another key order are the same request.
    QCOMPARE(
        stage(noteId, "transcribe", "idem_race", "{ \"workspace_id\" : \"ws_personal\" }").status,
        200);

    // The body is the same as before and only the stage differs, so the stage is part of what a
    // key is tied to. The status is 422 and not 409, as waiting would not help.
    const HttpAnswer reused =
        stage(noteId, "summarize", "idem_race", "{\"workspace_id\":\"ws_personal\"}");
    QCOMPARE(reused.status, 422);
    verifyErrorBody(reused, "BAD_REQUEST");

    // Undecodable audio fails the stage and leaves the key free for the retry.
    const QString broken = createAndUpload(QByteArray(2000, '\x07'));
    QVERIFY(!broken.isEmpty());
    // Both passes send the same key. If the failed first run still held it, the second would be
    // answered 409 instead of 422.
    for (int attempt = 0; attempt < 2; ++attempt) {
      const HttpAnswer failed = stage(broken, "transcribe", "idem_broken", body);
      QCOMPARE(failed.status, 422);
      verifyErrorBody(failed, "BAD_REQUEST");
    }
  }

  // A client that stops waiting (its own time-out, a dropped connection) does not stop the
  // run: the key stays busy while it works and answers what it stored once it is done. One
  // recogniser on half a minute of speech keeps the run going well past the client's patience.
  void aTranscribeOutlivesItsClient() {
    const QString dir = kivo::test::freshScratchDir("notes_outlived");
    // A server of its own, limited to one worker, makes the run slow without holding up the shared
    // one.
    DevServerProcess slow(dir + "/data", {"--transcribe-workers", "1"});
    QVERIFY2(slow.error().isEmpty(), qPrintable(slow.error()));
    const QString token =
        mintDevSession(slow.dataDir(), "ws_personal").value("access_token").toString();
    QVERIFY(!token.isEmpty());
    QString words;
    for (int i = 0; i < 4; ++i) {
      words +=
          "Good morning everyone. The budget for the new office is ready. We will send the "
          "contract to the bank on Friday. ";
    }
    const QByteArray audio = spokenM4a(dir, "long", words);
    QVERIFY(!audio.isEmpty());
    const HttpAnswer created =
        sendHttp(slow.baseUrl(), "POST", "/v1/notes", token, createBody("ws_personal", audio));
    QCOMPARE(created.status, 201);
    const QString noteId = jsonObject(created).value("note_id").toString();
    QCOMPARE(sendRaw(QUrl(jsonObject(created).value("presigned_put_url").toString()), "PUT", audio,
                     kAudioType)
                 .status,
             200);

    const QUrl transcribe = slow.baseUrl().resolved(QUrl("/v1/notes/" + noteId + "/transcribe"));
    const HttpHeaders headers{{"Content-Type", "application/json"},
                              {"Authorization", "Bearer " + token.toUtf8()},
                              {"Idempotency-Key", "idem_outlived"}};
    const QByteArray body = "{\"workspace_id\":\"ws_personal\"}";
    // The client gives up after 300 ms, long before the recognition can be done, and gets no HTTP
    // answer at all.
    const HttpAnswer abandoned = sendRaw(transcribe, "POST", body, headers, 300);
    QCOMPARE(abandoned.transportError, QString("timed out"));

    const HttpAnswer busy = sendRaw(transcribe, "POST", body, headers, 10000);
    QCOMPARE(busy.status, 409);
    verifyErrorBody(busy, "IDEMPOTENCY_CONFLICT");
    QCOMPARE(jsonObject(busy).value("error").toObject().value("retryable").toBool(), true);

    // Starting from the busy answer makes the loop begin with a pause. It stops at the first
    // status other than 409; if the two minutes run out, the last answer is still 409 and the
    // check below fails.
    HttpAnswer answer = busy;
    const QDeadlineTimer patience(120000);
    while (answer.status == 409 && !patience.hasExpired()) {
      QThread::msleep(200);
      answer = sendRaw(transcribe, "POST", body, headers, 10000);
    }
    QCOMPARE(answer.status, 200);
    // The replay header shows that the answer was stored by the abandoned run. Without it, a poll
    // that had started a new run could pass as well.
    QCOMPARE(header(answer, "Idempotent-Replayed"), QByteArray("true"));
    const QJsonObject stored = jsonObject(answer);
    QCOMPARE(stored.value("status").toString(), QString("transcribed"));
    QVERIFY(stored.value("segments_count").toInt() > 0);
    // Asks the slow server directly, because the detail helper reads from the shared one, which
    // does not know this note.
    const QJsonObject note =
        jsonObject(sendHttp(slow.baseUrl(), "GET",
                            "/v1/notes/" + noteId + "?workspace_id=ws_personal", token))
            .value("note")
            .toObject();
    QCOMPARE(note.value("status").toString(), QString("transcribed"));
  }

  void transcriptLinksAndSearchRefusals() {
    // These bytes are no real audio, which does not matter here: the store keeps them unread, and
    // no stage runs on this note.
    const QString noteId = createAndUpload("links" + QByteArray(300, 'l'));
    QVERIFY(!noteId.isEmpty());
    const HttpAnswer none = call(
        "GET", "/v1/notes/" + noteId + "/playback-url?workspace_id=ws_personal&asset=transcript");
    QCOMPARE(none.status, 404);
    verifyErrorBody(none, "BAD_REQUEST");
    // An unknown asset is a faulty request and gives 400, while the transcript above is a valid
    // asset that does not exist yet and gives 404.
    QCOMPARE(call("GET", "/v1/notes/" + noteId + "/playback-url?workspace_id=ws_personal&asset=x")
                 .status,
             400);

    const HttpAnswer audioLink =
        call("GET", "/v1/notes/" + noteId + "/playback-url?workspace_id=ws_personal&asset=audio");
    QCOMPARE(audioLink.status, 200);
    QUrl url(jsonObject(audioLink).value("url").toString());
    QCOMPARE(sendRaw(url, "GET", {}, {}).body, "links" + QByteArray(300, 'l'));
    QUrlQuery query(url);
    query.removeQueryItem("sig");
    query.addQueryItem("sig", QString(64, '0'));
    url.setQuery(query);
    verifyObjectStoreRefusal(sendRaw(url, "GET", {}, {}), 403, "SignatureDoesNotMatch");
    // A key that tries to climb out of the store is never signed, so never served.
    verifyObjectStoreRefusal(
        sendRaw(server_->baseUrl().resolved(QUrl("/objects/..%2F..%2Fdevserver.sqlite?expires=9"
                                                 "999999999&sig=00")),
                "GET", {}, {}),
        403, "SignatureDoesNotMatch");

    struct Case {
      QByteArray body;
      int status;
      QString code;
    };
    // A query made only of punctuation has its own code, while an empty one is an ordinary bad
    // request. The limit must be a number above zero, so 0 and the string 5 are both refused.
    const QList<Case> cases{
        {"{\"workspace_id\":\"ws_personal\",\"query\":\"\\\"*:() --\"}", 400, "FTS_SYNTAX_INVALID"},
        {"{\"workspace_id\":\"ws_personal\",\"query\":\"\"}", 400, "BAD_REQUEST"},
        {"{\"workspace_id\":\"ws_personal\",\"query\":\"a\",\"limit\":0}", 400, "BAD_REQUEST"},
        {"{\"workspace_id\":\"ws_personal\",\"query\":\"a\",\"limit\":\"5\"}", 400, "BAD_REQUEST"},
        {"{\"workspace_id\":\"ws_office\",\"query\":\"a\"}", 403, "TENANT_MISMATCH"},
    };
    for (const Case& c : cases) {
      const HttpAnswer answer = call("POST", "/v1/search", c.body);
      // The loop has no row names as a data table would, so the request body serves as the message
      // that shows which case failed.
      QVERIFY2(answer.status == c.status, c.body.constData());
      verifyErrorBody(answer, c.code);
    }
    // None of the recordings contains these words. A search without matches is a success with an
    // empty list, not a 404.
    const HttpAnswer nothing = call(
        "POST", "/v1/search", "{\"workspace_id\":\"ws_personal\",\"query\":\"zebra xylophone\"}");
    QCOMPARE(nothing.status, 200);
    QCOMPARE(jsonObject(nothing).value("hits").toArray().size(), 0);
  }

  void bodiesAreBounded() {
    // The filler alone is 2097152 bytes, and the JSON around it adds 19. A workspace of that name
    // would otherwise give 403, so the 413 shows that the size is judged first.
    const QByteArray big = "{\"workspace_id\":\"" + QByteArray(2 * 1024 * 1024, 'w') + "\"}";
    const HttpAnswer answer = call("POST", "/v1/notes", big);
    QCOMPARE(answer.status, 413);
    verifyErrorBody(answer, "BAD_REQUEST");
    // A limit that is zero or not a number is refused and not quietly replaced by a default.
    QCOMPARE(call("GET", "/v1/notes?workspace_id=ws_personal&limit=0").status, 400);
    QCOMPARE(call("GET", "/v1/notes?workspace_id=ws_personal&limit=abc").status, 400);
  }

  void objectKeysStayInsideTheStore_data() {
    QTest::addColumn<QString>("key");
    QTest::addColumn<bool>("valid");
    QTest::newRow("audio") << "audio/ws_personal/note_1.m4a" << true;
    QTest::newRow("transcript") << "transcripts/ws_personal/note_1.jsonl" << true;
    QTest::newRow("parent folder") << "audio/../note_1.m4a" << false;
    // Read as a name followed by .m4a, this has two dots as its name, so a check for whole path
    // parts equal to two dots would miss it.
    QTest::newRow("dot dot as id") << "audio/ws/...m4a" << false;
    QTest::newRow("absolute") << "/etc/passwd" << false;
    QTest::newRow("nested") << "audio/ws/a/b.m4a" << false;
    QTest::newRow("other kind") << "db/ws/devserver.sqlite" << false;
    QTest::newRow("other extension") << "audio/ws/note.sqlite" << false;
    // The zero character is added on its own because a string literal would end there. A key cut
    // at that point would name another file than the one checked.
    QTest::newRow("NUL") << QString("audio/ws/no") + QChar(0) + "te.m4a" << false;
    QTest::newRow("empty") << "" << false;
    // Spoken summaries have one level more than the other kinds: workspace, note, then the file.
    // The rows below take a level away, add one and change the extension.
    QTest::newRow("spoken summary") << "tts/ws_personal/note_1/0123abcd.m4a" << true;
    QTest::newRow("spoken summary without digest") << "tts/ws_personal/note_1.m4a" << false;
    QTest::newRow("spoken summary parent folder") << "tts/ws/../x.m4a" << false;
    QTest::newRow("spoken summary too deep") << "tts/ws/note/a/b.m4a" << false;
    QTest::newRow("spoken summary other extension") << "tts/ws/note/abc.jsonl" << false;
  }

  void objectKeysStayInsideTheStore() {
    QFETCH(QString, key);
    QFETCH(bool, valid);
    // The conversion keeps the length, so the zero character reaches the check instead of ending
    // the key early.
    const std::string bytes = key.toStdString();
    QCOMPARE(kivo::devserver::ObjectStore::isValidKey(bytes), valid);
  }

  // Gives up the shared server after the last test and does not leave it to the destruction of the
  // test object.
  void cleanupTestCase() { server_.reset(); }
};

// The class is declared with Q_OBJECT in a source file, so the generated moc file has to be
// included here, after the class is complete.
KIVO_TEST_MAIN_CORE(DevServerNotesTest)
#include "devserver_notes_test.moc"
