#pragma once

#include "features/tasks/action_items_tab_state.h"

#include <QList>
#include <QPointer>
#include <QStringList>
#include <QWidget>

class QButtonGroup;
class QLabel;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace kivo {

class AddTaskDialog;
class TaskItemRow;

// The tasks list of the home screen: "All Tasks" / "My Tasks" chips, "+ Tambah Tugas", and
// one row per listed task with a tick box. Works on its own copy of the initial tasks and
// reports ticks and new tasks through the callbacks; it never talks to the server.
class ActionItemsTabView final : public QWidget {
  Q_OBJECT
public:
  static constexpr const char* kAllTasks = "All Tasks";
  static constexpr const char* kMyTasks = "My Tasks";
  static constexpr const char* kAddTask = "+ Tambah Tugas";
  static constexpr const char* kEmpty = "Tidak ada tugas yang ditemukan.";

  ActionItemsTabView(QList<ActionItemDto> initialItems,
                     ActionItemsTabViewState::ToggleCallback onToggle,
                     ActionItemsTabViewState::AddCallback onAdd, QWidget* parent = nullptr);

  [[nodiscard]] ActionItemsTabViewState& state() { return *m_state; }
  // The add-task dialog while it is open, or null.
  [[nodiscard]] AddTaskDialog* openDialog() const { return m_dialog; }

  // Opens the add-task dialog; the task it returns is added when it closes.
  void _showAddTaskDialog();

private:
  void _buildView();
  QWidget* _buildToolbar();
  void _render();
  void _rebuildRows(const QList<ActionItemDto>& items);

  ActionItemsTabViewState* m_state;
  QPointer<AddTaskDialog> m_dialog;

  QPushButton* m_allChip = nullptr;
  QPushButton* m_myChip = nullptr;
  QButtonGroup* m_chips = nullptr;
  QPushButton* m_addButton = nullptr;
  QScrollArea* m_scroll = nullptr;
  QWidget* m_list = nullptr;
  QVBoxLayout* m_listLayout = nullptr;
  QLabel* m_empty = nullptr;
  // The ids the list shows and their rows, in order: a tick updates the rows in place
  // instead of rebuilding the list under the user's pointer.
  QStringList m_shownIds;
  QList<TaskItemRow*> m_rows;
};

}  // namespace kivo
