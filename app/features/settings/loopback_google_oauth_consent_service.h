#pragma once

#include "features/settings/google_oauth_consent_service.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>

class QRandomGenerator;

namespace kivo {

class KivoApiClient;

// Completes once the address was handed to the browser; fails with GoogleOAuthConsentException
// when it could not be.
using GoogleConsentUrlOpener = std::function<QCoro::Task<void>(QUrl url)>;

// The consent through the system browser with the loopback redirect of installed apps: a
// one-shot listener on 127.0.0.1 and a free port, PKCE S256 and a random state. The server's
// consent address is opened only when it is https (or, in development builds, on this computer)
// and carries this flow's redirect URI, state and S256 challenge.
class LoopbackGoogleOAuthConsentService final : public GoogleOAuthConsentService {
public:
  static constexpr std::chrono::seconds kDefaultConsentTimeout{300};

  struct Options {
    // The app passes desktopGoogleConsentUrlOpener(); without one the consent fails as a
    // browser that could not be opened.
    GoogleConsentUrlOpener urlOpener;
    // The secure generator unless a test gives another.
    QRandomGenerator* random = nullptr;
    std::chrono::milliseconds consentTimeout = kDefaultConsentTimeout;
    // 0: a port the system picks.
    quint16 listenPort = 0;
  };

  LoopbackGoogleOAuthConsentService(std::shared_ptr<KivoApiClient> api, Options options);

  QCoro::Task<GoogleOAuthConsentResult> requestConsent(
      QString workspaceId, std::shared_ptr<GoogleOAuthConsentControl> control = nullptr) override;

  // n bytes from the generator, base64url without "=".
  [[nodiscard]] static QString _randomBase64Url(QRandomGenerator& random, int n);
  // base64url without "=" of the SHA-256 of the verifier's UTF-8 bytes.
  [[nodiscard]] static QString computeChallenge(const QString& verifier);
  // The consent address as it may be opened, or GoogleOAuthConsentException when it is not
  // the one this flow asked for.
  [[nodiscard]] static QUrl checkedAuthorizationUrl(const QString& authorizationUrl,
                                                    const QString& redirectUri,
                                                    const QString& state,
                                                    const QString& codeChallenge);

private:
  std::shared_ptr<KivoApiClient> m_api;
  Options m_options;
};

}  // namespace kivo
