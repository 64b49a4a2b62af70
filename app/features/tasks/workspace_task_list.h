#pragma once

#include "core/models/note_models.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

#include <exception>
#include <memory>

namespace kivo {

class KivoApiClient;
class LocalKivoDatabase;
class TokenStorage;

// The tasks of one workspace for as long as the app runs: the action items the server holds
// for the workspace's notes, and the tasks typed into the Tasks section on this device, with
// the ticks made there. The registry owns one per workspace, so the section's widget may be
// rebuilt on every visit without losing a task.
class WorkspaceTaskList final : public QObject {
  Q_OBJECT
public:
  WorkspaceTaskList(QString workspaceId, std::shared_ptr<LocalKivoDatabase> database,
                    std::shared_ptr<KivoApiClient> api, std::shared_ptr<TokenStorage> tokens,
                    QObject* parent = nullptr);

  [[nodiscard]] const QString& workspaceId() const { return m_workspaceId; }
  // The server's action items in note order (newest note first, each note's items in the
  // server's order) with this device's ticks, then the typed tasks in the order typed.
  [[nodiscard]] QList<ActionItemDto> items() const;
  [[nodiscard]] bool isLoading() const { return m_loading; }
  // Why the last refresh could not read the server's items (their last known copy stays);
  // null after a refresh that worked or was not possible (signed out).
  [[nodiscard]] const std::exception_ptr& failure() const { return m_failure; }

  void addTask(const ActionItemDto& task);
  // A tick on any listed task; `task` identifies it by id.
  void setCompleted(const ActionItemDto& task, bool completed);

  // Reads the action items of the workspace's summarised notes from the server. A refresh
  // already running is not started twice. Without a session it changes nothing.
  QCoro::Task<void> refresh();

signals:
  void changed();

private:
  QString m_workspaceId;
  std::shared_ptr<LocalKivoDatabase> m_database;
  std::shared_ptr<KivoApiClient> m_api;
  std::shared_ptr<TokenStorage> m_tokens;

  QList<ActionItemDto> m_serverItems;
  QList<ActionItemDto> m_typed;
  // Ticks made here on the server's items, by item id: the server has no place for them.
  QHash<QString, bool> m_ticks;
  bool m_loading = false;
  std::exception_ptr m_failure;
};

}  // namespace kivo
