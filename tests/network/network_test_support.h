#pragma once

#include "test_support.h"
#include "core/auth/in_memory_token_storage.h"
#include "core/network/kivo_api_client.h"
#include "scripted_http_server.h"

#include <QNetworkAccessManager>
#include <QtTest/QtTest>

#include <exception>
#include <memory>
#include <optional>

namespace kivo::test {

using Json = nlohmann::ordered_json;

// The failure of a task run to completion, or null when it succeeded.
template <class T>
std::exception_ptr failureOf(QCoro::Task<T> task) {
  try {
    if constexpr (std::is_void_v<T>) {
      kivo::test::waitFor(std::move(task));
    } else {
      (void)kivo::test::waitFor(std::move(task));
    }
  } catch (...) {
    return std::current_exception();
  }
  return nullptr;
}

// The failure as an E, or none when there was none or it is of another type.
template <class E>
std::optional<E> failureAs(const std::exception_ptr& failure) {
  if (!failure) return std::nullopt;
  try {
    std::rethrow_exception(failure);
  } catch (const E& e) {
    return e;
  } catch (...) {
    return std::nullopt;
  }
}

// A client over a real QNetworkAccessManager talking to a scripted server.
struct ApiFixture {
  ScriptedHttpServer server;
  std::shared_ptr<QNetworkAccessManager> http = std::make_shared<QNetworkAccessManager>();
  std::shared_ptr<InMemoryTokenStorage> tokens = std::make_shared<InMemoryTokenStorage>();
  std::unique_ptr<KivoApiClient> client;

  explicit ApiFixture(const QString& basePath = {}) {
    if (!server.listen()) qFatal("scripted server could not listen");
    client = std::make_unique<KivoApiClient>(server.baseUrl() + basePath, http, tokens);
  }

  void signIn(const AuthCredentials& credentials = {QStringLiteral("at-1"), QStringLiteral("rt-1"),
                                                    QStringLiteral("ws_a")}) {
    kivo::test::waitFor(tokens->write(credentials));
  }

  [[nodiscard]] std::optional<AuthCredentials> stored() { return kivo::test::waitFor(tokens->read()); }

  QCoro::Task<Json> send(QString method, QString path, SendJsonOptions options = {}) {
    return client->_sendJson(std::move(method), std::move(path), std::move(options));
  }
};

inline Json parse(const char* text) {
  return Json::parse(text);
}
inline QString dumped(const Json& json) {
  return QString::fromStdString(json.dump());
}

}  // namespace kivo::test
