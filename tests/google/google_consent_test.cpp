#include "features/settings/google_oauth_consent_service.h"
#include "features/settings/loopback_callback_listener.h"
#include "features/settings/loopback_google_oauth_consent_service.h"
#include "network_test_support.h"

#include <QCoro/QCoroNetworkReply>
#include <QCryptographicHash>
#include <QNetworkReply>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrlQuery>

using namespace kivo;
using kivo::test::ApiFixture;
using kivo::test::failureAs;
using kivo::test::failureOf;
using kivo::test::Json;
using kivo::test::ScriptedResponse;

namespace {

constexpr quint32 kSeed = 20351;

struct FlowSecrets {
  QString verifier;
  QString challenge;
  QString state;
};

// What the service draws from a generator seeded like the one it is given.
FlowSecrets secretsOf(quint32 seed) {
  QRandomGenerator random(seed);
  FlowSecrets s;
  s.verifier = LoopbackGoogleOAuthConsentService::_randomBase64Url(random, 32);
  s.challenge = LoopbackGoogleOAuthConsentService::computeChallenge(s.verifier);
  s.state = LoopbackGoogleOAuthConsentService::_randomBase64Url(random, 16);
  return s;
}

quint16 freePort() {
  QTcpServer probe;
  probe.listen(QHostAddress::LocalHost, 0);
  return probe.serverPort();
}

QString redirectFor(quint16 port) {
  return QStringLiteral("http://127.0.0.1:%1/oauth2callback").arg(port);
}

QString consentUrl(const QString& redirect, const QString& state, const QString& challenge,
                   const QString& base = QStringLiteral("https://accounts.example.test/consent")) {
  QUrl url(base);
  QUrlQuery query;
  query.addQueryItem("redirect_uri", QString::fromLatin1(QUrl::toPercentEncoding(redirect)));
  query.addQueryItem("state", state);
  query.addQueryItem("code_challenge", challenge);
  query.addQueryItem("code_challenge_method", "S256");
  url.setQuery(query);
  return url.toString(QUrl::FullyEncoded);
}

struct Visit {
  int status = 0;
  QByteArray body;
};

// The browser: fetches each address in order, one after the other.
QCoro::Task<QList<Visit>> browse(QNetworkAccessManager* http, QList<QUrl> urls) {
  QList<Visit> visits;
  for (const QUrl& url : urls) {
    std::unique_ptr<QNetworkReply> reply(co_await http->get(QNetworkRequest(url)));
    visits.append(
        {reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->readAll()});
  }
  co_return visits;
}

}  // namespace

class GoogleConsentTest final : public QObject {
  Q_OBJECT

  struct Flow {
    ApiFixture api;
    quint16 port = freePort();
    FlowSecrets secrets = secretsOf(kSeed);
    QRandomGenerator random{kSeed};
    QList<QUrl> opened;
    std::unique_ptr<LoopbackGoogleOAuthConsentService> service;

    explicit Flow(std::function<QCoro::Task<void>(QUrl)> opener = {},
                  std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
      api.signIn();
      LoopbackGoogleOAuthConsentService::Options options;
      options.random = &random;
      options.listenPort = port;
      options.consentTimeout = timeout;
      options.urlOpener = [this, opener](QUrl url) -> QCoro::Task<void> {
        opened.append(url);
        if (opener) co_await opener(url);
      };
      service = std::make_unique<LoopbackGoogleOAuthConsentService>(
          std::shared_ptr<KivoApiClient>(api.client.get(), [](KivoApiClient*) {}), options);
    }

    void scriptStart(const QString& authorizationUrl, Json scopes = Json::array()) {
      api.server.enqueue(
          "POST", "/v1/integrations/google/oauth-start",
          ScriptedResponse::json(200, {{"authorization_url", authorizationUrl.toStdString()},
                                       {"redirect_uri", ""},
                                       {"state", ""},
                                       {"scopes", scopes}}));
    }
    void scriptGoodStart(Json scopes = Json::array()) {
      scriptStart(consentUrl(redirectFor(port), secrets.state, secrets.challenge), scopes);
    }
    [[nodiscard]] bool listenerClosed() const {
      QTcpSocket probe;
      probe.connectToHost(QHostAddress::LocalHost, port);
      return !probe.waitForConnected(1000);
    }
  };

private slots:
  void secretsHaveTheirShapes() {
    const FlowSecrets s = secretsOf(7);
    static const QRegularExpression kUrlSafe("^[A-Za-z0-9_-]+$");
    QCOMPARE(s.verifier.size(), 43);
    QCOMPARE(s.state.size(), 22);
    QVERIFY(kUrlSafe.match(s.verifier).hasMatch() && kUrlSafe.match(s.state).hasMatch());
    const QByteArray digest =
        QCryptographicHash::hash(s.verifier.toUtf8(), QCryptographicHash::Sha256);
    QCOMPARE(s.challenge, QString::fromLatin1(digest.toBase64(QByteArray::Base64UrlEncoding |
                                                              QByteArray::OmitTrailingEquals)));
    QVERIFY(LoopbackCallbackListener::constantTimeEquals("abc", "abc"));
    QVERIFY(!LoopbackCallbackListener::constantTimeEquals("abc", "abcd"));
    QVERIFY(!LoopbackCallbackListener::constantTimeEquals("abc", "abd"));
    QVERIFY(!LoopbackCallbackListener::constantTimeEquals("", "a"));
  }

