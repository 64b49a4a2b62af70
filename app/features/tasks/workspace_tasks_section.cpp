#include "features/tasks/workspace_tasks_section.h"

#include "core/async/spawn.h"
#include "core/errors/failure_ux.h"
#include "core/errors/kivo_error_banner.h"
#include "features/tasks/add_task_dialog.h"
#include "features/tasks/tasks_tab_view.h"
#include "features/tasks/workspace_task_list.h"

#include <QVBoxLayout>

namespace kivo {

WorkspaceTasksSection::WorkspaceTasksSection(std::shared_ptr<WorkspaceTaskList> tasks,
                                             QWidget* parent)
    : QWidget(parent), m_tasks(std::move(tasks)) {
  setObjectName(QStringLiteral("workspace_tasks_section"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  m_failureSlot = new QWidget(this);
  m_failureSlot->setObjectName(QStringLiteral("tasks_error_banner"));
  auto* failureLayout = new QVBoxLayout(m_failureSlot);
  failureLayout->setContentsMargins(12, 12, 12, 4);
  m_failureSlot->hide();
  column->addWidget(m_failureSlot);

  // The view reports every tick and new task to the list, which outlives it.
  const std::weak_ptr<WorkspaceTaskList> list = m_tasks;
  m_view = new ActionItemsTabView(
      m_tasks->items(),
      [list](const ActionItemDto& before, bool completed) {
        if (auto tasks = list.lock()) tasks->setCompleted(before, completed);
      },
      [list](const ActionItemDto& task) {
        if (auto tasks = list.lock()) tasks->addTask(task);
      },
      this);
  column->addWidget(m_view, 1);

  connect(m_tasks.get(), &WorkspaceTaskList::changed, this, &WorkspaceTasksSection::render);
  render();
  spawn(m_tasks->refresh(), m_tasks.get());
}

void WorkspaceTasksSection::render() {
  m_view->state().setItems(m_tasks->items());
  const std::exception_ptr& failure = m_tasks->failure();
  if (failure == m_shownFailure) return;
  m_shownFailure = failure;
  if (m_failure) {
    m_failure->hide();
    m_failure->deleteLater();
    m_failure = nullptr;
  }
  m_failureSlot->setVisible(static_cast<bool>(failure));
  if (!failure) return;
  KivoErrorBanner::ActionCallback retry;
  if (isWorthRetrying(failure)) {
    const std::weak_ptr<WorkspaceTaskList> list = m_tasks;
    retry = [list] {
      if (auto tasks = list.lock()) spawn(tasks->refresh(), tasks.get());
    };
  }
  m_failure = new KivoErrorBanner(describeFailure(failure), std::move(retry), m_failureSlot);
  m_failureSlot->layout()->addWidget(m_failure);
}

}  // namespace kivo
