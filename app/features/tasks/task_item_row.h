#pragma once

#include "core/models/note_models.h"

#include <QFrame>

#include <optional>

class QCheckBox;
class QLabel;

namespace kivo {

// One task of the tasks tab: a tick box and the title (struck through and grey once done)
// and, for a task with a due text, a line with the bell, the due text and the assignee.
class TaskItemRow final : public QFrame {
  Q_OBJECT
public:
  static constexpr const char* kBell = "\U0001F514";
  static constexpr const char* kAssignedPrefix = "\u2022 Ditugaskan: ";

  explicit TaskItemRow(const ActionItemDto& item, QWidget* parent = nullptr);

  [[nodiscard]] const ActionItemDto& item() const { return m_item; }
  // Shows another state of the same task.
  void setItem(const ActionItemDto& item);

signals:
  // The user changed the tick box; carries the task as this row showed it.
  void toggled(const kivo::ActionItemDto& before, bool completed);

private:
  void _render();

  ActionItemDto m_item;
  QCheckBox* m_check;
  QLabel* m_title;
  QWidget* m_meta;
  QLabel* m_due;
  QLabel* m_assignee;
};

}  // namespace kivo
