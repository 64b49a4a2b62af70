#include "features/tasks/workspace_task_list.h"

#include "core/async/lifetime_guard.h"
#include "core/auth/token_storage.h"
#include "core/database/local_kivo_database.h"
#include "core/errors/error_text.h"
#include "core/errors/kivo_api_exception.h"
#include "core/network/kivo_api_client.h"
#include "core/network/network_providers.h"
#include "core/providers/core_providers.h"
#include "features/tasks/tasks_providers.h"

#include <QLoggingCategory>

namespace kivo {

namespace {

Q_LOGGING_CATEGORY(lcTasks, "kivo.tasks")

// Only a summary carries action items; earlier stages have none to ask for.
bool mayHaveActionItems(const LocalNoteEntity& note) {
  return note.status == QLatin1String("summarized") || note.status == QLatin1String("ready");
}

// A note the server does not know (yet): recorded here and not uploaded, or removed there.
bool isUnknownNote(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const KivoApiException& e) {
    return e.status() == 404;
  } catch (...) {
  }
  return false;
}

}  // namespace

WorkspaceTaskList::WorkspaceTaskList(QString workspaceId,
                                     std::shared_ptr<LocalKivoDatabase> database,
                                     std::shared_ptr<KivoApiClient> api,
                                     std::shared_ptr<TokenStorage> tokens, QObject* parent)
    : QObject(parent),
      m_workspaceId(std::move(workspaceId)),
      m_database(std::move(database)),
      m_api(std::move(api)),
      m_tokens(std::move(tokens)) {}

QList<ActionItemDto> WorkspaceTaskList::items() const {
  QList<ActionItemDto> all = m_serverItems;
  for (ActionItemDto& item : all) {
    if (const auto it = m_ticks.constFind(item.id); it != m_ticks.constEnd()) {
      item.isCompleted = it.value();
    }
  }
  all += m_typed;
  return all;
}

void WorkspaceTaskList::addTask(const ActionItemDto& task) {
  m_typed.append(task);
  emit changed();
}

void WorkspaceTaskList::setCompleted(const ActionItemDto& task, bool completed) {
  for (ActionItemDto& typed : m_typed) {
    if (typed.id == task.id) {
      typed.isCompleted = completed;
      emit changed();
      return;
    }
  }
  m_ticks.insert(task.id, completed);
  emit changed();
}

QCoro::Task<void> WorkspaceTaskList::refresh() {
  if (m_loading) co_return;
  const LifetimeGuard guard(this);
  // Copies: the list may go (registry teardown) while a request is on its way.
  const QString workspaceId = m_workspaceId;
  const std::shared_ptr<LocalKivoDatabase> database = m_database;
  const std::shared_ptr<KivoApiClient> api = m_api;
  const std::shared_ptr<TokenStorage> tokens = m_tokens;
  m_loading = true;
  emit changed();

  std::exception_ptr failure;
  std::optional<QList<ActionItemDto>> fetched;
  try {
    const std::optional<AuthCredentials> credentials = co_await tokens->read();
    if (guard.isGone()) co_return;
    if (credentials && !credentials->accessToken.isEmpty()) {
      const QList<LocalNoteEntity> notes = co_await database->listLocalNotes(workspaceId);
      if (guard.isGone()) co_return;
      QList<ActionItemDto> items;
      for (const LocalNoteEntity& note : notes) {
        if (!mayHaveActionItems(note)) continue;
        std::exception_ptr noteFailure;
        try {
          const NoteDetailResponse detail = co_await api->getNoteDetail(note.id, workspaceId);
          items += detail.actionItems;
        } catch (...) {
          noteFailure = std::current_exception();
        }
        if (guard.isGone()) co_return;
        if (noteFailure && !isUnknownNote(noteFailure)) std::rethrow_exception(noteFailure);
      }
      fetched = std::move(items);
    }
  } catch (...) {
    failure = std::current_exception();
    qCInfo(lcTasks).noquote() << "action items of" << workspaceId
                              << "not read:" << errorText(failure);
  }
  if (guard.isGone()) co_return;
  // A failed refresh keeps the last list the server gave rather than emptying the section.
  if (fetched) m_serverItems = std::move(*fetched);
  m_failure = failure;
  m_loading = false;
  emit changed();
}

const FamilyProvider<WorkspaceTaskList> workspaceTaskListProvider{
    "workspaceTaskListProvider",
    [](ServiceRegistry& registry, const QString& workspaceId) {
      return std::make_shared<WorkspaceTaskList>(workspaceId, registry.read(localDatabaseProvider),
                                                 registry.read(kivoApiClientProvider),
                                                 registry.read(tokenStorageProvider));
    },
};

}  // namespace kivo
