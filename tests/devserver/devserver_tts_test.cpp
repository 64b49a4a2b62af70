// The spoken summary of the running server, and the pieces it is made of.
#include <sqlite3.h>

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QUrlQuery>
#include <QtTest>
#include <cmath>
#include <memory>

#include "dev_audio_decoder.h"
#include "dev_note_store.h"
#include "dev_speech.h"
#include "devserver_process.h"
#include "test_support.h"

using kivo::test::DevServerProcess;
using kivo::test::HttpAnswer;
using kivo::test::HttpHeaders;
using kivo::test::mintDevSession;
using kivo::test::sendHttp;
using kivo::test::sendRaw;
using kivo::test::spokenM4a;
using kivo::test::verifyErrorBody;

namespace {

const QString kPersonal = "ws_personal";

QJsonObject jsonObject(const HttpAnswer& answer) {
  return QJsonDocument::fromJson(answer.body).object();
}

QByteArray json(const QJsonObject& object) {
  return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QByteArray headerOf(const HttpAnswer& answer, const QByteArray& name) {
  for (const auto& [key, value] : answer.headers) {
    if (key.compare(name, Qt::CaseInsensitive) == 0) return value;
  }
  return {};
}

struct Probe {
  QString codec;
  QString profile;
  double durationSec = 0;
  QString error;
};

// What ffprobe reads in an audio file: the first stream's codec and profile, and the length.
Probe probe(const QString& path) {
  QProcess ffprobe;
  ffprobe.start("ffprobe", {"-v", "error", "-show_entries", "stream=codec_name,profile",
                            "-show_entries", "format=duration,format_name", "-of", "json", path});
  Probe out;
  if (!ffprobe.waitForFinished(15000) || ffprobe.exitCode() != 0) {
    out.error = QString::fromUtf8(ffprobe.readAllStandardError());
    return out;
  }
  const QJsonObject info = QJsonDocument::fromJson(ffprobe.readAllStandardOutput()).object();
  const QJsonObject stream = info.value("streams").toArray().first().toObject();
  out.codec = stream.value("codec_name").toString();
  out.profile = stream.value("profile").toString();
  out.durationSec = info.value("format").toObject().value("duration").toString().toDouble();
  return out;
}

// The notes table as data folders had it before folders and spoken summaries.
constexpr const char* kOldNotesTable = R"sql(
CREATE TABLE notes (
  id TEXT PRIMARY KEY, workspace_id TEXT NOT NULL, created_by TEXT NOT NULL,
  title TEXT NOT NULL, source_type TEXT NOT NULL, status TEXT NOT NULL,
  duration_sec INTEGER NOT NULL, original_duration_sec INTEGER NOT NULL,
  audio_key TEXT NOT NULL UNIQUE, transcript_key TEXT, source_checksum TEXT NOT NULL,
  audio_size_bytes INTEGER NOT NULL, content_type TEXT NOT NULL, vad_offset_map_json TEXT,
  audio_gaps_json TEXT, ai_key_source_used TEXT, audio_uploaded INTEGER NOT NULL DEFAULT 0,
  summary_text TEXT, mindmap_json TEXT, is_trashed INTEGER NOT NULL DEFAULT 0,
  created_at_ms INTEGER NOT NULL, updated_at_ms INTEGER NOT NULL,
  UNIQUE (workspace_id, source_checksum));
INSERT INTO notes VALUES ('note_old', 'ws_personal', 'usr_dev', 'Lama', 'mic', 'summarized', 6, 6,
  'audio/ws_personal/note_old.m4a', NULL, 'abc', 10, 'audio/mp4', NULL, NULL, 'dev_local', 1,
  'Ringkasan lama.', '{}', 0, 1, 1);
)sql";

}  // namespace

class DevServerTtsTest final : public QObject {
  Q_OBJECT

  QString dir_;
  std::unique_ptr<DevServerProcess> server_;
  QString token_;
  QString officeToken_;
  QString meetingId_;  // transcribed and summarised
  QString pendingId_;  // uploaded, never summarised
  QString officeId_;   // a note of the other workspace

  HttpAnswer post(const QString& path, const QByteArray& body, const QString& token,
                  const QByteArray& idempotencyKey) {
    HttpHeaders headers{{"Content-Type", "application/json"}};
    if (!token.isEmpty()) headers.append({"Authorization", "Bearer " + token.toUtf8()});
    if (!idempotencyKey.isEmpty()) headers.append({"Idempotency-Key", idempotencyKey});
    return sendRaw(server_->baseUrl().resolved(QUrl(path)), "POST", body, headers, 60000);
  }

