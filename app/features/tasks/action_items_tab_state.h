#pragma once

#include "core/models/note_models.h"
#include "features/tasks/task_filter_mode.h"

#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace kivo {

// The tasks tab's working copy of its tasks and its filter, without any widget. The owner
// hears of every tick and every new task through the two callbacks; nothing is stored or
// sent from here.
class ActionItemsTabViewState final : public QObject {
  Q_OBJECT
public:
  // Called with the task as it was before the tick, and the new completed value.
  using ToggleCallback = std::function<void(const ActionItemDto& before, bool completed)>;
  using AddCallback = std::function<void(const ActionItemDto& task)>;

  static constexpr const char* kNewTaskAssignee = "me";
  static constexpr const char* kNewTaskDue = "Hari ini";

  // The initial items are copied once; the owner's later lists do not reach this copy.
  ActionItemsTabViewState(QList<ActionItemDto> initialItems, ToggleCallback onToggle,
                          AddCallback onAdd, QObject* parent = nullptr);

  [[nodiscard]] const QList<ActionItemDto>& items() const { return _items; }
  [[nodiscard]] TaskFilterMode filter() const { return m_filter; }
  // Choosing the filter already in force changes nothing.
  void setFilter(TaskFilterMode filter);
  // For an owner that keeps the tasks itself (and hears of every tick and addition): its
  // list replaces the working copy. An equal list changes nothing.
  void setItems(QList<ActionItemDto> items);

  // All items, or with myTasks only those with a non-empty assignee id; in list order.
  [[nodiscard]] QList<ActionItemDto> _filteredItems() const;

  // A tick box changed: the first item with the task's id takes the new value, then the
  // owner hears of it. A missing value counts as false.
  void _toggle(const ActionItemDto& task, std::optional<bool> value);
  // The add-task dialog closed: a non-blank title becomes a new task of "me", due "Hari ini",
  // appended and reported. Returns the new task, or none when nothing was added.
  std::optional<ActionItemDto> _addTask(const std::optional<QString>& title);

signals:
  void changed();

private:
  QList<ActionItemDto> _items;
  TaskFilterMode m_filter = TaskFilterMode::allTasks;
  ToggleCallback m_onToggle;
  AddCallback m_onAdd;
};

}  // namespace kivo
