#pragma once

#include "core/providers/service_registry.h"

namespace kivo {

class WorkspaceTaskList;

// One task list per workspace id, kept for the life of the app.
extern const FamilyProvider<WorkspaceTaskList> workspaceTaskListProvider;

}  // namespace kivo