  HttpAnswer tts(const QString& noteId, const QByteArray& key = {}) {
    return post("/v1/notes/" + noteId + "/tts", json({{"workspace_id", kPersonal}}), token_,
                key.isEmpty() ? ("idem_tts_" + noteId).toUtf8() : key);
  }

  HttpAnswer summarize(const QString& noteId, const QString& templateId = {}) {
    QJsonObject body{{"workspace_id", kPersonal}};
    if (!templateId.isEmpty()) body.insert("template_id", templateId);
    static int run = 0;
    return post("/v1/notes/" + noteId + "/summarize", json(body), token_,
                "k_summarize_" + QByteArray::number(++run));
  }

  QString createNote(const QString& token, const QString& workspace, const QByteArray& audio,
                     bool upload) {
    const QJsonObject body{
        {"workspace_id", workspace},
        {"title", "Rapat"},
        {"source_type", "mic"},
        {"source_checksum", QString::fromLatin1(
                                QCryptographicHash::hash(audio, QCryptographicHash::Sha256).toHex())},
        {"content_type", "audio/mp4"},
        {"audio_size_bytes", audio.size()},
        {"duration_sec", 6},
        {"original_duration_sec", 6}};
    const HttpAnswer created = sendHttp(server_->baseUrl(), "POST", "/v1/notes", token, json(body));
    if (created.status != 201) return {};
    const QString id = jsonObject(created).value("note_id").toString();
    if (!upload) return id;
    const HttpAnswer put = sendRaw(QUrl(jsonObject(created).value("presigned_put_url").toString()),
                                   "PUT", audio, {{"Content-Type", "audio/mp4"}});
    return put.status == 200 ? id : QString();
  }

  QJsonObject summaryOfDetail(const QString& noteId) {
    return jsonObject(sendHttp(server_->baseUrl(), "GET",
                               "/v1/notes/" + noteId + "?workspace_id=ws_personal", token_))
        .value("summary")
        .toObject();
  }

  QString templateNamed(const QString& name) {
    const HttpAnswer created =
        sendHttp(server_->baseUrl(), "POST", "/v1/templates", token_,
                 json({{"workspace_id", kPersonal},
                       {"name", name},
                       {"system_prompt", "Ringkas keputusan dan pemilik tugas."}}));
    return created.status == 201 ? jsonObject(created).value("id").toString() : QString();
  }

  // Fetches the playback URL and checks it serves exactly the answer's M4A; the bytes.
  QByteArray fetchAudio(const QJsonObject& answer) {
    const HttpAnswer got = sendRaw(QUrl(answer.value("playback_url").toString()), "GET", {}, {});
    if (got.status != 200) qWarning() << "playback GET" << got.status << got.body;
    if (headerOf(got, "Content-Type") != "audio/mp4") {
      qWarning() << "playback type" << headerOf(got, "Content-Type");
      return {};
    }
    return got.status == 200 ? got.body : QByteArray();
  }

  qint64 expiresOf(const QJsonObject& answer) {
    return QUrlQuery(QUrl(answer.value("playback_url").toString()))
        .queryItemValue("expires")
        .toLongLong();
  }

  QString objectPath(const QString& key) { return server_->dataDir() + "/objects/" + key; }

private slots:
  void initTestCase() {
    dir_ = kivo::test::freshScratchDir("devserver_tts");
    server_ = std::make_unique<DevServerProcess>(dir_ + "/data");
    QVERIFY2(server_->error().isEmpty(), qPrintable(server_->error()));
    token_ = mintDevSession(server_->dataDir(), kPersonal).value("access_token").toString();
    officeToken_ = mintDevSession(server_->dataDir(), "ws_office").value("access_token").toString();
    QVERIFY(!token_.isEmpty() && !officeToken_.isEmpty());
    const QByteArray meeting = spokenM4a(dir_, "meeting",
                                         "Good morning everyone. The budget for the new office "
                                         "is ready. We will send the contract to the bank on "
                                         "Friday.");
    QVERIFY(!meeting.isEmpty());
    meetingId_ = createNote(token_, kPersonal, meeting, true);
    QVERIFY(!meetingId_.isEmpty());
    QCOMPARE(post("/v1/notes/" + meetingId_ + "/transcribe", json({{"workspace_id", kPersonal}}),
                  token_, "k_transcribe")
                 .status,
             200);
    QCOMPARE(summarize(meetingId_).status, 200);
    pendingId_ = createNote(token_, kPersonal, meeting + QByteArray(16, '\0'), true);
    officeId_ = createNote(officeToken_, "ws_office", meeting + QByteArray(32, '\0'), false);
    QVERIFY(!pendingId_.isEmpty() && !officeId_.isEmpty());
  }

