/*
 * Connects a pairing screen to a scripted server and reads back what it sent and what it shows. A
 * test builds a ScreenFixture, queues canned answers on api.server and then calls open(); the
 * create answer has to be queued first, because opening the screen already requests a code. After
 * that the lookups and press() work on the screen, while createdChallenge() and polledVerifier()
 * read the recorded requests, so a poll can be matched to its code.
 */
#pragma once

// The desktop pairing screen's test fixture: a registry whose API client talks to a
// scripted server, canned server answers and lookups of controls by object name.
#include "test_support.h"
#include "core/auth/token_storage.h"
#include "core/network/network_providers.h"
#include "core/providers/core_providers.h"
#include "core/providers/service_registry.h"
#include "features/pairing/desktop_qr_generator_screen.h"
#include "network_test_support.h"

#include <QAbstractButton>
#include <QLabel>
#include <QPushButton>
#include <QTextEdit>
#include <QtTest/QtTest>

#include <memory>
#include <optional>

// Qt Test stores column values in QVariant, so the types used in the data tables must be known to
// the meta-type system. The macro has to stand outside the namespace.
Q_DECLARE_METATYPE(kivo::test::ScriptedResponse)
Q_DECLARE_METATYPE(kivo::QrPairingStatus)

namespace kivo::test {

using Json = nlohmann::ordered_json;

inline const QString kCreatePath = QStringLiteral("/v1/pairing/qr-session");
inline const QString kPollPath = QStringLiteral("/v1/pairing/poll");
inline const QString kExpiredBody = QStringLiteral(
    "Batas waktu 120 detik telah habis. Buat kode QR baru untuk menghubungkan perangkat.");

inline ScriptedResponse createAnswer(const char* sessionId, const Json& ttl = nullptr,
                                     const char* state = nullptr) {
  // A null ttl or state leaves its field out of the body instead of sending null, which is how
  // tests get the screen's defaults.
  Json body = {{"session_id", sessionId}, {"expires_at", "2030-01-01T00:02:00Z"}};
  if (!ttl.is_null()) body["ttl_sec"] = ttl;
  if (state) body["state"] = state;
  return ScriptedResponse::json(200, body);
}

inline ScriptedResponse pollAnswer(const Json& body) {
  return ScriptedResponse::json(200, body);
}

inline ScriptedResponse errorAnswer(int status, const char* code, const char* message,
                                    const Json& details = nullptr) {
  Json error = {{"code", code}, {"message", message}, {"request_id", "req_srv"}};
  if (!details.is_null()) error["details"] = details;
  return ScriptedResponse::json(status, Json{{"error", error}});
}

inline Json authSession(const char* workspaceId) {
  Json s = {{"access_token", "at-paired"},
            {"refresh_token", "rt-paired"},
            {"expires_in_sec", 3600},
            {"user_id", "u_1"}};
  if (workspaceId) s["workspace_id"] = workspaceId;
  return s;
}

// Timers that never fire by themselves: the test ticks them.
inline DesktopQrGeneratorConfig manualTime() {
  DesktopQrGeneratorConfig config;
  config.pollInterval = std::chrono::hours(1);
  config.countdownInterval = std::chrono::hours(1);
  return config;
}

template <class T>
T* child(QWidget* root, const char* name) {
  return root->findChild<T*>(QString::fromLatin1(name));
}

inline bool shown(QWidget* root, const char* name) {
  QWidget* w = child<QWidget>(root, name);
  // isVisibleTo() ignores whether root itself is on screen. A name that matches nothing also
  // counts as not shown, so a misspelt name would pass a negative check.
  return w && w->isVisibleTo(root);
}

inline QColor ink(QWidget* w) {
  return w->palette().color(QPalette::WindowText);
}

// Every text a user or an accessibility tool could read off the screen.
inline QStringList visibleTexts(QWidget* root) {
  QStringList out;
  for (QWidget* w : root->findChildren<QWidget*>()) {
    if (auto* label = qobject_cast<QLabel*>(w)) out << label->text();
    if (auto* edit = qobject_cast<QTextEdit*>(w)) out << edit->toPlainText();
    if (auto* button = qobject_cast<QAbstractButton*>(w)) out << button->text();
    out << w->accessibleName() << w->accessibleDescription() << w->toolTip();
  }
  return out;
}

struct ScreenFixture {
  test::ApiFixture api;
  std::unique_ptr<ServiceRegistry> registry = std::make_unique<ServiceRegistry>();
  QList<AuthSessionResponse> completions;

  ScreenFixture() {
    registry->overrideValue(tokenStorageProvider,
                            std::static_pointer_cast<TokenStorage>(api.tokens));
    // The empty deleter keeps the pointer from freeing a client that api owns. api is declared
    // before registry and so outlives it.
    registry->overrideValue(kivoApiClientProvider, std::shared_ptr<KivoApiClient>(
                                                       api.client.get(), [](KivoApiClient*) {}));
  }

  [[nodiscard]] DesktopQrGeneratorConfig withCallback(DesktopQrGeneratorConfig config) {
    // The callback holds a pointer to this fixture, so the fixture must stay in place and outlive
    // the screen that uses the config.
    config.onCompleted = [this](const AuthSessionResponse& s) { completions << s; };
    return config;
  }

  // Opens the screen and waits until the first create answer has been applied.
  std::unique_ptr<DesktopQrGeneratorScreen> open(DesktopQrGeneratorConfig config,
                                                 bool waitForCode = true) {
    auto screen = std::make_unique<DesktopQrGeneratorScreen>(*registry, std::move(config));
    screen->resize(720, 900);
    screen->show();
    if (waitForCode) {
      if (!QTest::qWaitFor([&] { return !screen->state().loading(); }, 5000)) return nullptr;
    }
    return screen;
  }

  [[nodiscard]] std::optional<QString> activeWorkspace() {
    return registry->state(activeWorkspaceIdProvider).get();
  }

  // The index counts create requests in the order of arrival: 0 is the one sent on opening, 1 the
  // first regeneration.
  [[nodiscard]] QString createdChallenge(int index) const {
    return QString::fromStdString(
        api.server.requestsTo("POST", kCreatePath).at(index).json()["code_challenge"]);
  }
  [[nodiscard]] QString polledVerifier(int index) const {
    return QString::fromStdString(
        api.server.requestsTo("POST", kPollPath).at(index).json()["code_verifier"]);
  }
};

inline void press(QWidget* screen, const char* key) {
  auto* button = child<QPushButton>(screen, key);
  // A failed check returns from press() only. The failure is recorded, but the calling test runs
  // on.
  QVERIFY2(button, key);
  QVERIFY2(button->isEnabled(), key);
  QTest::mouseClick(button, Qt::LeftButton);
}

}  // namespace kivo::test
