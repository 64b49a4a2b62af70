#include "features/settings/google_workspace_notifier.h"

#include "core/async/lifetime_guard.h"
#include "core/async/spawn.h"
#include "core/errors/failure_ux.h"
#include "core/errors/kivo_api_exception.h"
#include "core/network/kivo_api_client.h"
#include "features/settings/google_logging.h"
#include "features/settings/google_oauth_consent_service.h"
#include "features/settings/google_workspace_profile.h"

#include <QCoro/QCoroSignal>
#include <QTimer>

namespace kivo {

namespace {

const QString kNotConnectedForExport =
    QStringLiteral("Hubungkan akun Google Workspace sebelum mengekspor ke Docs.");

bool isServerCode(const std::exception_ptr& failure, ErrorCode code) {
  try {
    std::rethrow_exception(failure);
  } catch (const KivoApiException& e) {
    return e.code() == code;
  } catch (...) {
  }
  return false;
}

std::optional<int> serverStatus(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const KivoApiException& e) {
    return e.status();
  } catch (...) {
  }
  return std::nullopt;
}

enum class CalendarFailure { keepEvents, clearEvents };

// The connected account's events, or why they could not be read. "Not connected" is no error:
// there is simply nothing to show. Events stay unset (unchanged) on a failure with keepEvents.
struct CalendarRead {
  std::optional<QList<CalendarEventItemDto>> events;
  std::optional<QString> error;
};

QCoro::Task<CalendarRead> readCalendar(std::shared_ptr<KivoApiClient> api, QString workspaceId,
                                       CalendarFailure onFailure) {
  CalendarRead read;
  try {
    read.events = (co_await api->listCalendarEvents(workspaceId)).events;
  } catch (...) {
    const std::exception_ptr failure = std::current_exception();
    if (isServerCode(failure, ErrorCode::errGwsNotConnected)) {
      read.events = QList<CalendarEventItemDto>{};
    } else {
      qCInfo(lcGoogle) << "Calendar not loaded for" << workspaceId;
      read.error = GoogleWorkspaceNotifier::describe(failure);
      if (onFailure == CalendarFailure::clearEvents) read.events = QList<CalendarEventItemDto>{};
    }
  }
  co_return read;
}

}  // namespace

GoogleWorkspaceNotifier::GoogleWorkspaceNotifier(QString workspaceId,
                                                 std::shared_ptr<KivoApiClient> api,
                                                 std::shared_ptr<GoogleOAuthConsentService> consent,
                                                 QObject* parent)
    : QObject(parent),
      m_workspaceId(std::move(workspaceId)),
      m_api(std::move(api)),
      m_consent(std::move(consent)) {
  const GoogleWorkspaceProfile profile = GoogleWorkspaceProfile::forWorkspace(m_workspaceId);
  m_state.status = disconnectedStatus();
  m_state.targetAccountEmail = profile.accountEmail;
  QTimer::singleShot(0, this, [this] { spawn(refresh(), this); });
}

GoogleWorkspaceNotifier::~GoogleWorkspaceNotifier() {
  if (m_consentControl) m_consentControl->cancel();
}

QString GoogleWorkspaceNotifier::describe(const std::exception_ptr& failure) {
  return describeFailure(failure).message;
}

GoogleWorkspaceStatusDto GoogleWorkspaceNotifier::disconnectedStatus() const {
  GoogleWorkspaceStatusDto status;
  status.workspaceId = m_workspaceId;
  status.effectiveGdriveFolderId =
      GoogleWorkspaceProfile::forWorkspace(m_workspaceId).driveFolderId;
  return status;
}

void GoogleWorkspaceNotifier::apply(const GoogleWorkspaceState::Changes& changes) {
  GoogleWorkspaceState next = m_state.copyWith(changes);
  if (next == m_state) return;
  m_state = std::move(next);
  emit changed();
}

void GoogleWorkspaceNotifier::beginLoading() {
  ++m_loadingOperations;
  apply({.isLoading = true, .clearError = true});
}

