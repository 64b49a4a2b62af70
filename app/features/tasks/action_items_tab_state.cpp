#include "features/tasks/action_items_tab_state.h"

#include <chrono>

namespace kivo {

namespace {

QString newTaskId() {
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  return QStringLiteral("task_") + QString::number(micros);
}

}  // namespace

ActionItemsTabViewState::ActionItemsTabViewState(QList<ActionItemDto> initialItems,
                                                 ToggleCallback onToggle, AddCallback onAdd,
                                                 QObject* parent)
    : QObject(parent),
      _items(std::move(initialItems)),
      m_onToggle(std::move(onToggle)),
      m_onAdd(std::move(onAdd)) {}

void ActionItemsTabViewState::setFilter(TaskFilterMode filter) {
  if (filter == m_filter) return;
  m_filter = filter;
  emit changed();
}

void ActionItemsTabViewState::setItems(QList<ActionItemDto> items) {
  if (items == _items) return;
  _items = std::move(items);
  emit changed();
}

QList<ActionItemDto> ActionItemsTabViewState::_filteredItems() const {
  if (m_filter == TaskFilterMode::allTasks) return _items;
  QList<ActionItemDto> mine;
  for (const ActionItemDto& item : _items) {
    if (item.assigneeId && !item.assigneeId->isEmpty()) mine.append(item);
  }
  return mine;
}

void ActionItemsTabViewState::_toggle(const ActionItemDto& task, std::optional<bool> value) {
  const bool completed = value.value_or(false);
  // A copy: `task` may be the very item replaced below, and the owner gets it as it was.
  const ActionItemDto before = task;
  ActionItemDto ticked = before;
  ticked.isCompleted = completed;
  // If no item has this id the list stays as it is, but the signal and the callback still go out.
  for (ActionItemDto& item : _items) {
    if (item.id == before.id) {
      item = ticked;
      break;
    }
  }
  emit changed();
  if (m_onToggle) m_onToggle(before, completed);
}

std::optional<ActionItemDto> ActionItemsTabViewState::_addTask(
    const std::optional<QString>& title) {
  // A cancelled dialog (no value) and a blank title both end here, before anything is changed or
  // reported.
  if (!title || title->trimmed().isEmpty()) return std::nullopt;
  ActionItemDto task;
  task.id = newTaskId();
  task.title = title->trimmed();
  task.assigneeId = QString::fromUtf8(kNewTaskAssignee);
  task.dueAt = QString::fromUtf8(kNewTaskDue);
  task.isCompleted = false;
  // Must precede changed(), whose listeners read the list. The assignee set above is not empty, so
  // the new task also shows under myTasks.
  _items.append(task);
  emit changed();
  if (m_onAdd) m_onAdd(task);
  return task;
}

}  // namespace kivo
