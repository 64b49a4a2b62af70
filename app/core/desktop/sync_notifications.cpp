#include "core/desktop/sync_notifications.h"

#include "core/async/lifetime_guard.h"
#include "core/async/spawn.h"
#include "core/database/local_kivo_database.h"
#include "core/desktop/desktop_notifier.h"
#include "core/sync/note_sync_engine.h"

namespace kivo {

namespace {

// Coroutines that are members stay clear of g++ 12's troubles with `this` after a suspension:
// the work is a free function over what it needs, guarded by the notifications object.
QCoro::Task<void> announceNote(QPointer<SyncNotifications> owner, DesktopNotifier* notifier,
                               std::shared_ptr<LocalKivoDatabase> database, QString workspaceId,
                               QString noteId, bool ready, QString errorCode) {
  QString title;
  if (database && !noteId.isEmpty()) {
    try {
      const std::optional<LocalNoteEntity> note =
          co_await database->getLocalNote(noteId, workspaceId);
      if (note) title = note->title.trimmed();
    } catch (...) {
      // The store cannot tell the title; the notification goes out without it.
    }
  }
  if (!owner) co_return;
  if (title.isEmpty()) title = QString::fromUtf8(SyncNotifications::kUntitled);
  if (ready) {
    notifier->notify(QString::fromUtf8(SyncNotifications::kReadySummary),
                     QString::fromUtf8(SyncNotifications::kReadyBody).arg(title),
                     DesktopNotifier::Urgency::Normal, QStringLiteral("transfer.complete"));
  } else {
    notifier->notify(QString::fromUtf8(SyncNotifications::kFailedSummary),
                     QString::fromUtf8(SyncNotifications::kFailedBody).arg(title, errorCode),
                     DesktopNotifier::Urgency::Normal, QStringLiteral("transfer.error"));
  }
}

}  // namespace

SyncNotifications::SyncNotifications(DesktopNotifier* notifier, DatabaseSource database,
                                     WindowInFront windowInFront, QObject* parent)
    : QObject(parent),
      m_notifier(notifier),
      m_database(std::move(database)),
      m_windowInFront(std::move(windowInFront)) {}

void SyncNotifications::onStageFinished(const QString& workspaceId, const QString& noteId,
                                        const QString& stage, const QString& outcome,
                                        const QString& errorCode) {
  // The last stage completing makes the note whole; a refusal (not a retry, which the
  // scheduler takes up by itself) of any stage or upload is a failed sync.
  const bool ready = stage == NoteSyncEngine::kEmbed && outcome == NoteSyncEngine::kCompleted;
  const bool refused = outcome == NoteSyncEngine::kFailed;
  if (!ready && !refused) return;
  if (m_windowInFront && m_windowInFront()) return;
  announce(workspaceId, noteId, ready, errorCode);
}

void SyncNotifications::announce(QString workspaceId, QString noteId, bool ready,
                                 QString errorCode) {
  std::shared_ptr<LocalKivoDatabase> database;
  try {
    if (m_database) database = m_database();
  } catch (...) {
    // No store: the notification goes out without the title.
  }
  spawn(announceNote(QPointer<SyncNotifications>(this), m_notifier, std::move(database),
                     std::move(workspaceId), std::move(noteId), ready,
                     errorCode.isEmpty() ? QStringLiteral("UNKNOWN") : errorCode),
        this);
}

}  // namespace kivo