void GoogleWorkspaceNotifier::endLoading(GoogleWorkspaceState::Changes changes) {
  --m_loadingOperations;
  changes.isLoading = m_loadingOperations > 0;
  apply(changes);
}

bool GoogleWorkspaceNotifier::takeStatus(quint64 ticket) {
  if (ticket < m_appliedStatus) return false;
  m_appliedStatus = ticket;
  return true;
}

QCoro::Task<void> GoogleWorkspaceNotifier::refresh() {
  const LifetimeGuard guard(this);
  const std::shared_ptr<KivoApiClient> api = m_api;
  const QString workspaceId = m_workspaceId;
  beginLoading();
  ++m_refreshesRunning;
  const quint64 ticket = ++m_statusRequests;
  GoogleWorkspaceState::Changes changes;
  try {
    const GoogleWorkspaceStatusDto status = co_await api->getGoogleWorkspaceStatus(workspaceId);
    if (guard.isGone()) co_return;
    m_statusSeen = true;
    if (!status.connected) {
      if (takeStatus(ticket)) {
        changes.status = status;
        changes.events = QList<CalendarEventItemDto>{};
      }
    } else {
      // A calendar that fails to load keeps the events already shown.
      const CalendarRead calendar =
          co_await readCalendar(api, workspaceId, CalendarFailure::keepEvents);
      if (guard.isGone()) co_return;
      if (takeStatus(ticket)) {
        changes.status = status;
        changes.events = calendar.events;
        changes.errorMessage = calendar.error;
      }
    }
  } catch (...) {
    const std::exception_ptr failure = std::current_exception();
    if (guard.isGone()) co_return;
    if (takeStatus(ticket)) {
      if (isServerCode(failure, ErrorCode::errGwsNotConnected)) {
        changes.status = disconnectedStatus();
        changes.events = QList<CalendarEventItemDto>{};
        changes.errorMessage = describe(failure);
      } else if (serverStatus(failure) != 404) {
        // A server without the Google endpoints (404) has nothing connected; anything else
        // the user should know about.
        qCInfo(lcGoogle) << "Google status not loaded for" << workspaceId;
        changes.errorMessage = describe(failure);
      }
    }
  }
  --m_refreshesRunning;
  endLoading(changes);
  emit refreshFinished();
}

QCoro::Task<void> GoogleWorkspaceNotifier::connect() {
  const LifetimeGuard guard(this);
  if (!m_consent) {
    apply({.errorMessage = QStringLiteral("Alur consent Google belum tersedia pada platform ini. "
                                          "Hubungkan dari aplikasi desktop atau ponsel.")});
    co_return;
  }
  if (m_consentControl) co_return;  // one consent at a time per workspace
  const std::shared_ptr<KivoApiClient> api = m_api;
  const std::shared_ptr<GoogleOAuthConsentService> consent = m_consent;
  const QString workspaceId = m_workspaceId;
  const auto control = std::make_shared<GoogleOAuthConsentControl>();
  control->onConsentUrl = [this,
                           guarded = QPointer<GoogleWorkspaceNotifier>(this)](const QUrl& url) {
    if (guarded) apply({.consentUrl = std::optional<QString>(url.toString(QUrl::FullyEncoded))});
  };
  m_consentControl = control;
  beginLoading();

  GoogleOAuthConsentResult grant;
  try {
    grant = co_await consent->requestConsent(workspaceId, control);
  } catch (...) {
    const std::exception_ptr failure = std::current_exception();
    if (guard.isGone()) co_return;
    m_consentControl.reset();
    GoogleWorkspaceState::Changes changes{.consentUrl = std::optional<QString>()};
    try {
      std::rethrow_exception(failure);
    } catch (const GoogleOAuthConsentException& e) {
      if (!e.isCancelledByUser()) changes.errorMessage = e.message();
    } catch (...) {
      changes.errorMessage =
          QStringLiteral("Gagal menjalankan consent Google: ") + describe(failure);
    }
    endLoading(changes);
    co_return;
  }
  if (guard.isGone()) co_return;
  m_consentControl.reset();
  apply({.consentUrl = std::optional<QString>()});

  const quint64 ticket = ++m_statusRequests;
  GoogleWorkspaceState::Changes changes;
  try {
    const GoogleWorkspaceStatusDto status = co_await api->connectGoogleWorkspace(
        grant.authorizationCode, grant.codeVerifier, grant.redirectUri, grant.scopes, workspaceId);
    if (guard.isGone()) co_return;
    m_statusSeen = true;
    // A new connection shows no events of the old one, even when its calendar fails.
    const CalendarRead calendar =
        co_await readCalendar(api, workspaceId, CalendarFailure::clearEvents);
    if (guard.isGone()) co_return;
    if (takeStatus(ticket)) {
      changes.status = status;
      changes.events = calendar.events;
      changes.errorMessage = calendar.error;
    }
  } catch (...) {
    const std::exception_ptr failure = std::current_exception();
    if (guard.isGone()) co_return;
    changes.errorMessage =
        serverStatus(failure) ? describe(failure)
                              : QStringLiteral("Gagal menukarkan kode consent Google di server: ") +
                                    describe(failure);
  }
  endLoading(changes);
}