  // Callbacks in arrival order ("S" stands for the flow's state), the pages they get, and how
  // the flow ends: with a code, or with the consent failure's message.
  void callbacksDecideTheFlow_data() {
    QTest::addColumn<QStringList>("callbacks");
    QTest::addColumn<QStringList>("pages");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("failure");
    const QString ok = "Google berhasil terhubung. Silakan kembali ke aplikasi Kivo AI.";
    const QString ignored = "Balasan tidak dikenali dan diabaikan.";
    QTest::newRow("site icon and a stranger do not end the wait")
        << QStringList{"/favicon.ico", "/oauth2callback?state=someone-else&code=stolen",
                       "/oauth2callback?state=S&code=the-code"}
        << QStringList{"404", ignored, ok} << "the-code"
        << "";
    QTest::newRow("an error with a wrong state is ignored too")
        << QStringList{"/oauth2callback?error=access_denied&state=wrong",
                       "/oauth2callback?code=c2&state=S"}
        << QStringList{ignored, ok} << "c2"
        << "";
    QTest::newRow("denied") << QStringList{"/oauth2callback?error=access_denied&state=S"}
                            << QStringList{"Proses menghubungkan Google dibatalkan."} << ""
                            << "Google menolak atau membatalkan consent (access_denied).";
    QTest::newRow("an error that is no token")
        << QStringList{"/oauth2callback?error=%3Cb%3Ebad%3C%2Fb%3E&state=S"}
        << QStringList{"Proses menghubungkan Google dibatalkan."} << ""
        << "Google menolak atau membatalkan consent (unknown).";
    QTest::newRow("no code") << QStringList{"/oauth2callback?state=S&code="}
                             << QStringList{"Balasan Google tidak memuat kode otorisasi."} << ""
                             << "Balasan Google tidak menyertakan authorization code.";
  }
  void callbacksDecideTheFlow() {
    QFETCH(QStringList, callbacks);
    QFETCH(QStringList, pages);
    QFETCH(QString, code);
    QFETCH(QString, failure);
    QNetworkAccessManager browser;
    std::optional<QCoro::Task<QList<Visit>>> visiting;
    QList<Visit> visits;
    Flow* flowPtr = nullptr;
    Flow flow([&](QUrl) -> QCoro::Task<void> {
      QList<QUrl> urls;
      for (QString c : callbacks) {
        urls << QUrl(QStringLiteral("http://127.0.0.1:%1").arg(flowPtr->port) +
                     c.replace("state=S", "state=" + flowPtr->secrets.state));
      }
      // The browser comes back later, as a real one does.
      visiting.emplace(browse(&browser, urls));
      co_return;
    });
    flowPtr = &flow;
    flow.scriptGoodStart(Json::array({"scope-a"}));
    GoogleOAuthConsentResult result;
    std::exception_ptr error;
    try {
      result = kivo::test::waitFor(flow.service->requestConsent("ws_a"));
    } catch (...) {
      error = std::current_exception();
    }
    QVERIFY(visiting);
    visits = kivo::test::waitFor(std::move(*visiting));
    QCOMPARE(visits.size(), pages.size());
    for (int i = 0; i < pages.size(); ++i) {
      if (pages[i] == "404") {
        QCOMPARE(visits[i].status, 404);
      } else {
        QCOMPARE(visits[i].status, 200);
        QVERIFY2(visits[i].body.contains(pages[i].toUtf8()), visits[i].body.constData());
        QVERIFY(!visits[i].body.contains("stolen") && !visits[i].body.contains("<b>"));
      }
    }
    if (code.isEmpty()) {
      const auto consent = failureAs<GoogleOAuthConsentException>(error);
      QVERIFY(consent);
      QCOMPARE(consent->message(), failure);
    } else {
      QVERIFY(!error);
      QCOMPARE(result.authorizationCode, code);
      QCOMPARE(result.codeVerifier, flow.secrets.verifier);
      QCOMPARE(result.redirectUri, redirectFor(flow.port));
      QCOMPARE(result.scopes, QStringList{"scope-a"});
    }
    QVERIFY(flow.listenerClosed());
    const Json sent =
        flow.api.server.requestsTo("POST", "/v1/integrations/google/oauth-start").first().json();
    QCOMPARE(QString::fromStdString(sent.at("code_challenge").get<std::string>()),
             flow.secrets.challenge);
    QCOMPARE(QString::fromStdString(sent.at("redirect_uri").get<std::string>()),
             redirectFor(flow.port));
  }

