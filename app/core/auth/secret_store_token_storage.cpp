/*
 * Keeps one session in m_credentials and mirrors it to a QtKeychain entry. A read goes through
 * ensureLoaded, which starts a single read job and lets later readers wait for its signal; a write
 * or clear changes memory first and then runs its own job. Each job passes through runJob, which
 * reports a result, an error or a time-out. fallBackToMemory is a one-way switch for a failing
 * store, after which no new job is started. Because an await can outlive the object, members are
 * touched afterwards only behind a LifetimeGuard.
 */
#include "core/auth/secret_store_token_storage.h"

#include "core/async/lifetime_guard.h"
#include "core/auth/auth_logging.h"

#include <QCoro/QCoroSignal>
#include <QDir>
#include <QFileInfo>
#include <QUrl>

#include <qt6keychain/keychain.h>
#include <nlohmann/json.hpp>

#include <atomic>

namespace kivo {

namespace {

struct JobAnswer {
  // False when the store gave no answer within the time-out.
  bool answered = false;
  QKeychain::Error error = QKeychain::NoError;
  QString errorString;
  QByteArray data;
};

// Starts `job` and waits for its answer, at most `timeout`. The job ends up deleting itself
// either way: a job still running inside QtKeychain (its backend holds a pointer to it) must
// not be deleted from under it, so one that never answered in time deletes itself whenever
// it finally does.
QCoro::Task<JobAnswer> runJob(QKeychain::Job* job, bool readsData,
                              std::chrono::milliseconds timeout) {
  // With auto-delete on, the job could be gone once it has finished; it must outlive the await so
  // that its error and data can still be read.
  job->setAutoDelete(false);
  job->start();
  const std::optional<QKeychain::Job*> finished =
      co_await qCoro(job, &QKeychain::Job::finished, timeout);
  if (!finished) {
    job->setAutoDelete(true);
    co_return JobAnswer{};
  }
  JobAnswer answer{true, job->error(), job->errorString(), {}};
  if (readsData && answer.error == QKeychain::NoError) {
    // The cast holds only because readsData is passed as true just for a ReadPasswordJob.
    answer.data = static_cast<QKeychain::ReadPasswordJob*>(job)->binaryData();
  }
  // Deferred, because this coroutine may be resumed from inside the job's own finished signal.
  job->deleteLater();
  co_return answer;
}

QByteArray encode(const AuthCredentials& credentials) {
  const nlohmann::ordered_json secret{
      {"access_token", credentials.accessToken.toStdString()},
      {"refresh_token", credentials.refreshToken.toStdString()},
      {"workspace_id", credentials.workspaceId.toStdString()},
  };
  return QByteArray::fromStdString(secret.dump());
}

// The stored session, or none for a secret that is not one of ours.
std::optional<AuthCredentials> decode(const QByteArray& data) {
  if (data.size() > SecretStoreTokenStorage::kMaxSecretBytes) return std::nullopt;
  const nlohmann::json secret = nlohmann::json::parse(data.constBegin(), data.constEnd(), nullptr,
                                                      /*allow_exceptions=*/false);
  // Malformed JSON yields a discarded value instead of an exception, and that is not an object
  // either.
  if (!secret.is_object()) return std::nullopt;
  const auto text = [&secret](const char* key) -> std::optional<QString> {
    const auto it = secret.find(key);
    if (it == secret.end() || !it->is_string()) return std::nullopt;
    return QString::fromStdString(it->get<std::string>());
  };
  const auto access = text("access_token");
  const auto refresh = text("refresh_token");
  // Both tokens must be present as strings, though they may be empty; a missing workspace_id just
  // becomes an empty string.
  if (!access || !refresh) return std::nullopt;
  return AuthCredentials{*access, *refresh, text("workspace_id").value_or(QString())};
}

// Prefers the store's own text; an error with code 3 and no text reads "error 3".
QString answerProblem(const JobAnswer& answer, std::chrono::milliseconds timeout) {
  if (!answer.answered) {
    return QStringLiteral("no answer within %1 ms").arg(timeout.count());
  }
  return answer.errorString.isEmpty() ? QStringLiteral("error %1").arg(int(answer.error))
                                      : answer.errorString;
}

// Shared by every instance in the process, so a second store that falls back adds no log line but
// still emits its signal.
std::atomic_bool g_warnedMemoryOnly{false};

}  // namespace

SecretStoreTokenStorage::SecretStoreTokenStorage(const QString& apiBaseUrl, const QString& dataDir,
                                                 std::chrono::milliseconds timeout, QObject* parent)
    : QObject(parent), m_key(entryKey(apiBaseUrl, dataDir)), m_timeout(timeout) {}

SecretStoreTokenStorage::~SecretStoreTokenStorage() = default;

// Normalises both parts so that different spellings find the same entry: a folder given as
// /tmp/a/../b becomes /tmp/b. A change to this format would leave sessions stored under the old
// key unfound.
QString SecretStoreTokenStorage::entryKey(const QString& apiBaseUrl, const QString& dataDir) {
  // The API client drops one trailing "/" too: both spellings name the same server.
  QString url = apiBaseUrl.trimmed();
  if (url.endsWith(QLatin1Char('/'))) url.chop(1);
  const QString server = QUrl(url).adjusted(QUrl::NormalizePathSegments).toString();
  const QString folder = QDir::cleanPath(QFileInfo(dataDir).absoluteFilePath());
  return QStringLiteral("session for %1 in %2").arg(server, folder);
}

bool SecretStoreTokenStorage::sessionBusConfigured() {
  const QByteArray address = qgetenv("DBUS_SESSION_BUS_ADDRESS").trimmed();
  return !address.isEmpty() && !address.startsWith("disabled:");
}

bool SecretStoreTokenStorage::isPersistent() const {
  // Before the first job this rests on the environment alone; a later fallback turns it false for
  // good.
  return !m_memoryOnly && sessionBusConfigured();
}

void SecretStoreTokenStorage::fallBackToMemory(const QString& reason) {
  if (m_memoryOnly) return;
  m_memoryOnly = true;
  if (!g_warnedMemoryOnly.exchange(true)) {
    qCWarning(lcAuth).noquote() << "No secret store answered (" + reason +
                                       "); the session is kept in memory only and will not "
                                       "survive a restart.";
  }
  emit persistenceLost(reason);
}

QCoro::Task<void> SecretStoreTokenStorage::ensureLoaded() {
  if (m_loaded) co_return;
  const LifetimeGuard guard(this);
  // A load is already running, so wait for its signal instead of starting a second job.
  if (m_loading) {
    co_await qCoro(this, &SecretStoreTokenStorage::loadSettled);
    co_return;
  }
  if (m_memoryOnly || !sessionBusConfigured()) {
    fallBackToMemory(QStringLiteral("no D-Bus session bus"));
    m_loaded = true;
    co_return;
  }
  m_loading = true;
  auto* job = new QKeychain::ReadPasswordJob(QString::fromLatin1(kServiceName));
  job->setKey(m_key);
  const JobAnswer answer = co_await runJob(job, /*readsData=*/true, m_timeout);
  if (guard.isGone()) co_return;
  m_loading = false;
  // A write or clear while the store was asked is newer than what the store held.
  if (!m_loaded) {
    if (answer.answered && answer.error == QKeychain::NoError) {
      m_credentials = decode(answer.data);
      if (!m_credentials) qCWarning(lcAuth) << "The stored session is unreadable; ignoring it.";
    } else if (answer.answered && answer.error == QKeychain::EntryNotFound) {
      // A missing entry is the normal state before pairing, not a failure, so the store stays in
      // use.
      m_credentials.reset();
    } else {
      fallBackToMemory(answerProblem(answer, m_timeout));
    }
    // Set after a failed load too, so the store is not asked again.
    m_loaded = true;
  }
  // Emitted last, so that resumed readers find m_loaded and m_credentials already settled.
  emit loadSettled();
}

QCoro::Task<std::optional<AuthCredentials>> SecretStoreTokenStorage::read() {
  const LifetimeGuard guard(this);
  co_await ensureLoaded();
  if (guard.isGone()) co_return std::nullopt;
  // A prvalue copy: QCoro's return_value moves from a non-const lvalue it is given.
  co_return std::optional<AuthCredentials>(m_credentials);
}

QCoro::Task<void> SecretStoreTokenStorage::write(AuthCredentials credentials) {
  const LifetimeGuard guard(this);
  // Copied rather than moved, because encode still needs the argument below. Storing it before the
  // await lets concurrent readers see the new session at once.
  m_credentials = credentials;
  // Keeps a load still in flight from replacing this session with the older stored one.
  m_loaded = true;
  if (m_memoryOnly) co_return;
  if (!sessionBusConfigured()) {
    fallBackToMemory(QStringLiteral("no D-Bus session bus"));
    co_return;
  }
  auto* job = new QKeychain::WritePasswordJob(QString::fromLatin1(kServiceName));
  job->setKey(m_key);
  job->setBinaryData(encode(credentials));
  const JobAnswer answer = co_await runJob(job, /*readsData=*/false, m_timeout);
  if (guard.isGone()) co_return;
  if (!answer.answered || answer.error != QKeychain::NoError) {
    fallBackToMemory(answerProblem(answer, m_timeout));
  }
}

QCoro::Task<void> SecretStoreTokenStorage::clear() {
  const LifetimeGuard guard(this);
  m_credentials.reset();
  // Without this, a load still in flight could bring the cleared session back.
  m_loaded = true;
  if (m_memoryOnly) co_return;
  if (!sessionBusConfigured()) {
    fallBackToMemory(QStringLiteral("no D-Bus session bus"));
    co_return;
  }
  auto* job = new QKeychain::DeletePasswordJob(QString::fromLatin1(kServiceName));
  job->setKey(m_key);
  const JobAnswer answer = co_await runJob(job, /*readsData=*/false, m_timeout);
  if (guard.isGone()) co_return;
  // Finding no entry counts as success, since nothing was left to remove.
  const bool gone = answer.answered && (answer.error == QKeychain::NoError ||
                                        answer.error == QKeychain::EntryNotFound);
  if (!gone) {
    qCWarning(lcAuth) << "The stored session could not be removed from the secret store.";
    fallBackToMemory(answerProblem(answer, m_timeout));
  }
}

}  // namespace kivo
