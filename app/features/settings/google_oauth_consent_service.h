#pragma once

#include "core/errors/kivo_error.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>

namespace kivo {

// A consent flow that could not give a code; the message is Indonesian and meant for the user.
class GoogleOAuthConsentException final : public KivoError {
public:
  enum class Kind { failed, cancelledByUser };

  explicit GoogleOAuthConsentException(const QString& message, Kind kind = Kind::failed)
      : KivoError(QStringLiteral("GoogleOAuthConsentException: ") + message),
        m_message(message),
        m_kind(kind) {}
  [[nodiscard]] const QString& message() const noexcept { return m_message; }
  // The user ended the wait themselves ("Batal"): nothing to report.
  [[nodiscard]] bool isCancelledByUser() const noexcept { return m_kind == Kind::cancelledByUser; }

private:
  QString m_message;
  Kind m_kind;
};

struct GoogleOAuthConsentResult {
  QString authorizationCode;
  QString redirectUri;
  QString codeVerifier;
  // The oauth-start answer's scopes, as the server gave them (may be empty).
  QStringList scopes;
};

// What the caller of a running consent sees of it and can do to it: the consent page's address
// once it is known (to copy it when no browser opened), and ending the wait at once.
class GoogleOAuthConsentControl final {
public:
  // Called once, just before the browser is asked to open the address.
  std::function<void(const QUrl& consentUrl)> onConsentUrl;

  // Ends the wait now (the listener closes); the consent fails as cancelled by the user. Safe
  // before the flow started listening and after it ended.
  void cancel();
  [[nodiscard]] bool isCancelled() const { return m_cancelled; }

  // The running flow's way to end itself; cleared when the flow ends.
  void setCanceller(std::function<void()> canceller);

private:
  std::function<void()> m_canceller;
  bool m_cancelled = false;
};

// Gets a Google authorization code for a workspace through the user's browser.
class GoogleOAuthConsentService {
public:
  virtual ~GoogleOAuthConsentService() = default;
  // Fails with GoogleOAuthConsentException, or with the API client's exception when the server
  // refuses to start the flow.
  virtual QCoro::Task<GoogleOAuthConsentResult> requestConsent(
      QString workspaceId, std::shared_ptr<GoogleOAuthConsentControl> control = nullptr) = 0;
};

}  // namespace kivo
