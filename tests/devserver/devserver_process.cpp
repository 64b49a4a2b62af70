#include "devserver_process.h"

#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>
#include <QTimer>
#include <QtTest>
#include <vector>

namespace kivo::test {

DevServerProcess::DevServerProcess(QString dataDir, QStringList extraArgs)
    : dataDir_(std::move(dataDir)), process_(std::make_unique<QProcess>()) {
  // The request log goes to a file: a pipe nobody reads would stall the server once full.
  process_->setStandardErrorFile(dataDir_ + ".log");
  process_->start(QStringLiteral(KIVO_DEVSERVER_PATH),
                  QStringList{"serve", "--port", "0", "--data", dataDir_} + extraArgs);
  if (!process_->waitForStarted(10000)) {
    error_ = "did not start: " + process_->errorString();
    return;
  }
  // With port 0 the system picks a free port, so the address is known only from the server's first
  // line. One read may deliver just part of that line, hence the loop appends chunks until the
  // buffer ends in a newline. The 15 s limit applies to each wait, not to the whole line.
  QByteArray line;
  while (!line.endsWith('\n')) {
    if (!process_->waitForReadyRead(15000)) {
      error_ = "no listening line; exit code " + QString::number(process_->exitCode());
      return;
    }
    line += process_->readAllStandardOutput();
  }
  QJsonParseError parseError{};
  const QJsonObject event = QJsonDocument::fromJson(line.trimmed(), &parseError).object();
  if (parseError.error != QJsonParseError::NoError || event.value("event") != "listening") {
    error_ = "unexpected first line: " + QString::fromUtf8(line);
    return;
  }
  baseUrl_ = QUrl(event.value("base_url").toString());
}

DevServerProcess::~DevServerProcess() {
  // A test may already have stopped the process; then no signal is sent. Otherwise terminate()
  // gets 10 s before the kill, and the last wait lets QProcess collect the exit before it is
  // destroyed.
  if (process_->state() != QProcess::NotRunning) {
    process_->terminate();
    if (!process_->waitForFinished(10000)) process_->kill();
    process_->waitForFinished(5000);
  }
}

namespace {

bool runTool(const QString& program, const QStringList& args) {
  QProcess p;
  p.start(program, args);
  // waitForFinished also returns false when the program could not be started, so a missing tool
  // takes the same path as a timeout, a crash or a non-zero exit code.
  if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
    qWarning() << program << args << p.readAllStandardError().right(400);
    return false;
  }
  return true;
}

}  // namespace

QByteArray spokenM4a(const QString& dir, const QString& name, const QString& words) {
  const QString wav = dir + "/" + name + ".wav";
  const QString m4a = dir + "/" + name + ".m4a";
  if (!runTool("espeak-ng", {"-v", "en-us", "-s", "150", "-w", wav, words})) return {};
  // apad appends half a second of silence, then pan builds two channels from the single input
  // channel: the left copies c0, the right is c0 times 0. -y overwrites a file left by an earlier
  // call with the same name.
  if (!runTool("ffmpeg", {"-nostdin", "-loglevel", "error", "-y", "-i", wav, "-af",
                          "apad=pad_dur=0.5,pan=stereo|c0=c0|c1=0*c0", "-ar", "48000", "-c:a",
                          "aac", "-b:a", "64k", m4a})) {
    return {};
  }
  QFile file(m4a);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QJsonObject mintDevSession(const QString& dataDir, const QString& workspace,
                           const QStringList& extraArgs, int* exitCode) {
  QProcess mint;
  mint.start(QStringLiteral(KIVO_DEVSERVER_PATH),
             QStringList{"mint-session", "--data", dataDir, "--workspace", workspace} + extraArgs);
  const bool finished = mint.waitForFinished(15000);
  if (exitCode) *exitCode = finished ? mint.exitCode() : -1;
  if (!finished || mint.exitStatus() != QProcess::NormalExit || mint.exitCode() != 0) return {};
  return QJsonDocument::fromJson(mint.readAllStandardOutput().trimmed()).object();
}

QJsonObject addDevUser(const QString& dataDir, const QStringList& args, int* exitCode,
                       QString* errorText) {
  QProcess add;
  add.start(QStringLiteral(KIVO_DEVSERVER_PATH), QStringList{"add-user", "--data", dataDir} + args);
  const bool finished = add.waitForFinished(15000);
  if (exitCode) *exitCode = finished ? add.exitCode() : -1;
  if (errorText) *errorText = QString::fromUtf8(add.readAllStandardError());
  if (!finished || add.exitStatus() != QProcess::NormalExit || add.exitCode() != 0) return {};
  return QJsonDocument::fromJson(add.readAllStandardOutput().trimmed()).object();
}

HttpAnswer sendHttp(const QUrl& base, const QByteArray& method, const QString& pathAndQuery,
                    const QString& token, const QByteArray& body, const QByteArray& authorization) {
  QNetworkAccessManager manager;
  QNetworkRequest request(base.resolved(QUrl(pathAndQuery)));
  if (!body.isEmpty()) request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
  if (!authorization.isEmpty()) {
    request.setRawHeader("Authorization", authorization);
  } else if (!token.isEmpty()) {
    request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
  }
  // The reply is declared after the manager and so is destroyed before it. In the other order the
  // manager, its Qt parent, would delete the reply first and the unique_ptr would delete it again.
  std::unique_ptr<QNetworkReply> reply(
      method == "GET" ? manager.get(request) : manager.sendCustomRequest(request, method, body));
  // The network manager works through events, so this function needs a running loop. Either signal
  // may end it; isFinished() afterwards tells an answer from the time limit.
  QEventLoop loop;
  QTimer limit;
  limit.setSingleShot(true);
  QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
  QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
  limit.start(10000);
  loop.exec();
  HttpAnswer answer;
  if (!reply->isFinished()) {
    reply->abort();
    answer.transportError = "timed out";
    return answer;
  }
  answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  answer.body = reply->readAll();
  // Without an HTTP answer the status attribute is an invalid QVariant, which toInt() turns into
  // 0. A 404 also sets an error on the reply, but its status is non-zero, so transportError stays
  // empty.
  if (answer.status == 0) answer.transportError = reply->errorString();
  return answer;
}

HttpAnswer sendRaw(const QUrl& url, const QByteArray& method, const QByteArray& body,
                   const HttpHeaders& headers, int timeoutMs) {
  QNetworkAccessManager manager;
  QNetworkRequest request(url);
  // A redirect is an answer to look at, not one to follow.
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                       QNetworkRequest::ManualRedirectPolicy);
  for (const auto& [name, value] : headers) request.setRawHeader(name, value);
  std::unique_ptr<QNetworkReply> reply(manager.sendCustomRequest(request, method, body));
  QEventLoop loop;
  QTimer limit;
  limit.setSingleShot(true);
  QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
  QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
  limit.start(timeoutMs);
  loop.exec();
  HttpAnswer answer;
  if (!reply->isFinished()) {
    reply->abort();
    answer.transportError = "timed out";
    return answer;
  }
  answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  answer.body = reply->readAll();
  answer.headers = reply->rawHeaderPairs();
  if (answer.status == 0) answer.transportError = reply->errorString();
  return answer;
}

