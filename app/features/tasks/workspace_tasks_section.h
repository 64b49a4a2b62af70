#pragma once

#include <QWidget>

#include <memory>

namespace kivo {

class ActionItemsTabView;
class KivoErrorBanner;
class WorkspaceTaskList;

// The home screen's Tasks section: the task list of the workspace's `WorkspaceTaskList`
// (the server's action items and the tasks typed here), and above it, when the server's
// items could not be read, what went wrong. Opening the section asks the server again.
class WorkspaceTasksSection final : public QWidget {
  Q_OBJECT
public:
  explicit WorkspaceTasksSection(std::shared_ptr<WorkspaceTaskList> tasks,
                                 QWidget* parent = nullptr);

  [[nodiscard]] ActionItemsTabView* view() const { return m_view; }

private:
  void render();

  std::shared_ptr<WorkspaceTaskList> m_tasks;
  ActionItemsTabView* m_view;
  QWidget* m_failureSlot;
  KivoErrorBanner* m_failure = nullptr;
  // The failure the banner shows, so an unchanged one is not rebuilt on every tick.
  std::exception_ptr m_shownFailure;
};

}  // namespace kivo
