#pragma once

#include <QPointer>
#include <array>

#include "features/home/screen/home_layout.h"

class QPushButton;
class QStackedWidget;
class QToolButton;

namespace kivo {

class KivoBrandLockup;
class NotesColumn;
class ServiceRegistry;
class WorkspaceControls;

// The layout below 900 px: app bar, the current section, the "Rekam" button and the bottom
// navigation; compact below 460 px so the app bar still fits.
class MobileHomeLayout final : public HomeLayout {
  Q_OBJECT
public:
  static constexpr int kCompactBelowWidth = 460;

  MobileHomeLayout(KivoHomeController& controller, ServiceRegistry& registry,
                   HomeSectionFactory sections, bool compact, QWidget* parent = nullptr);

  void refresh() override;
  void focusSearch() override;
  [[nodiscard]] bool isCompact() const { return m_compact; }

protected:
  void resizeEvent(QResizeEvent* event) override;

private:
  void placeFab();

  KivoHomeController& m_controller;
  HomeSectionFactory m_sections;
  bool m_compact;
  WorkspaceControls* m_badge;
  WorkspaceControls* m_chips;
  QStackedWidget* m_body;
  NotesColumn* m_notes;
  QPointer<QWidget> m_sectionBody;
  QString m_sectionKey;
  QPushButton* m_fab;
  std::array<QToolButton*, 6> m_nav{};
};

}  // namespace kivo
