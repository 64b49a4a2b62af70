#pragma once

#include <QString>
#include <QWidget>

#include <functional>

class QVBoxLayout;

namespace kivo {

class AdminByokSettingsScreen;
class ServiceRegistry;

struct KivoSettingsConfig {
  QString workspaceId;
  // Opens the live mode screen for the workspace; without it both live entries are disabled.
  std::function<void()> onOpenLiveMode;
  // Shows this desktop's pairing code. Without it the pairing screen opens in a window of
  // its own, with no completion callback.
  std::function<void()> onOpenDesktopPairing;
};

// "Pengaturan & Kebijakan AI": the workspace's administration panel at the top, then the
// advanced features: live streaming, device pairing (show this desktop's code, or claim a
// code shown by another device) and the watch management card. One scrolling page; it keeps
// no state of its own.
class KivoSettingsScreen final : public QWidget {
  Q_OBJECT
public:
  static constexpr const char* kTitle = "Pengaturan & Kebijakan AI";

  KivoSettingsScreen(ServiceRegistry& registry, KivoSettingsConfig config,
                     QWidget* parent = nullptr);

  [[nodiscard]] AdminByokSettingsScreen* adminScreen() const { return m_admin; }

  // The slot of the watch management card, at the end of the advanced features (key
  // watch_management_card_slot). The screen takes ownership of `card`; a second card
  // replaces the first.
  void setWatchManagementCard(QWidget* card);
  [[nodiscard]] QWidget* watchManagementCard() const { return m_watchCard; }

  // The phone side of pairing, for the active workspace.
  void openScannerSheet();

private:
  void _navigateToLiveMode();
  void openDesktopPairing();
  QWidget* buildLiveCard(QWidget* parent);

  ServiceRegistry& m_registry;
  KivoSettingsConfig m_config;
  AdminByokSettingsScreen* m_admin = nullptr;
  QWidget* m_watchSlot = nullptr;
  QVBoxLayout* m_watchSlotLayout = nullptr;
  QWidget* m_watchCard = nullptr;
};

}  // namespace kivo
