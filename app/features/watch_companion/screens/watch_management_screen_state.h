#pragma once

#include "features/watch_companion/staged_watch_recording.h"
#include "features/watch_companion/watch_connection_status_dto.h"

#include <QList>
#include <QObject>
#include <QString>

#include <QCoroTask>

#include <memory>
#include <optional>

namespace kivo {

class WearCompanionSyncService;

// The watch management page's state and actions, without a widget: the companion's status,
// the staged recordings, a load and a force sync.
//
// Reads apply in the order they were asked for, and only the newest one does: a reload that
// started before a force sync (or while it ran) must not bring back the recordings the sync
// just took off the list. A reload asked for while a sync runs is left out, since the sync
// reads the list again when it ends.
class WatchManagementScreenState final : public QObject {
  Q_OBJECT
public:
  explicit WatchManagementScreenState(std::shared_ptr<WearCompanionSyncService> service,
                                      QObject* parent = nullptr);

  [[nodiscard]] const WatchConnectionStatusDto& status() const { return m_status; }
  [[nodiscard]] const QList<StagedWatchRecording>& staged() const { return m_staged; }
  [[nodiscard]] bool isLoading() const { return m_loading; }
  [[nodiscard]] bool isSyncing() const { return m_syncing; }
  [[nodiscard]] const std::optional<QString>& successMessage() const { return m_success; }
  [[nodiscard]] const std::optional<QString>& errorMessage() const { return m_error; }
  // The companion reports no watch and nothing waits: what a desktop without a companion
  // (Linux) always shows.
  [[nodiscard]] bool showsDesktopGuidance() const {
    return !m_status.connected && m_staged.isEmpty();
  }

  // The first load passes false (the page shows its spinner from the start); pull to
  // refresh passes true.
  QCoro::Task<void> _loadWatchState(bool showSpinner = true);
  // "Refresh & Sinkronkan Sekarang"; ignored while a sync runs.
  QCoro::Task<void> _handleForceSync();

signals:
  void changed();

private:
  std::shared_ptr<WearCompanionSyncService> m_service;
  WatchConnectionStatusDto m_status;
  QList<StagedWatchRecording> m_staged;
  bool m_loading = true;
  bool m_syncing = false;
  std::optional<QString> m_success;
  std::optional<QString> m_error;
  // The newest read; older ones drop their results.
  quint64 m_readTicket = 0;
};

}  // namespace kivo
