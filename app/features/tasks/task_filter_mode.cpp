/*
 * Turns a filter mode into its fixed text; a value outside the enum gives an empty string.
 */
#include "features/tasks/task_filter_mode.h"

namespace kivo {

QString textForm(TaskFilterMode mode) {
  switch (mode) {
    case TaskFilterMode::allTasks:
      return QStringLiteral("TaskFilterMode.allTasks");
    case TaskFilterMode::myTasks:
      return QStringLiteral("TaskFilterMode.myTasks");
  }
  return {};
}

}  // namespace kivo
