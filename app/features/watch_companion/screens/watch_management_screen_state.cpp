#include "features/watch_companion/screens/watch_management_screen_state.h"

#include "core/async/lifetime_guard.h"
#include "core/errors/error_text.h"
#include "core/errors/failure_ux.h"
#include "features/watch_companion/watch_companion_logging.h"
#include "features/watch_companion/wear_companion_sync_exception.h"
#include "features/watch_companion/wear_companion_sync_service.h"

#include <exception>

namespace kivo {

namespace {

// What the user reads of one failure: the ingest's own refusal (a bad checksum, a missing
// file) as it words it, anything else as the error mapping words it.
QString userText(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const WearCompanionSyncException& e) {
    return e.message();
  } catch (...) {
  }
  return userText(failure);
}

}  // namespace

WatchManagementScreenState::WatchManagementScreenState(
    std::shared_ptr<WearCompanionSyncService> service, QObject* parent)
    : QObject(parent), m_service(std::move(service)) {}

QCoro::Task<void> WatchManagementScreenState::_loadWatchState(bool showSpinner) {
  // The sync under way reads status and list again as it ends.
  if (m_syncing) co_return;
  const LifetimeGuard guard(this);
  const quint64 ticket = ++m_readTicket;
  if (showSpinner && !m_loading) {
    m_loading = true;
    emit changed();
  }
  const std::shared_ptr<WearCompanionSyncService> service = m_service;
  std::exception_ptr failure;
  try {
    auto readStatus = service->getWatchConnectionStatus();
    WatchConnectionStatusDto status = co_await readStatus;
    if (guard.isGone() || ticket != m_readTicket) co_return;
    auto readStaged = service->listStagedTransfers();
    QList<StagedWatchRecording> staged = co_await readStaged;
    if (guard.isGone() || ticket != m_readTicket) co_return;
    m_status = staged.isEmpty()
                   ? status
                   : status.copyWith({.stagedCount = qint64(staged.size()), .lastSyncAtIso = {}});
    m_staged = std::move(staged);
    m_loading = false;
    emit changed();
    co_return;
  } catch (...) {
    failure = std::current_exception();
  }
  if (guard.isGone() || ticket != m_readTicket) co_return;
  qCWarning(lcWatch).noquote() << "Loading the watch state failed:" << errorText(failure);
  m_loading = false;
  m_error = QStringLiteral("Gagal memuat status smartwatch: ") + userText(failure);
  emit changed();
}

QCoro::Task<void> WatchManagementScreenState::_handleForceSync() {
  if (m_syncing) co_return;
  const LifetimeGuard guard(this);
  // A load still on its way now reads an older list than the one this sync ends with.
  ++m_readTicket;
  m_syncing = true;
  m_loading = false;
  m_success.reset();
  m_error.reset();
  emit changed();

  const std::shared_ptr<WearCompanionSyncService> service = m_service;
  auto failures = std::make_shared<QStringList>();
  std::exception_ptr failure;
  try {
    auto requested = service->requestWatchSync(m_status.nodeId);
    (void)co_await requested;
    auto syncing = service->syncPendingTransfers(
        [failures](const StagedWatchRecording& recording, std::exception_ptr error) {
          const QString name =
              recording.title.trimmed().isEmpty() ? recording.recordingId : recording.title;
          qCWarning(lcWatch).noquote()
              << "Watch recording" << recording.recordingId << "failed:" << errorText(error);
          failures->append(name + QStringLiteral(": ") + userText(error));
        });
    const QList<NoteSyncResult> synced = co_await syncing;
    auto readStatus = service->getWatchConnectionStatus();
    const WatchConnectionStatusDto status = co_await readStatus;
    auto readStaged = service->listStagedTransfers();
    QList<StagedWatchRecording> staged = co_await readStaged;
    if (guard.isGone()) co_return;
    m_status = status.copyWith({.stagedCount = qint64(staged.size()), .lastSyncAtIso = {}});
    m_staged = std::move(staged);
    m_syncing = false;
    if (!failures->isEmpty()) {
      m_error = QStringLiteral("Sebagian rekaman gagal disinkronkan: ") +
                failures->join(QStringLiteral(" | "));
    } else if (!synced.isEmpty()) {
      m_success = QStringLiteral("Berhasil menyinkronkan ") + QString::number(synced.size()) +
                  QStringLiteral(" rekaman smartwatch.");
    } else {
      m_success = QStringLiteral("Sinkronisasi selesai. Tidak ada rekaman tertunda di antrean.");
    }
    emit changed();
    co_return;
  } catch (...) {
    failure = std::current_exception();
  }
  if (guard.isGone()) co_return;
  qCWarning(lcWatch).noquote() << "Force sync failed:" << errorText(failure);
  m_syncing = false;
  m_error = QStringLiteral("Gagal menyinkronkan smartwatch: ") + userText(failure);
  emit changed();
}

}  // namespace kivo