  // The first request speaks the summary into a playable AAC M4A that the playback URL serves
  // and the note's detail remembers; replaying the key or asking again with another key
  // reuses that audio without speaking again.
  void speaksTheSummaryOnceAndReusesIt() {
    const HttpAnswer first = tts(meetingId_);
    QCOMPARE(first.status, 200);
    const QJsonObject answer = jsonObject(first);
    QCOMPARE(answer.value("note_id").toString(), meetingId_);
    QCOMPARE(answer.value("workspace_id").toString(), kPersonal);
    QCOMPARE(answer.value("cached").toBool(true), false);
    const QString key = answer.value("r2_tts_key").toString();
    QVERIFY2(QRegularExpression("^tts/ws_personal/" + meetingId_ + "/[0-9a-f]{32}\\.m4a$")
                 .match(key)
                 .hasMatch(),
             qPrintable(key));
    QVERIFY(answer.value("expires_in_sec").toInt() > 0);
    QVERIFY(!answer.value("model_used").toString().isEmpty());
    QVERIFY(!answer.value("ai_key_source_used").toString().isEmpty());

    const QByteArray audio = fetchAudio(answer);
    QVERIFY(!audio.isEmpty());
    QCOMPARE(audio.size(), answer.value("tts_bytes").toInteger());
    const QString file = dir_ + "/spoken.m4a";
    {
      QFile out(file);
      QVERIFY(out.open(QIODevice::WriteOnly));
      out.write(audio);
    }
    const Probe probed = probe(file);
    QVERIFY2(probed.error.isEmpty(), qPrintable(probed.error));
    QCOMPARE(probed.codec, QString("aac"));
    QCOMPARE(probed.profile, QString("LC"));
    QVERIFY2(probed.durationSec > 0.5, qPrintable(QString::number(probed.durationSec)));
    // Speech, not silence: the samples carry real energy.
    const auto decoded = kivo::devserver::decodeAudioFile(file.toStdString());
    double energy = 0;
    for (const std::int16_t sample : decoded.channels.at(0)) energy += double(sample) * sample;
    const double rms = std::sqrt(energy / double(decoded.channels.at(0).size()));
    QVERIFY2(rms > 500, qPrintable(QString::number(rms)));
    QCOMPARE(summaryOfDetail(meetingId_).value("r2_tts_key").toString(), key);
    QCOMPARE(QFileInfo(objectPath(key)).permissions() &
                 (QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther),
             QFile::Permissions());
    const QDateTime written = QFileInfo(objectPath(key)).lastModified();

    // A replay a moment later is signed afresh: a later expiry, the same stored audio.
    QTest::qWait(1100);
    const HttpAnswer replay = tts(meetingId_);
    QCOMPARE(replay.status, 200);
    QCOMPARE(headerOf(replay, "Idempotent-Replayed"), QByteArray("true"));
    const QJsonObject replayed = jsonObject(replay);
    QCOMPARE(replayed.value("cached").toBool(), true);
    QCOMPARE(replayed.value("r2_tts_key").toString(), key);
    QCOMPARE(replayed.value("tts_bytes").toInteger(), answer.value("tts_bytes").toInteger());
    QVERIFY(expiresOf(replayed) > expiresOf(answer));
    QCOMPARE(fetchAudio(replayed), audio);

    const HttpAnswer again = tts(meetingId_, "another_key");
    QCOMPARE(again.status, 200);
    QVERIFY(headerOf(again, "Idempotent-Replayed").isEmpty());
    QCOMPARE(jsonObject(again).value("cached").toBool(), true);
    QCOMPARE(jsonObject(again).value("r2_tts_key").toString(), key);
    QCOMPARE(QFileInfo(objectPath(key)).lastModified(), written);
  }

