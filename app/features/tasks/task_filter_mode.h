#pragma once

#include <QString>

namespace kivo {

// Which tasks the tasks tab lists.
enum class TaskFilterMode { allTasks, myTasks };

// "TaskFilterMode.allTasks", "TaskFilterMode.myTasks".
[[nodiscard]] QString textForm(TaskFilterMode mode);

}  // namespace kivo
