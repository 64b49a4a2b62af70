#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <memory>

namespace kivo::test {

// One running kivo-devserver on 127.0.0.1 with its own data folder; stopped with SIGTERM
// when destroyed (if the test did not stop it itself).
class DevServerProcess final {
public:
  // Starts `serve --port 0 --data dataDir` plus extraArgs and waits for the listening line.
  // On failure baseUrl() is empty and error() says why.
  DevServerProcess(QString dataDir, QStringList extraArgs = {});
  ~DevServerProcess();
  DevServerProcess(const DevServerProcess&) = delete;
  DevServerProcess& operator=(const DevServerProcess&) = delete;

  [[nodiscard]] const QUrl& baseUrl() const { return baseUrl_; }
  [[nodiscard]] const QString& dataDir() const { return dataDir_; }
  [[nodiscard]] const QString& error() const { return error_; }
  [[nodiscard]] QProcess& process() { return *process_; }

private:
  QString dataDir_;
  QUrl baseUrl_;
  QString error_;
  std::unique_ptr<QProcess> process_;
};

// Spoken English (espeak-ng) on the left channel and silence on the right, as the recorder
// packs a microphone-only meeting: AAC-LC stereo 48 kHz in MP4 (ffmpeg), made in `dir` under
// `name`. Empty (with the tool's complaint logged) when either tool fails.
QByteArray spokenM4a(const QString& dir, const QString& name, const QString& words);

// Runs `mint-session` against a data folder; an empty object when it fails.
QJsonObject mintDevSession(const QString& dataDir, const QString& workspace,
                           const QStringList& extraArgs = {}, int* exitCode = nullptr);

// Runs `add-user` against a data folder: the member it prints ({user_id, email, workspace_id,
// role, token_version}), or an empty object when it fails. exitCode and errorText (its stderr)
// when asked for.
QJsonObject addDevUser(const QString& dataDir, const QStringList& args, int* exitCode = nullptr,
                       QString* errorText = nullptr);

struct HttpAnswer {
  QList<QPair<QByteArray, QByteArray>> headers;
  int status = 0;
  QByteArray body;
  QString transportError;
};

// A synchronous request (10 s limit). token: sent as "Bearer <token>" when not empty;
// authorization: a raw Authorization header that replaces it when not empty.
HttpAnswer sendHttp(const QUrl& base, const QByteArray& method, const QString& pathAndQuery,
                    const QString& token = {}, const QByteArray& body = {},
                    const QByteArray& authorization = {});

using HttpHeaders = QList<QPair<QByteArray, QByteArray>>;

// A request to a full URL with exactly the given headers (no default content type, no
// authorization), as an object-store client sends it. Redirects are returned, not followed.
HttpAnswer sendRaw(const QUrl& url, const QByteArray& method, const QByteArray& body,
                   const HttpHeaders& headers, int timeoutMs = 10000);

// The same request sent `count` times at once over separate connections; answers in
// sending order.
QList<HttpAnswer> sendHttpConcurrently(const QUrl& base, const QByteArray& method,
                                       const QString& pathAndQuery, const QByteArray& body,
                                       int count, const HttpHeaders& headers = {},
                                       int timeoutMs = 10000);

// The standard error body, exactly: {"error":{code,message,request_id,retryable[,details]}}
// and nothing else, with the expected code (QtTest assertions).
void verifyErrorBody(const HttpAnswer& answer, const QString& expectedCode);

}  // namespace kivo::test
