#pragma once

#include <QPointer>
#include <array>
#include <functional>
#include <optional>

#include "features/home/screen/home_layout.h"

class QLabel;
class QPushButton;
class QStackedWidget;
class QVBoxLayout;

namespace kivo {

class AiQuotaCard;
class KivoBrandLockup;
class NotesColumn;
class ServiceRegistry;
class WorkspaceControls;

// Builds the detail pane's page for a note; with a transcript position (original recording
// timeline) when the note was chosen from a search hit.
using NoteDetailPaneBuilder =
    std::function<QWidget*(const QString& workspaceId, const QString& noteId,
                           std::optional<qint64> transcriptOriginalMs, QWidget* parent)>;

// The desktop shell: sidebar (260 px), notes list pane (380 px) and the note detail pane,
// separated by one-pixel dividers; Tab moves through the panes in that order. Just past the
// breakpoint there is not room for all three at full width: the list pane gives way first,
// down to kListMinWidth, so the detail pane keeps kDetailMinWidth and nothing overlaps. The
// Settings section is a page of its own rather than a list: it takes the list and detail
// panes together.
class DesktopSplitShell final : public HomeLayout {
  Q_OBJECT
public:
  static constexpr int kSidebarWidth = 260;
  static constexpr int kListWidth = 380;
  static constexpr int kListMinWidth = 300;
  // What is left at the breakpoint (900 px) once the sidebar, the narrowest list pane and
  // the two dividers are placed.
  static constexpr int kDetailMinWidth = 900 - kSidebarWidth - kListMinWidth - 2;

  DesktopSplitShell(KivoHomeController& controller, ServiceRegistry& registry,
                    HomeSectionFactory sections, NoteDetailPaneBuilder detailBuilder,
                    QWidget* parent = nullptr);

  void refresh() override;
  void focusSearch() override;
  [[nodiscard]] NotesColumn* notesColumn() const { return m_notes; }

protected:
  void resizeEvent(QResizeEvent* event) override;

private:
  void fitListPane(int shellWidth);
  QWidget* buildSidebar();
  void refreshSection();
  void refreshDetail();

  KivoHomeController& m_controller;
  ServiceRegistry& m_registry;
  HomeSectionFactory m_sections;
  NoteDetailPaneBuilder m_detailBuilder;

  WorkspaceControls* m_badge = nullptr;
  WorkspaceControls* m_chips = nullptr;
  std::array<QPushButton*, 6> m_nav{};
  AiQuotaCard* m_quota = nullptr;
  QWidget* m_listPane = nullptr;
  QWidget* m_detailDivider = nullptr;
  // The current section fills the list and detail panes (Settings).
  bool m_wideSection = false;
  QLabel* m_listTitle = nullptr;
  QLabel* m_listCount = nullptr;
  QStackedWidget* m_listBody = nullptr;
  NotesColumn* m_notes = nullptr;
  QPointer<QWidget> m_sectionBody;
  QString m_sectionKey;
  QStackedWidget* m_detail = nullptr;
  QWidget* m_empty = nullptr;
  QPointer<QWidget> m_detailPage;
  QString m_detailKey;
  std::optional<qint64> m_detailLanding;
};

}  // namespace kivo