  // A new summary text drops the old audio from the detail; the note's one key then speaks
  // the new text into a new object, and answers the first audio again once the first text is
  // back.
  void aNewSummaryIsSpokenAgain() {
    QCOMPARE(tts(meetingId_).status, 200);
    const QString before = summaryOfDetail(meetingId_).value("r2_tts_key").toString();
    QVERIFY(!before.isEmpty());
    const QString templateId = templateNamed("Sinkronisasi Mingguan");
    QVERIFY(!templateId.isEmpty());
    QCOMPARE(summarize(meetingId_, templateId).status, 200);
    QVERIFY(!summaryOfDetail(meetingId_).contains("r2_tts_key"));

    const HttpAnswer fresh = tts(meetingId_);
    QCOMPARE(fresh.status, 200);
    const QJsonObject answer = jsonObject(fresh);
    QCOMPARE(answer.value("cached").toBool(true), false);
    const QString key = answer.value("r2_tts_key").toString();
    QVERIFY(key != before && key.startsWith("tts/ws_personal/" + meetingId_ + "/"));
    QCOMPARE(fetchAudio(answer).size(), answer.value("tts_bytes").toInteger());
    QCOMPARE(summaryOfDetail(meetingId_).value("r2_tts_key").toString(), key);

    // Back to the first text: its replay answers the first audio and the detail shows it again.
    QCOMPARE(summarize(meetingId_).status, 200);
    QVERIFY(!summaryOfDetail(meetingId_).contains("r2_tts_key"));
    const HttpAnswer back = tts(meetingId_);
    QCOMPARE(back.status, 200);
    QCOMPARE(jsonObject(back).value("cached").toBool(), true);
    QCOMPARE(jsonObject(back).value("r2_tts_key").toString(), before);
    QCOMPARE(summaryOfDetail(meetingId_).value("r2_tts_key").toString(), before);
  }

  void refusals_data() {
    QTest::addColumn<QString>("noteKind");  // meeting, pending, office, unknown
    QTest::addColumn<QString>("auth");      // personal, office, none
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("code");
    const QByteArray good = "{\"workspace_id\":\"ws_personal\"}";
    const QByteArray key = "idem_tts_refused";
    QTest::newRow("no token") << "meeting" << "none" << key << good << 401 << "TOKEN_REVOKED";
    QTest::newRow("other workspace in the body")
        << "meeting" << "personal" << key << QByteArray("{\"workspace_id\":\"ws_office\"}") << 403
        << "TENANT_MISMATCH";
    QTest::newRow("other workspace's session") << "meeting" << "office" << key << good << 403 << "TENANT_MISMATCH";
    QTest::newRow("note of the other workspace") << "office" << "personal" << key << good << 404 << "BAD_REQUEST";
    QTest::newRow("unknown note") << "unknown" << "personal" << key << good << 404 << "BAD_REQUEST";
    QTest::newRow("not summarised") << "pending" << "personal" << key << good << 409 << "BAD_REQUEST";
    QTest::newRow("no idempotency key") << "meeting" << "personal" << QByteArray() << good << 400 << "BAD_REQUEST";
    QTest::newRow("bad idempotency key") << "meeting" << "personal" << QByteArray("a b") << good << 400 << "BAD_REQUEST";
    QTest::newRow("body not JSON") << "meeting" << "personal" << key << QByteArray("{") << 400 << "BAD_REQUEST";
    QTest::newRow("no workspace") << "meeting" << "personal" << key << QByteArray("{}") << 400 << "BAD_REQUEST";
    QTest::newRow("workspace a number")
        << "meeting" << "personal" << key << QByteArray("{\"workspace_id\":7}") << 400 << "BAD_REQUEST";
  }

  void refusals() {
    QFETCH(QString, noteKind);
    QFETCH(QString, auth);
    QFETCH(QByteArray, key);
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    QFETCH(QString, code);
    const QString noteId = noteKind == "meeting"   ? meetingId_
                           : noteKind == "pending" ? pendingId_
                           : noteKind == "office"  ? officeId_
                                                   : QString("note_unknown");
    const QString token = auth == "personal" ? token_ : auth == "office" ? officeToken_ : QString();
    const HttpAnswer answer = post("/v1/notes/" + noteId + "/tts", body, token, key);
    QCOMPARE(answer.status, status);
    verifyErrorBody(answer, code);
  }

