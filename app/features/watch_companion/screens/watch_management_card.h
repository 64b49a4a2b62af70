#pragma once

#include "features/watch_companion/watch_connection_status_dto.h"

#include <QFrame>

#include <functional>
#include <memory>

class QLabel;
class QPushButton;

namespace kivo {

class ServiceRegistry;
class WearCompanionSyncService;

// The smartwatch companion at a glance, for the settings screen: status pill, the watch or
// how watch recordings arrive without one, and "Kelola Watch", which opens the management
// page. Refreshes when first shown and again after that page closes.
//
// Keys: card_watch_management, watch_card_status_pill, watch_card_description,
// btn_open_watch_management.
class WatchManagementCard final : public QFrame {
  Q_OBJECT
public:
  // Shows a page full size (the app's page stack); the card refreshes when the page is
  // destroyed. Without one the page opens as a window of its own.
  using PagePusher = std::function<void(QWidget* page)>;

  WatchManagementCard(std::shared_ptr<WearCompanionSyncService> service, PagePusher pushPage = {},
                      QWidget* parent = nullptr);
  // The card over the registry's watch sync service.
  [[nodiscard]] static WatchManagementCard* create(ServiceRegistry& registry,
                                                   PagePusher pushPage = {},
                                                   QWidget* parent = nullptr);

  [[nodiscard]] const WatchConnectionStatusDto& status() const { return m_status; }
  // Opens the management page.
  void openManagement();
  void refresh();

signals:
  // A refresh finished and the card shows its result.
  void refreshed();

protected:
  void showEvent(QShowEvent* event) override;

private:
  void render();

  std::shared_ptr<WearCompanionSyncService> m_service;
  PagePusher m_pushPage;
  WatchConnectionStatusDto m_status;
  bool m_shownOnce = false;
  QLabel* m_pill = nullptr;
  QLabel* m_description = nullptr;
};

}  // namespace kivo
