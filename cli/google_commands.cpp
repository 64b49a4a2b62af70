#include "cli_command.h"

#include "core/async/wait_for.h"
#include "core/errors/kivo_error.h"
#include "core/network/network_providers.h"
#include "core/providers/service_registry.h"
#include "features/settings/google_oauth_consent_service.h"
#include "features/settings/google_workspace_notifier.h"
#include "features/settings/loopback_google_oauth_consent_service.h"
#include "sync_road.h"

#include <QCoro/QCoroProcess>
#include <QProcess>

#include <nlohmann/json.hpp>

#include <cstdio>

namespace kivo::cli {

namespace {

// Hands the consent address to a program (its last argument), as a desktop hands it to the
// browser. The program keeps running while the consent waits; it is waited for at the end.
class ProgramUrlOpener final {
public:
  explicit ProgramUrlOpener(QString program) : m_program(std::move(program)) {}
  ~ProgramUrlOpener() {
    if (m_process.state() != QProcess::NotRunning && !m_process.waitForFinished(30000)) {
      m_process.kill();
      m_process.waitForFinished(5000);
    }
  }

  QCoro::Task<void> open(QUrl url) {
    QStringList parts = QProcess::splitCommand(m_program);
    const QString program = parts.isEmpty() ? QString() : parts.takeFirst();
    parts << url.toString(QUrl::FullyEncoded);
    m_process.setProcessChannelMode(QProcess::ForwardedChannels);
    m_process.start(program, parts);
    if (!co_await qCoro(m_process).waitForStarted()) {
      throw GoogleOAuthConsentException(
          QStringLiteral("Tidak dapat membuka browser untuk halaman consent Google."));
    }
  }

private:
  QString m_program;
  QProcess m_process;
};

nlohmann::ordered_json describeState(const GoogleWorkspaceState& state) {
  nlohmann::ordered_json json;
  json["workspace_id"] = state.status.workspaceId.toStdString();
  json["connected"] = state.status.connected;
  json["google_email"] = state.status.googleEmail
                             ? nlohmann::ordered_json(state.status.googleEmail->toStdString())
                             : nlohmann::ordered_json(nullptr);
  json["scopes"] = nlohmann::ordered_json::array();
  for (const QString& scope : state.status.scopes) json["scopes"].push_back(scope.toStdString());
  json["effective_gdrive_folder_id"] = state.status.effectiveGdriveFolderId.toStdString();
  json["error_message"] = state.errorMessage
                              ? nlohmann::ordered_json(state.errorMessage->toStdString())
                              : nlohmann::ordered_json(nullptr);
  return json;
}

int googleConnectCommand(const QStringList& argv) {
  const CommandArgs args(
      argv,
      {QStringLiteral("workspace"), QStringLiteral("open-with"), QStringLiteral("timeout-sec")},
      {QStringLiteral("pair")});
  const QString workspaceId = args.requiredOption(QStringLiteral("workspace"));
  std::chrono::seconds timeout = LoopbackGoogleOAuthConsentService::kDefaultConsentTimeout;
  if (const auto text = args.option(QStringLiteral("timeout-sec"))) {
    bool ok = false;
    const int seconds = text->toInt(&ok);
    if (!ok || seconds < 1 || seconds > 3600) {
      throw ArgumentError(QStringLiteral("timeout-sec"), QStringLiteral("must be 1..3600"));
    }
    timeout = std::chrono::seconds(seconds);
  }

  auto registry = std::make_shared<ServiceRegistry>();
  struct Disposer {
    std::shared_ptr<ServiceRegistry> registry;
    ~Disposer() { registry->dispose(); }
  } disposer{registry};
  if (args.flag(QStringLiteral("pair"))) kivo::waitFor(pairWithPhone(registry));

  auto opener = std::make_shared<ProgramUrlOpener>(
      args.option(QStringLiteral("open-with")).value_or(QStringLiteral("xdg-open")));
  LoopbackGoogleOAuthConsentService::Options options;
  options.consentTimeout = timeout;
  options.urlOpener = [opener](QUrl url) -> QCoro::Task<void> {
    // Shown, not logged: without a browser on this machine the user opens it elsewhere.
    std::fprintf(stderr, "Opening the Google consent page; if no browser opens, visit:\n%s\n",
                 url.toString(QUrl::FullyEncoded).toUtf8().constData());
    std::fflush(stderr);
    co_await opener->open(url);
  };
  const std::shared_ptr<KivoApiClient> api = registry->read(kivoApiClientProvider);
  auto consent = std::make_shared<LoopbackGoogleOAuthConsentService>(api, options);
  GoogleWorkspaceNotifier notifier(workspaceId, api, consent);
  kivo::waitFor(notifier.connect(), timeout + std::chrono::seconds(60));
  // The first refresh the notifier started may still run; its answer never replaces this one.
  kivo::waitFor(notifier.refresh());
  printJson(describeState(notifier.state()).dump());
  return notifier.state().status.connected ? 0 : 1;
}

}  // namespace

std::vector<CliCommand> googleCommands() {
  return {
      {QStringLiteral("google"),
       QStringLiteral("google connect --workspace W [--open-with PROGRAM] [--timeout-sec N] "
                      "[--pair]"),
       QStringLiteral("Connect the workspace to a Google account: the consent page opens in the "
                      "browser (xdg-open, or PROGRAM given the address as its last argument) and "
                      "answers to a one-shot listener on 127.0.0.1. Prints the connection; exits "
                      "1 when it is not connected. --pair first pairs this device with a phone."),
       [](const QStringList& argv) {
         if (argv.isEmpty() || argv.first() != QLatin1String("connect")) {
           throw ArgumentError(QStringLiteral("google"),
                               QStringLiteral("expected: google connect"));
         }
         return googleConnectCommand(argv.mid(1));
       }},
  };
}

}  // namespace kivo::cli