  // Without espeak-ng, audio already made is still handed out; new text is refused as an
  // upstream failure that names the engine, and the key stays free for a later try.
  void missingEngineIsAnUpstreamError() {
    server_ = std::make_unique<DevServerProcess>(
        dir_ + "/data", QStringList{"--speech-engine", dir_ + "/no-such-espeak-ng"});
    QVERIFY2(server_->error().isEmpty(), qPrintable(server_->error()));
    const HttpAnswer existing = tts(meetingId_, "after_restart");
    QCOMPARE(existing.status, 200);
    QCOMPARE(jsonObject(existing).value("cached").toBool(), true);
    QVERIFY(!fetchAudio(jsonObject(existing)).isEmpty());

    QCOMPARE(summarize(meetingId_, templateNamed("Versi Ketiga")).status, 200);
    for (int attempt = 0; attempt < 2; ++attempt) {
      const HttpAnswer refused = tts(meetingId_);
      QCOMPARE(refused.status, 502);
      verifyErrorBody(refused, "AI_UPSTREAM_ERROR");
      const QString message =
          jsonObject(refused).value("error").toObject().value("message").toString();
      QVERIFY2(message.contains("espeak-ng"), qPrintable(message));
    }
    QVERIFY(!summaryOfDetail(meetingId_).contains("r2_tts_key"));
  }

  // Data folders from before spoken summaries gain the column; the key is only stored while
  // the summary it speaks is current, and a changed summary forgets it.
  void storeUpgradesAndForgetsStaleAudio() {
    const QString data = kivo::test::freshScratchDir("devserver_tts_upgrade");
    sqlite3* db = nullptr;
    QCOMPARE(sqlite3_open((data + "/devserver.sqlite").toUtf8().constData(), &db), SQLITE_OK);
    const int created = sqlite3_exec(db, kOldNotesTable, nullptr, nullptr, nullptr);
    sqlite3_close(db);
    QCOMPARE(created, SQLITE_OK);

    kivo::devserver::NoteStore notes(data.toStdString());
    const std::string key = "tts/ws_personal/note_old/00ff.m4a";
    auto row = notes.find("ws_personal", "note_old");
    QVERIFY(row && !row->ttsKey && !row->folderId);
    QVERIFY(!notes.setTtsKey("note_old", "Ringkasan yang sudah berubah.", key));
    QVERIFY(!notes.find("ws_personal", "note_old")->ttsKey);
    QVERIFY(notes.setTtsKey("note_old", "Ringkasan lama.", key));
    QCOMPARE(notes.find("ws_personal", "note_old")->ttsKey.value_or(""), key);
    notes.setSummary("note_old", "Ringkasan lama.", "{}", {}, "dev_local");
    QCOMPARE(notes.find("ws_personal", "note_old")->ttsKey.value_or(""), key);
    notes.setSummary("note_old", "Ringkasan baru.", "{}", {}, "dev_local");
    QVERIFY(!notes.find("ws_personal", "note_old")->ttsKey);
  }

  void speakableTextAndVoice_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("maxBytes");
    QTest::addColumn<QByteArray>("spoken");
    QTest::addColumn<QString>("voice");
    QTest::newRow("short, trimmed") << QByteArray("  The budget is ready.\n") << 100
                                    << QByteArray("The budget is ready.") << "en";
    QTest::newRow("cut at a word") << QByteArray("Rapat ini membahas anggaran kantor") << 20
                                   << QByteArray("Rapat ini membahas") << "id";
    // "é" is two bytes; a cut after its first byte must not split it.
    QTest::newRow("never inside a character")
        << QByteArray("caf\xc3\xa9\xc3\xa9\xc3\xa9") << 6 << QByteArray("caf\xc3\xa9") << "en";
    QTest::newRow("Indonesian summary")
        << QByteArray("Ringkasan rapat: tim akan mengirim kontrak ke bank pada hari Jumat dan "
                      "anggaran untuk kantor baru sudah siap.")
        << 4000
        << QByteArray("Ringkasan rapat: tim akan mengirim kontrak ke bank pada hari Jumat dan "
                      "anggaran untuk kantor baru sudah siap.")
        << "id";
  }

  void speakableTextAndVoice() {
    QFETCH(QByteArray, text);
    QFETCH(int, maxBytes);
    QFETCH(QByteArray, spoken);
    QFETCH(QString, voice);
    const std::string cut =
        kivo::devserver::speakableText(text.toStdString(), static_cast<std::size_t>(maxBytes));
    QCOMPARE(QByteArray::fromStdString(cut), spoken);
    QCOMPARE(QString::fromStdString(kivo::devserver::speechVoiceFor(cut)), voice);
  }

  void cleanupTestCase() { server_.reset(); }
};

KIVO_TEST_MAIN_CORE(DevServerTtsTest)

#include "devserver_tts_test.moc"