  // A consent address the server changed is never opened.
  void consentAddressMustBeOurs_data() {
    QTest::addColumn<QString>("which");
    QTest::newRow("plain http elsewhere") << "http";
    QTest::newRow("another state") << "state";
    QTest::newRow("another redirect") << "redirect";
    QTest::newRow("another challenge") << "challenge";
    QTest::newRow("no redirect") << "noredirect";
  }
  void consentAddressMustBeOurs() {
    QFETCH(QString, which);
    Flow flow;
    const FlowSecrets& s = flow.secrets;
    const QString redirect = redirectFor(flow.port);
    QString url;
    if (which == "http")
      url = consentUrl(redirect, s.state, s.challenge, "http://accounts.example.test/c");
    if (which == "state") url = consentUrl(redirect, s.state + "x", s.challenge);
    if (which == "redirect") url = consentUrl(redirectFor(flow.port + 1), s.state, s.challenge);
    if (which == "challenge") url = consentUrl(redirect, s.state, s.verifier);
    if (which == "noredirect") url = "https://accounts.example.test/c?state=" + s.state;
    flow.scriptStart(url);
    const auto failure =
        failureAs<GoogleOAuthConsentException>(failureOf(flow.service->requestConsent("ws_a")));
    QVERIFY(failure);
    QVERIFY(flow.opened.isEmpty());
    QVERIFY(flow.listenerClosed());
  }

  void theLocalDevServerMayUseHttp() {
    const QUrl url = LoopbackGoogleOAuthConsentService::checkedAuthorizationUrl(
        consentUrl("r", "s", "c", "http://127.0.0.1:9/oauth/consent"), "r", "s", "c");
    QCOMPARE(url.host(), QString("127.0.0.1"));
  }

  void failuresCloseTheListener_data() {
    QTest::addColumn<QString>("kind");
    QTest::newRow("time-out") << "timeout";
    QTest::newRow("browser cannot open") << "browser";
    QTest::newRow("oauth-start refused") << "start";
    QTest::newRow("cancelled") << "cancel";
  }
  void failuresCloseTheListener() {
    QFETCH(QString, kind);
    std::shared_ptr<GoogleOAuthConsentControl> control =
        std::make_shared<GoogleOAuthConsentControl>();
    QUrl shown;
    control->onConsentUrl = [&shown](const QUrl& url) { shown = url; };
    Flow flow(
        [&](QUrl) -> QCoro::Task<void> {
          if (kind == "browser") {
            throw GoogleOAuthConsentException(
                "Tidak dapat membuka browser untuk halaman consent Google.");
          }
          if (kind == "cancel") QTimer::singleShot(50, [control] { control->cancel(); });
          co_return;
        },
        std::chrono::milliseconds(300));
    if (kind == "start") {
      flow.api.server.enqueue("POST", "/v1/integrations/google/oauth-start",
                              ScriptedResponse::apiError(500, "UNKNOWN", "Kesalahan server."));
    } else {
      flow.scriptGoodStart();
    }
    const std::exception_ptr error = failureOf(flow.service->requestConsent("ws_a", control));
    QVERIFY(flow.listenerClosed());
    if (kind == "start") {
      QVERIFY(failureAs<KivoApiException>(error));
      QVERIFY(flow.opened.isEmpty());
      return;
    }
    QCOMPARE(shown, flow.opened.value(0));
    const auto consent = failureAs<GoogleOAuthConsentException>(error);
    QVERIFY(consent);
    if (kind == "timeout")
      QCOMPARE(consent->message(),
               QString("Waktu tunggu consent Google habis. Coba hubungkan ulang."));
    if (kind == "browser")
      QCOMPARE(consent->message(),
               QString("Tidak dapat membuka browser untuk halaman consent Google."));
    QCOMPARE(consent->isCancelledByUser(), kind == "cancel");
  }

  void portInUse() {
    QTcpServer holder;
    QVERIFY(holder.listen(QHostAddress::LocalHost, 0));
    LoopbackCallbackListener listener("s");
    try {
      listener.listen(holder.serverPort());
      QFAIL("listened on a port in use");
    } catch (const GoogleOAuthConsentException& e) {
      QVERIFY(
          e.message().startsWith("Tidak dapat membuka port lokal untuk menerima balasan Google: "));
      QVERIFY(e.message().size() > 62);
    }
  }
};

KIVO_TEST_MAIN_CORE(GoogleConsentTest)
#include "google_consent_test.moc"