void GoogleWorkspaceNotifier::cancelConnect() {
  if (m_consentControl) m_consentControl->cancel();
}

QCoro::Task<void> GoogleWorkspaceNotifier::disconnect() {
  const LifetimeGuard guard(this);
  const std::shared_ptr<KivoApiClient> api = m_api;
  const QString workspaceId = m_workspaceId;
  beginLoading();
  const quint64 ticket = ++m_statusRequests;
  GoogleWorkspaceState::Changes changes;
  try {
    const GoogleWorkspaceStatusDto status = co_await api->disconnectGoogleWorkspace(workspaceId);
    if (guard.isGone()) co_return;
    if (takeStatus(ticket)) {
      changes.status = status;
      changes.events = QList<CalendarEventItemDto>{};
      changes.clearLastExport = true;
    }
  } catch (...) {
    const std::exception_ptr failure = std::current_exception();
    if (guard.isGone()) co_return;
    // The server may still hold the grant: the card keeps what it knows and says why.
    changes.errorMessage = describe(failure);
  }
  endLoading(changes);
}

QCoro::Task<void> GoogleWorkspaceNotifier::toggleConnection() {
  if (m_state.status.connected) {
    co_await disconnect();
  } else {
    co_await connect();
  }
}

QCoro::Task<ExportGoogleDocResultDto> GoogleWorkspaceNotifier::exportNoteToGoogleDocs(
    QString noteId) {
  const LifetimeGuard guard(this);
  const std::shared_ptr<KivoApiClient> api = m_api;
  const QString workspaceId = m_workspaceId;
  const KivoApiException notConnected(ErrorCode::errGwsNotConnected, 412, kNotConnectedForExport,
                                      QStringLiteral("req_local_gws_not_connected"), false);
  if (!m_state.status.connected && !m_statusSeen) {
    if (m_refreshesRunning > 0) {
      co_await qCoro(this, &GoogleWorkspaceNotifier::refreshFinished);
    } else {
      co_await refresh();
    }
    if (guard.isGone()) throw notConnected;
  }
  if (!m_state.status.connected) {
    apply({.errorMessage = kNotConnectedForExport});
    throw notConnected;
  }
  apply({.isExporting = true, .clearError = true});
  try {
    const ExportGoogleDocResultDto result =
        co_await api->exportNoteToGoogleDocs(noteId, workspaceId);
    if (guard.isAlive()) {
      apply({.isExporting = false, .lastExportResult = result, .clearError = true});
    }
    co_return result;
  } catch (...) {
    const std::exception_ptr failure = std::current_exception();
    if (guard.isAlive()) apply({.isExporting = false, .errorMessage = describe(failure)});
    throw;
  }
}

}  // namespace kivo