QList<HttpAnswer> sendHttpConcurrently(const QUrl& base, const QByteArray& method,
                                       const QString& pathAndQuery, const QByteArray& body,
                                       int count, const HttpHeaders& headers, int timeoutMs) {
  QNetworkAccessManager manager;
  QNetworkRequest request(base.resolved(QUrl(pathAndQuery)));
  request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
  for (const auto& [name, value] : headers) request.setRawHeader(name, value);
  std::vector<std::unique_ptr<QNetworkReply>> replies;
  QEventLoop loop;
  // The lambdas share this counter: with count 6, the sixth finished reply ends the loop. No event
  // is handled before exec(), so all requests are queued before the first reply is counted.
  int pending = count;
  for (int i = 0; i < count; ++i) {
    replies.emplace_back(manager.sendCustomRequest(request, method, body));
    QObject::connect(replies.back().get(), &QNetworkReply::finished, &loop, [&] {
      if (--pending == 0) loop.quit();
    });
  }
  QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
  loop.exec();
  QList<HttpAnswer> answers;
  for (auto& reply : replies) {
    HttpAnswer answer;
    if (!reply->isFinished()) {
      reply->abort();
      answer.transportError = "timed out";
    } else {
      answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
      answer.body = reply->readAll();
      answer.headers = reply->rawHeaderPairs();
    }
    answers.push_back(answer);
  }
  return answers;
}

// By default a QtTest macro returns only from the function it stands in, so a failed check ends
// this helper while the calling test goes on. The failure is still recorded.
void verifyErrorBody(const HttpAnswer& answer, const QString& expectedCode) {
  QJsonParseError parseError{};
  const QJsonDocument doc = QJsonDocument::fromJson(answer.body, &parseError);
  QVERIFY2(parseError.error == QJsonParseError::NoError && doc.isObject(),
           qPrintable("not a JSON object: " + QString::fromUtf8(answer.body.left(200))));
  QCOMPARE(doc.object().keys(), QStringList{"error"});
  const QJsonObject error = doc.object().value("error").toObject();
  QCOMPARE(error.value("code").toString(), expectedCode);
  QVERIFY(error.value("message").isString());
  QVERIFY(!error.value("message").toString().isEmpty());
  QVERIFY(error.value("request_id").toString().startsWith("req_"));
  QVERIFY(error.value("retryable").isBool());
  QVERIFY(!error.contains("details") || error.value("details").isObject());
  for (const QString& key : error.keys()) {
    QVERIFY2(QStringList({"code", "message", "request_id", "retryable", "details"}).contains(key),
             qPrintable("unexpected key " + key));
  }
}

}  // namespace kivo::test
