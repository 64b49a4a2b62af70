#pragma once

#include <QString>
#include <QWidget>

#include <memory>

class QLabel;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QVBoxLayout;

namespace kivo {

class WatchManagementScreenState;
class WearCompanionSyncService;

// "Kelola Smartwatch (Wear OS)": the watch companion's status, a force sync and the
// recordings staged on this device. Without a companion (this desktop serves none) it says
// so: no watch is connected and nothing is pending, with the guidance of how watch
// recordings arrive.
//
// Keys: watch_management_screen, watch_loading_indicator, btn_watch_reload,
// watch_desktop_guidance_card, watch_status_card, watch_status_name, watch_status_line,
// watch_info_range, watch_info_battery, watch_info_pending, watch_info_last_sync,
// btn_watch_force_sync, watch_sync_status_banner, watch_sync_error_banner,
// watch_staged_heading, watch_staged_empty, staged_watch_item_<recording id>.
class WatchManagementScreen final : public QWidget {
  Q_OBJECT
public:
  static inline const QString kTitle = QStringLiteral("Kelola Smartwatch (Wear OS)");
  // The text shown where no watch is connected, on the card and on this page.
  static const QString kNotConnectedDescription;

  explicit WatchManagementScreen(std::shared_ptr<WearCompanionSyncService> service,
                                 QWidget* parent = nullptr);
  ~WatchManagementScreen() override;

  [[nodiscard]] WatchManagementScreenState& state() { return *m_state; }

  // 125 → "2m 05s".
  [[nodiscard]] static QString _formatDuration(qint64 seconds);
  // 5000 → "4.88 KB", 20480 → "20.0 KB", 3 × 1048576 → "3.00 MB".
  [[nodiscard]] static QString _formatBytesKbMb(qint64 bytes);
  // Trimmed; under 17 characters whole, else the first 12, "…" and the last 6.
  [[nodiscard]] static QString _checksumSnippet(const QString& checksum);

private:
  void render();
  void rebuildList();

  WatchManagementScreenState* m_state;
  QStackedWidget* m_pages = nullptr;
  QWidget* m_listContent = nullptr;
  QVBoxLayout* m_listLayout = nullptr;
  QPushButton* m_reload = nullptr;
};

}  // namespace kivo
