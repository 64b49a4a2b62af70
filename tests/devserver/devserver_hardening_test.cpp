// What a hostile or broken client may send the dev server: bodies that nest without end,
// offset maps with extreme values (also one already in the database), clients that trickle
// their requests, texts of any length and an endless stream of pairing sessions. The server
// refuses each with its standard error body and goes on serving everybody else.
#include <sqlite3.h>

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QTcpSocket>
#include <QTimer>
#include <QtTest>
#include <memory>
#include <nlohmann/json.hpp>
#include <vector>

#include "dev_canonical_json.h"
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

QByteArray compact(const QJsonObject& object) {
  return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QByteArray sha256Hex(const QByteArray& bytes) {
  return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

QString errorField(const HttpAnswer& answer) {
  return jsonObject(answer)
      .value("error")
      .toObject()
      .value("details")
      .toObject()
      .value("field")
      .toString();
}

// Stage options with `extra` keys besides the workspace.
QByteArray objectOfKeys(int extra) {
  QByteArray body = "{\"workspace_id\":\"ws_personal\"";
  for (int i = 0; i < extra; ++i) body += ",\"k" + QByteArray::number(i) + "\":0";
  return body + "}";
}

// `depth` arrays, one inside the other.
QByteArray nestedArrays(int depth) {
  return QByteArray(depth, '[') + QByteArray(depth, ']');
}

// Two seconds of silence cut after the first second, as the client's trimmer writes it.
const char* const kGoodMap =
    "{\"version\":1,\"original_duration_ms\":11000,\"trimmed_duration_ms\":9000,"
    "\"dropped_intervals\":[{\"original_start_ms\":1000,\"original_end_ms\":3000}],"
    "\"kept_segments\":[{\"original_start_ms\":0,\"original_end_ms\":1000,\"trimmed_start_ms\":0,"
    "\"trimmed_end_ms\":1000},{\"original_start_ms\":3000,\"original_end_ms\":11000,"
    "\"trimmed_start_ms\":1000,\"trimmed_end_ms\":9000}]}";

// Positions near the 64-bit limits: mapping through it overflowed on every transcribe.
const char* const kExtremeMap =
    "{\"original_duration_ms\":9000000000000000000,\"trimmed_duration_ms\":9000000000000000000,"
    "\"dropped_intervals\":[{\"original_start_ms\":-9000000000000000000,"
    "\"original_end_ms\":9000000000000000000}]}";

QJsonObject noteFields(const QByteArray& audio) {
  return QJsonObject{{"workspace_id", kPersonal},
                     {"title", "Rapat"},
                     {"source_type", "mic"},
                     {"source_checksum", QString::fromLatin1(sha256Hex(audio))},
                     {"content_type", "audio/mp4"},
                     {"audio_size_bytes", audio.size()},
                     {"duration_sec", 9},
                     {"original_duration_sec", 11},
                     {"vad_offset_map_json", kGoodMap},
                     {"audio_gaps_json", "[]"}};
}

// A random PKCE challenge (43 base64url characters); the verifier does not matter here.
QString randomChallenge() {
  QByteArray bytes(32, Qt::Uninitialized);
  QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(bytes.data()), 8);
  return QString::fromLatin1(
      QCryptographicHash::hash(bytes, QCryptographicHash::Sha256)
          .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

QByteArray pairingBody(const QString& deviceName = "Kivo AI Desktop") {
  return compact(QJsonObject{{"code_challenge", randomChallenge()},
                             {"code_challenge_method", "S256"},
                             {"desktop_device_name", deviceName},
                             {"platform", "linux"}});
}

// One SQL statement on the server's database, text parameters bound in order; for a count,
// the first column of the first row.
qint64 runSql(const QString& dataDir, const char* sql, const QStringList& params = {}) {
  sqlite3* db = nullptr;
  const QByteArray path = (dataDir + "/devserver.sqlite").toUtf8();
  if (sqlite3_open_v2(path.constData(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    qWarning() << "cannot open" << path << sqlite3_errmsg(db);
    sqlite3_close(db);
    return -1;
  }
  sqlite3_busy_timeout(db, 5000);
  sqlite3_stmt* stmt = nullptr;
  qint64 result = -1;
  if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) == SQLITE_OK) {
    for (int i = 0; i < params.size(); ++i) {
      const QByteArray text = params[i].toUtf8();
      sqlite3_bind_text(stmt, i + 1, text.constData(), int(text.size()), SQLITE_TRANSIENT);
    }
    const int rc = sqlite3_step(stmt);
    if (rc == SQLITE_ROW) result = sqlite3_column_int64(stmt, 0);
    if (rc == SQLITE_DONE) result = sqlite3_changes(db);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) qWarning() << sql << sqlite3_errmsg(db);
  } else {
    qWarning() << "cannot prepare" << sql << sqlite3_errmsg(db);
  }
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return result;
}

// A raw connection that sends `opening` at once and then one more byte every second, for
// ever; remembers when the server closed it.
struct SlowClient {
  std::unique_ptr<QTcpSocket> socket = std::make_unique<QTcpSocket>();
  qint64 closedAtMs = -1;
};

}  // namespace

class DevServerHardeningTest final : public QObject {
  Q_OBJECT

  std::unique_ptr<DevServerProcess> server_;
  QString token_;
  // A note whose audio never arrived: every stage reads and fingerprints its options, then
  // answers 409.
  QString pendingNoteId_;

  static QByteArray idempotencyKey() {
    return "k" +
           sha256Hex(QByteArray(QTest::currentTestFunction()) + QTest::currentDataTag()).left(40);
  }

  HttpAnswer send(const QByteArray& method, QString path, const QByteArray& body) {
    path.replace("{note}", pendingNoteId_);
    const HttpHeaders headers{{"Content-Type", "application/json"},
                              {"Authorization", "Bearer " + token_.toUtf8()},
                              {"Idempotency-Key", idempotencyKey()}};
    return sendRaw(server_->baseUrl().resolved(QUrl(path)), method, body, headers);
  }

  // The server still answers an ordinary request, and its process is alive.
  void verifyStillServing(DevServerProcess& server, const QString& token) {
    QCOMPARE(server.process().state(), QProcess::Running);
    const HttpAnswer answer = sendHttp(server.baseUrl(), "GET", "/v1/workspaces", token);
    QVERIFY2(answer.transportError.isEmpty(), qPrintable(answer.transportError));
    QCOMPARE(answer.status, 200);
  }

private slots:
  void initTestCase() {
    server_ = std::make_unique<DevServerProcess>(kivo::test::freshScratchDir("main") + "/data");
    QVERIFY2(server_->error().isEmpty(), qPrintable(server_->error()));
    token_ = mintDevSession(server_->dataDir(), kPersonal).value("access_token").toString();
    QVERIFY(!token_.isEmpty());
    const HttpAnswer created =
        send("POST", "/v1/notes", compact(noteFields("never uploaded audio")));
    QCOMPARE(created.status, 201);
    pendingNoteId_ = jsonObject(created).value("note_id").toString();
    QVERIFY(!pendingNoteId_.isEmpty());
  }

  // Nesting and objects of thousands of keys are refused wherever a body is parsed, before
  // anything walks it; up to the limits, and with brackets or commas inside strings, a body is
  // read as before.
  void hostileJsonShapesAreRefused_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("field");
    const QByteArray options = "{\"workspace_id\":\"ws_personal\",\"x\":";
    const QString transcribe = "/v1/notes/{note}/transcribe";
    QTest::newRow("stage options 40 kB deep")
        << transcribe << options + nestedArrays(20000) + "}" << 400 << "";
    QTest::newRow("stage body of 40 kB of brackets")
        << transcribe << QByteArray(40000, '[') << 400 << "";
    QTest::newRow("stage options one level too deep")
        << transcribe << options + nestedArrays(64) + "}" << 400 << "";
    QTest::newRow("stage options at the limit")
        << transcribe << options + nestedArrays(63) + "}" << 409 << "";
    QTest::newRow("brackets inside strings do not nest")
        << transcribe
        << options + "\"" + QByteArray(100, '[') + "\\\"" + QByteArray(100, '{') + "\\\\\"}" << 409
        << "";
    QTest::newRow("stage options of 20000 keys") << transcribe << objectOfKeys(20000) << 400 << "";
    QTest::newRow("stage options one key too many") << transcribe << objectOfKeys(256) << 400 << "";
    QTest::newRow("stage options of as many keys as allowed")
        << transcribe << objectOfKeys(255) << 409 << "";
    QTest::newRow("arrays and strings hold any number of commas")
        << transcribe
        << options + "[" + QByteArray("0,").repeated(5000) + "\"" + QByteArray(5000, ',') + "\"]}"
        << 409 << "";
    QTest::newRow("search body 40 kB deep")
        << "/v1/search"
        << "{\"workspace_id\":\"ws_personal\",\"query\":\"rapat\",\"x\":" + nestedArrays(20000) +
               "}"
        << 400 << "";
    QTest::newRow("unauthenticated pairing body 40 kB deep")
        << "/v1/pairing/qr-session"
        << "{\"x\":" + nestedArrays(20000) + "}" << 400 << "";
    QJsonObject deepMap = noteFields("deep map audio");
    deepMap["vad_offset_map_json"] = QString::fromLatin1(
        "{\"original_duration_ms\":1,\"trimmed_duration_ms\":1,\"x\":" + nestedArrays(20000) + "}");
    QTest::newRow("offset map text 40 kB deep")
        << "/v1/notes" << compact(deepMap) << 400 << "vad_offset_map_json";
    QJsonObject deepGaps = noteFields("deep gaps audio");
    deepGaps["audio_gaps_json"] = QString::fromLatin1(nestedArrays(20000));
    QTest::newRow("gaps text 40 kB deep")
        << "/v1/notes" << compact(deepGaps) << 400 << "audio_gaps_json";
  }

  void hostileJsonShapesAreRefused() {
    QFETCH(QString, path);
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    QFETCH(QString, field);
    const HttpAnswer answer = send("POST", path, body);
    QVERIFY2(answer.transportError.isEmpty(), qPrintable(answer.transportError));
    QCOMPARE(answer.status, status);
    verifyErrorBody(answer, "BAD_REQUEST");
    QCOMPARE(errorField(answer), field);
    verifyStillServing(*server_, token_);
  }

  // The stage fingerprint keeps its old text (sorted keys, compact), so idempotency records
  // written before it stopped recursing still match their retries.
  void stageFingerprintTextIsTheSortedCompactDump_data() {
    QTest::addColumn<QByteArray>("json");
    QTest::newRow("keys out of order at every level")
        << QByteArray("{\"z\":{\"b\":1,\"a\":[{\"y\":null,\"x\":true}]},\"a\":\"first\",\"m\":[]}");
    QTest::newRow("escapes and non-ASCII keys")
        << QByteArray("{\"é\":\"\\\"quoted\\\"\\n\\t\\u0001\",\"e\":\"ü\",\"E\":\"\\\\\",\"\":{}}");
    QTest::newRow("numbers of every kind")
        << QByteArray("{\"n\":[-1,0,18446744073709551615,-9223372036854775808,1.5,-0.0,1e300]}");
    QTest::newRow("a bare scalar") << QByteArray("\"text\"");
    QTest::newRow("nesting at the limit")
        << "{\"workspace_id\":\"w\",\"x\":" + nestedArrays(63) + "}";
  }

  void stageFingerprintTextIsTheSortedCompactDump() {
    QFETCH(QByteArray, json);
    const std::string text = json.toStdString();
    QCOMPARE(kivo::devserver::canonicalJsonText(nlohmann::ordered_json::parse(text)),
             nlohmann::json::parse(text).dump());
  }

  // Positions must be in range and in order before a map may decide where transcript times
  // land; what the client's trimmer writes still passes.
  void offsetMapsOutOfRangeAreRefused_data() {
    QTest::addColumn<QString>("map");
    QTest::addColumn<int>("status");
    const auto map = [](const char* durations, const char* dropped, const char* kept = "[]") {
      return QString("{%1,\"dropped_intervals\":%2,\"kept_segments\":%3}")
          .arg(durations, dropped, kept);
    };
    const char* tenSeconds = "\"original_duration_ms\":10000,\"trimmed_duration_ms\":8000";
    const auto interval = [](const char* start, const char* end) {
      return QString("{\"original_start_ms\":%1,\"original_end_ms\":%2}").arg(start, end);
    };
    const auto twoCuts = [&](const char* a, const char* b, const char* c, const char* d) {
      return "[" + interval(a, b) + "," + interval(c, d) + "]";
    };
    QTest::newRow("the trimmer's map") << QString(kGoodMap) << 201;
    QTest::newRow("cut up to the very end")
        << map(tenSeconds, qPrintable("[" + interval("8000", "10000") + "]")) << 201;
    QTest::newRow("cuts out of order, fractions")
        << map(tenSeconds, qPrintable(twoCuts("7000.5", "8000", "0", "999.9"))) << 201;
    QTest::newRow("64-bit extremes") << QString(kExtremeMap) << 400;
    QTest::newRow("negative start")
        << map(tenSeconds, qPrintable("[" + interval("-1", "2000") + "]")) << 400;
    QTest::newRow("start after end")
        << map(tenSeconds, qPrintable("[" + interval("3000", "2000") + "]")) << 400;
    QTest::newRow("cut past the recording")
        << map(tenSeconds, qPrintable("[" + interval("9000", "10001") + "]")) << 400;
    QTest::newRow("overlapping cuts")
        << map(tenSeconds, qPrintable(twoCuts("1000", "3000", "2999", "4000"))) << 400;
    QTest::newRow("trimmed longer than the original")
        << map("\"original_duration_ms\":1000,\"trimmed_duration_ms\":1001", "[]") << 400;
    QTest::newRow("duration past 1e12 ms")
        << map("\"original_duration_ms\":1000000000001,\"trimmed_duration_ms\":0", "[]") << 400;
    QTest::newRow("duration of 1e300")
        << map("\"original_duration_ms\":1e300,\"trimmed_duration_ms\":0", "[]") << 400;
    QTest::newRow("duration as text")
        << map("\"original_duration_ms\":\"10000\",\"trimmed_duration_ms\":0", "[]") << 400;
    QTest::newRow("kept segment past the trimmed audio")
        << map(tenSeconds, "[]",
               "[{\"original_start_ms\":0,\"original_end_ms\":9000,\"trimmed_start_ms\":0,"
               "\"trimmed_end_ms\":8001}]")
        << 400;
    QTest::newRow("kept segment ends before it starts")
        << map(tenSeconds, "[]", "[{\"original_start_ms\":5000,\"original_end_ms\":4000}]") << 400;
  }

  void offsetMapsOutOfRangeAreRefused() {
    QFETCH(QString, map);
    QFETCH(int, status);
    QJsonObject body = noteFields("offset map " + QByteArray(QTest::currentDataTag()));
    body["vad_offset_map_json"] = map;
    const HttpAnswer answer = send("POST", "/v1/notes", compact(body));
    QCOMPARE(answer.status, status);
    if (status == 400) {
      verifyErrorBody(answer, "BAD_REQUEST");
      QCOMPARE(errorField(answer), QString("vad_offset_map_json"));
    }
  }

  // A map stored before maps were checked: the stage leaves transcript times on the uploaded
  // audio's timeline instead of overflowing, and the server keeps serving, restarts included.
  void aStoredExtremeMapNeitherBreaksAStageNorARestart() {
    const QString scratch = kivo::test::freshScratchDir("stored_map");
    const QString dataDir = scratch + "/data";
    const QByteArray speech =
        spokenM4a(scratch, "speech", "Good morning everyone. The budget for the new office.");
    QVERIFY(!speech.isEmpty());
    auto server = std::make_unique<DevServerProcess>(dataDir);
    QVERIFY2(server->error().isEmpty(), qPrintable(server->error()));
    const QString token = mintDevSession(dataDir, kPersonal).value("access_token").toString();
    const HttpAnswer created =
        sendHttp(server->baseUrl(), "POST", "/v1/notes", token, compact(noteFields(speech)));
    QCOMPARE(created.status, 201);
    const QString noteId = jsonObject(created).value("note_id").toString();
    const HttpAnswer put = sendRaw(QUrl(jsonObject(created).value("presigned_put_url").toString()),
                                   "PUT", speech, {{"Content-Type", "audio/mp4"}});
    QCOMPARE(put.status, 200);
    server.reset();

    QCOMPARE(runSql(dataDir, "UPDATE notes SET vad_offset_map_json = ?1 WHERE id = ?2",
                    {kExtremeMap, noteId}),
             1);
    server = std::make_unique<DevServerProcess>(dataDir);
    QVERIFY2(server->error().isEmpty(), qPrintable(server->error()));
    const HttpAnswer transcribed =
        sendRaw(server->baseUrl().resolved(QUrl("/v1/notes/" + noteId + "/transcribe")), "POST",
                "{\"workspace_id\":\"ws_personal\"}",
                {{"Content-Type", "application/json"},
                 {"Authorization", "Bearer " + token.toUtf8()},
                 {"Idempotency-Key", "stored_map_1"}},
                60000);
    QVERIFY2(transcribed.transportError.isEmpty(), qPrintable(transcribed.transportError));
    QCOMPARE(transcribed.status, 200);
    const HttpAnswer link = sendHttp(
        server->baseUrl(), "GET",
        "/v1/notes/" + noteId + "/playback-url?workspace_id=ws_personal&asset=transcript", token);
    QCOMPARE(link.status, 200);
    const HttpAnswer transcript =
        sendRaw(QUrl(jsonObject(link).value("url").toString()), "GET", {}, {});
    QCOMPARE(transcript.status, 200);
    const QList<QByteArray> lines = transcript.body.trimmed().split('\n');
    QVERIFY(!lines.isEmpty() && !lines.first().isEmpty());
    for (const QByteArray& line : lines) {
      const QJsonObject segment = QJsonDocument::fromJson(line).object();
      // Within the few seconds of speech that were uploaded.
      QVERIFY2(segment.value("start_ms").toInteger() >= 0, line.constData());
      QVERIFY2(segment.value("end_ms").toInteger() <= 60000, line.constData());
    }
    verifyStillServing(*server, token);

    server.reset();
    server = std::make_unique<DevServerProcess>(dataDir);
    QVERIFY2(server->error().isEmpty(), qPrintable(server->error()));
    const HttpAnswer detail = sendHttp(server->baseUrl(), "GET",
                                       "/v1/notes/" + noteId + "?workspace_id=ws_personal", token);
    QCOMPARE(detail.status, 200);
    QCOMPARE(jsonObject(detail).value("note").toObject().value("vad_offset_map_json").toString(),
             QString(kExtremeMap));
    verifyStillServing(*server, token);
  }

  // Forty clients trickling their headers and ten trickling a body hold workers, yet an
  // ordinary request answers at once; the deadlines then close every trickler.
  void slowClientsCannotStarveTheServer() {
    DevServerProcess server(kivo::test::freshScratchDir("slow") + "/data");
    QVERIFY2(server.error().isEmpty(), qPrintable(server.error()));
    const QString token =
        mintDevSession(server.dataDir(), kPersonal).value("access_token").toString();
    QVERIFY(!token.isEmpty());

    constexpr int kHeadTricklers = 40;
    constexpr int kBodyTricklers = 10;
    const QByteArray head = "GET /v1/workspaces HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ";
    const QByteArray body =
        "POST /v1/auth/refresh HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
        "Content-Length: 4096\r\n\r\n{\"refresh_token\":\"";
    std::vector<SlowClient> clients(kHeadTricklers + kBodyTricklers);
    QElapsedTimer sinceOpen;
    sinceOpen.start();
    for (std::size_t i = 0; i < clients.size(); ++i) {
      SlowClient& client = clients[i];
      QObject::connect(client.socket.get(), &QTcpSocket::disconnected, client.socket.get(),
                       [&client, &sinceOpen] { client.closedAtMs = sinceOpen.elapsed(); });
      client.socket->connectToHost(server.baseUrl().host(), quint16(server.baseUrl().port()));
      QVERIFY(client.socket->waitForConnected(5000));
      client.socket->write(i < kHeadTricklers ? head : body);
    }
    QTimer trickle;
    QObject::connect(&trickle, &QTimer::timeout, &trickle, [&clients] {
      for (SlowClient& client : clients) {
        if (client.socket->state() == QAbstractSocket::ConnectedState) client.socket->write("a");
      }
    });
    trickle.start(1000);
    // Every trickler has been accepted and holds a worker by now.
    QTest::qWait(1500);

    QElapsedTimer answering;
    answering.start();
    const HttpAnswer answer = sendHttp(server.baseUrl(), "GET", "/v1/workspaces", token);
    const qint64 answeredMs = answering.elapsed();
    qInfo("an ordinary request answered in %lld ms beside %d slow clients", answeredMs,
          kHeadTricklers + kBodyTricklers);
    QCOMPARE(answer.status, 200);
    QVERIFY2(answeredMs < 1000, qPrintable(QString::number(answeredMs) + " ms"));

    const auto allClosed = [&clients](int from, int to) {
      for (int i = from; i < to; ++i) {
        if (clients[std::size_t(i)].closedAtMs < 0) return false;
      }
      return true;
    };
    QTRY_VERIFY_WITH_TIMEOUT(allClosed(0, kHeadTricklers), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(allClosed(kHeadTricklers, kHeadTricklers + kBodyTricklers), 30000);
    qint64 lastHead = 0;
    qint64 lastBody = 0;
    for (int i = 0; i < kHeadTricklers + kBodyTricklers; ++i) {
      qint64& last = i < kHeadTricklers ? lastHead : lastBody;
      last = std::max(last, clients[std::size_t(i)].closedAtMs);
    }
    qInfo("header tricklers closed by %lld ms, body tricklers by %lld ms", lastHead, lastBody);
    // Each at its own deadline (10 s for a head, 20 s for a body), not after serving more.
    QVERIFY2(lastHead < 14000, qPrintable(QString::number(lastHead)));
    QVERIFY2(lastBody < 24000, qPrintable(QString::number(lastBody)));
    verifyStillServing(server, token);
  }

  // A body refused unread ends its connection once the answer is out (its bytes would else be
  // read as the next request); a body read in full leaves the connection to the next request.
  void aRefusedBodyEndsItsConnection_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("answers");
    QTest::addColumn<bool>("closed");
    const QByteArray small = "{\"refresh_token\":\"nope\"}";
    const QByteArray refresh =
        "POST /v1/auth/refresh HTTP/1.1\r\nHost: 127.0.0.1\r\n"
        "Content-Type: application/json\r\nContent-Length: ";
    const QByteArray read = refresh + QByteArray::number(small.size()) + "\r\n\r\n" + small;
    QTest::newRow("two bodies read in full, one connection") << read + read << 2 << false;
    const QByteArray big = QByteArray(1536 * 1024, 'a');
    QTest::newRow("body over the limit")
        << refresh + QByteArray::number(big.size()) + "\r\n\r\n" + big + read << 1 << true;
    QTest::newRow("chunked body")
        << "POST /v1/auth/refresh HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n"
           "\r\n" +
               QByteArray::number(small.size(), 16) + "\r\n" + small + "\r\n0\r\n\r\n" + read
        << 1 << true;
  }

  void aRefusedBodyEndsItsConnection() {
    QFETCH(QByteArray, bytes);
    QFETCH(int, answers);
    QFETCH(bool, closed);
    QTcpSocket socket;
    socket.connectToHost(server_->baseUrl().host(), quint16(server_->baseUrl().port()));
    QVERIFY(socket.waitForConnected(5000));
    socket.write(bytes);
    QByteArray received;
    QElapsedTimer listening;
    listening.start();
    // Well inside the server's 5 s keep-alive, well past its 2 s grace for refused bodies.
    while (listening.elapsed() < 3500 && socket.state() == QAbstractSocket::ConnectedState) {
      socket.waitForReadyRead(100);
      received += socket.readAll();
    }
    received += socket.readAll();
    QCOMPARE(int(received.count("HTTP/1.1 ")), answers);
    QCOMPARE(socket.state() != QAbstractSocket::ConnectedState, closed);
    QVERIFY2(received.startsWith(answers == 2 ? "HTTP/1.1 401" : "HTTP/1.1 41"),
             received.left(100).constData());
  }

  // Every text has a cap well below the body limit; at its cap a text is still taken.
  void oversizedFieldsAreRefused_data() {
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("field");
    const auto text = [](int bytes) { return QString(bytes, QChar('x')); };
    const QByteArray post = "POST";
    const QString pairing = "/v1/pairing/qr-session";
    QTest::newRow("pairing device name of 1 MB")
        << post << pairing << pairingBody(text(1000000)) << 400 << "desktop_device_name";
    QTest::newRow("pairing device name at its cap")
        << post << pairing << pairingBody(text(200)) << 200 << "";
    QTest::newRow("pairing device name past its cap")
        << post << pairing << pairingBody(text(201)) << 400 << "desktop_device_name";
    QJsonObject platform = QJsonDocument::fromJson(pairingBody()).object();
    platform["platform"] = text(65);
    QTest::newRow("pairing platform") << post << pairing << compact(platform) << 400 << "platform";
    QJsonObject workspace = QJsonDocument::fromJson(pairingBody()).object();
    workspace["workspace_id"] = text(513);
    QTest::newRow("pairing workspace")
        << post << pairing << compact(workspace) << 400 << "workspace_id";
    QTest::newRow("pairing verifier")
        << post << "/v1/pairing/poll"
        << compact({{"session_id", QString(43, 'a')}, {"code_verifier", text(129)}}) << 400
        << "code_verifier";
    QTest::newRow("refresh token")
        << post << "/v1/auth/refresh" << compact({{"refresh_token", text(513)}}) << 400
        << "refresh_token";
    QJsonObject title = noteFields("long title audio");
    title["title"] = text(501);
    QTest::newRow("note title") << post << "/v1/notes" << compact(title) << 400 << "title";
    QJsonObject map = noteFields("long map audio");
    map["vad_offset_map_json"] = QString(kGoodMap) + QString(600 * 1024, ' ');
    QTest::newRow("offset map text of 600 kB")
        << post << "/v1/notes" << compact(map) << 400 << "vad_offset_map_json";
    QJsonObject gaps = noteFields("long gaps audio");
    gaps["audio_gaps_json"] = "[" + QString(600 * 1024, ' ') + "]";
    QTest::newRow("gaps text of 600 kB")
        << post << "/v1/notes" << compact(gaps) << 400 << "audio_gaps_json";
    QTest::newRow("folder id of a move")
        << QByteArray("PATCH") << "/v1/notes/{note}/folder"
        << compact({{"workspace_id", kPersonal}, {"folder_id", text(513)}}) << 400 << "folder_id";
    QTest::newRow("template id of a summary")
        << post << "/v1/notes/{note}/summarize"
        << compact({{"workspace_id", kPersonal}, {"template_id", text(513)}}) << 400
        << "template_id";
    QTest::newRow("template prompt at its cap")
        << post << "/v1/templates"
        << compact({{"workspace_id", kPersonal}, {"name", "Rapat"}, {"system_prompt", text(8000)}})
        << 201 << "";
    QTest::newRow("template prompt past its cap")
        << post << "/v1/templates"
        << compact({{"workspace_id", kPersonal}, {"name", "Rapat"}, {"system_prompt", text(8001)}})
        << 400 << "system_prompt";
    QTest::newRow("search workspace")
        << post << "/v1/search" << compact({{"workspace_id", text(513)}, {"query", "rapat"}}) << 400
        << "workspace_id";
    // Only the upload route takes large bodies; any other method there is held to the JSON limit
    // before the body is read.
    QTest::newRow("body of 1.1 MiB to an object path that takes no upload")
        << post << "/objects/audio/ws_personal/x.m4a" << QByteArray(1100 * 1024, 'x') << 413 << "";
  }

  void oversizedFieldsAreRefused() {
    QFETCH(QByteArray, method);
    QFETCH(QString, path);
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    QFETCH(QString, field);
    const HttpAnswer answer = send(method, path, body);
    QVERIFY2(answer.transportError.isEmpty(), qPrintable(answer.transportError));
    QCOMPARE(answer.status, status);
    if (status >= 400) {
      verifyErrorBody(answer, "BAD_REQUEST");
      QCOMPARE(errorField(answer), field);
    }
  }

  // Anyone may create pairing sessions, so they cannot pile up: a session that expired
  // uncollected still answers "expired" for as long again as it lived, then it is deleted.
  void expiredPairingSessionsArePurged() {
    DevServerProcess server(kivo::test::freshScratchDir("purge") + "/data",
                            {"--pairing-ttl-sec", "2"});
    QVERIFY2(server.error().isEmpty(), qPrintable(server.error()));
    const auto create = [&server] {
      const HttpAnswer answer =
          sendHttp(server.baseUrl(), "POST", "/v1/pairing/qr-session", {}, pairingBody());
      return answer.status == 200 ? jsonObject(answer).value("session_id").toString() : QString();
    };
    const auto status = [&server](const QString& id) {
      return sendHttp(server.baseUrl(), "GET", "/v1/pairing/session/" + id).status;
    };
    QElapsedTimer sinceFirst;
    sinceFirst.start();
    const QString first = create();
    QVERIFY(!first.isEmpty());
    QTest::qWait(3000);
    const QString second = create();
    QVERIFY(!second.isEmpty());
    QCOMPARE(status(first), 410);
    QCOMPARE(runSql(server.dataDir(), "SELECT COUNT(*) FROM pairing_sessions"), 2);

    QTest::qWait(int(std::max<qint64>(0, 5500 - sinceFirst.elapsed())));
    const QString third = create();
    QVERIFY(!third.isEmpty());
    QCOMPARE(status(first), 404);
    // The second one and the new one remain.
    QCOMPARE(runSql(server.dataDir(), "SELECT COUNT(*) FROM pairing_sessions"), 2);
    QCOMPARE(
        runSql(server.dataDir(), "SELECT COUNT(*) FROM pairing_sessions WHERE id = ?1", {first}),
        0);
  }

  // Live pending sessions are capped; the cap frees up as they expire.
  void pendingPairingSessionsAreCapped() {
    DevServerProcess server(kivo::test::freshScratchDir("pending_cap") + "/data",
                            {"--pairing-ttl-sec", "3", "--max-pending-pairings", "3"});
    QVERIFY2(server.error().isEmpty(), qPrintable(server.error()));
    const auto create = [&server] {
      return sendHttp(server.baseUrl(), "POST", "/v1/pairing/qr-session", {}, pairingBody());
    };
    for (int i = 0; i < 3; ++i) QCOMPARE(create().status, 200);
    const HttpAnswer refused = create();
    QCOMPARE(refused.status, 429);
    verifyErrorBody(refused, "RATE_LIMITED");
    QCOMPARE(jsonObject(refused).value("error").toObject().value("retryable").toBool(), true);
    QTest::qWait(3200);
    QCOMPARE(create().status, 200);
  }

  void cleanupTestCase() { server_.reset(); }
};

KIVO_TEST_MAIN_CORE(DevServerHardeningTest)
#include "devserver_hardening_test.moc"
