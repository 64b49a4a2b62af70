#include "features/settings/loopback_google_oauth_consent_service.h"

#include "core/network/api_base_url.h"
#include "core/network/kivo_api_client.h"
#include "features/settings/google_logging.h"
#include "features/settings/loopback_callback_listener.h"

#include <QCoro/QCoroSignal>
#include <QCryptographicHash>
#include <QPointer>
#include <QRandomGenerator>
#include <QUrlQuery>

namespace kivo {

namespace {

[[noreturn]] void refuseConsentUrl() {
  throw GoogleOAuthConsentException(QStringLiteral(
      "Alamat consent dari server tidak sesuai dengan permintaan aplikasi; proses dibatalkan."));
}

bool isThisComputer(const QString& host) {
  return host == QLatin1String("127.0.0.1") || host == QLatin1String("localhost") ||
         host == QLatin1String("::1");
}

}  // namespace

LoopbackGoogleOAuthConsentService::LoopbackGoogleOAuthConsentService(
    std::shared_ptr<KivoApiClient> api, Options options)
    : m_api(std::move(api)), m_options(std::move(options)) {
  if (!m_options.urlOpener) {
    // Without an opener there is no browser to hand the address to.
    m_options.urlOpener = [](QUrl) -> QCoro::Task<void> {
      throw GoogleOAuthConsentException(
          QStringLiteral("Tidak dapat membuka browser untuk halaman consent Google."));
      co_return;
    };
  }
  if (!m_options.random) m_options.random = QRandomGenerator::system();
}

QString LoopbackGoogleOAuthConsentService::_randomBase64Url(QRandomGenerator& random, int n) {
  QByteArray bytes(n, Qt::Uninitialized);
  for (int i = 0; i < n; ++i) bytes[i] = static_cast<char>(random.bounded(256));
  return QString::fromLatin1(
      bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

QString LoopbackGoogleOAuthConsentService::computeChallenge(const QString& verifier) {
  const QByteArray digest = QCryptographicHash::hash(verifier.toUtf8(), QCryptographicHash::Sha256);
  return QString::fromLatin1(
      digest.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

QUrl LoopbackGoogleOAuthConsentService::checkedAuthorizationUrl(const QString& authorizationUrl,
                                                                const QString& redirectUri,
                                                                const QString& state,
                                                                const QString& codeChallenge) {
  const QUrl url(authorizationUrl, QUrl::StrictMode);
  if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty()) refuseConsentUrl();
  const bool https = url.scheme() == QLatin1String("https");
  const bool localDevelopment = url.scheme() == QLatin1String("http") &&
                                apiBaseUrlOverrideEnabled() && isThisComputer(url.host());
  if (!https && !localDevelopment) refuseConsentUrl();
  const QUrlQuery query(url);
  const auto value = [&query](const char* key) {
    return query.queryItemValue(QString::fromLatin1(key), QUrl::FullyDecoded);
  };
  if (value("redirect_uri") != redirectUri) refuseConsentUrl();
  if (!LoopbackCallbackListener::constantTimeEquals(value("state"), state)) refuseConsentUrl();
  if (query.hasQueryItem(QStringLiteral("code_challenge")) &&
      (value("code_challenge") != codeChallenge ||
       value("code_challenge_method") != QLatin1String("S256"))) {
    refuseConsentUrl();
  }
  return url;
}

QCoro::Task<GoogleOAuthConsentResult> LoopbackGoogleOAuthConsentService::requestConsent(
    QString workspaceId, std::shared_ptr<GoogleOAuthConsentControl> control) {
  // Everything the flow needs is copied here: the service may be torn down while it waits.
  const std::shared_ptr<KivoApiClient> api = m_api;
  const GoogleConsentUrlOpener opener = m_options.urlOpener;
  const std::chrono::milliseconds timeout = m_options.consentTimeout;

  const QString verifier = _randomBase64Url(*m_options.random, 32);
  const QString challenge = computeChallenge(verifier);
  const QString state = _randomBase64Url(*m_options.random, 16);

  const auto listener = std::make_unique<LoopbackCallbackListener>(state);
  listener->listen(m_options.listenPort);
  const QString redirectUri =
      QStringLiteral("http://127.0.0.1:%1/oauth2callback").arg(listener->port());
  if (control) {
    if (control->isCancelled()) listener->cancel();
    control->setCanceller([guarded = QPointer<LoopbackCallbackListener>(listener.get())] {
      if (guarded) guarded->cancel();
    });
  }
  const auto finish = [&] {
    if (control) control->setCanceller(nullptr);
    listener->closeNow();
  };
  try {
    const StartGoogleOAuthDto start =
        co_await api->startGoogleOAuth(challenge, redirectUri, state, workspaceId);
    if (listener->failure()) std::rethrow_exception(listener->failure());
    const QUrl consentUrl =
        checkedAuthorizationUrl(start.authorizationUrl, redirectUri, state, challenge);
    listener->startWaiting(timeout);
    if (control && control->onConsentUrl) control->onConsentUrl(consentUrl);
    qCInfo(lcGoogle) << "Waiting for the Google consent on 127.0.0.1 port" << listener->port();
    co_await opener(consentUrl);
    if (!listener->isDecided()) {
      co_await qCoro(listener.get(), &LoopbackCallbackListener::decided);
    }
    if (listener->failure()) std::rethrow_exception(listener->failure());
    GoogleOAuthConsentResult result{listener->code(), redirectUri, verifier, start.scopes};
    finish();
    co_return result;
  } catch (...) {
    finish();
    throw;
  }
}

}  // namespace kivo
