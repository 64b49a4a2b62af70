#pragma once

#include "core/models/workspace_admin_models.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>

class QButtonGroup;
class QFrame;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QVBoxLayout;

namespace kivo {

class AdminAuditLogCard;
class AdminByokSettingsScreenState;
class AdminMembersCard;
class AdminMetricsCard;
class InviteWorkspaceMemberDialog;
class KivoSwitch;
class ServiceRegistry;

namespace ui {
class BusyButton;
}

struct AdminByokSettingsConfig {
  QString workspaceId;
  // The live mode entry; without one the entry is shown disabled.
  std::function<void()> onOpenLiveMode;
  // Inside a scrolling page (the settings screen) the screen does not scroll by itself.
  bool insideScrollArea = false;
};

// The administration panel of one workspace: Pro quota, AI mode, the workspace's own Gemini
// key (test and save), the system-audio policy, the Google Workspace connection, metrics,
// members and audit log, and the live mode entry. It loads as soon as it is built.
class AdminByokSettingsScreen final : public QWidget {
  Q_OBJECT
public:
  AdminByokSettingsScreen(ServiceRegistry& registry, AdminByokSettingsConfig config,
                          QWidget* parent = nullptr);
  ~AdminByokSettingsScreen() override;

  [[nodiscard]] AdminByokSettingsScreenState& state() { return *m_state; }

  // Ask before acting, naming the member: dialogs "dialog_confirm_remove_member" and
  // "dialog_confirm_revoke_sessions" with the buttons "btn_confirm_member_action" and
  // "btn_cancel_member_action".
  void _onRemoveMember(const WorkspaceMemberDto& member);
  void _onRevokeMemberSessions(const WorkspaceMemberDto& member);
  // Opens the invite dialog; ignored while a member action runs.
  void _onInviteMember();

signals:
  // The server now holds `allowed` as the workspace's system-audio policy.
  void systemAudioPolicyChanged(const QString& workspaceId, bool allowed);

private:
  QWidget* buildFailedPane();
  QWidget* buildLoadedPane(ServiceRegistry& registry);
  QFrame* buildQuotaCard(QWidget* parent);
  QFrame* buildModeCard(QWidget* parent);
  QFrame* buildKeyCard(QWidget* parent);
  QFrame* buildPolicyCard(QWidget* parent);
  QWidget* buildLiveEntry(QWidget* parent);
  void render();
  void renderBanners();
  void renderKeyCard();
  void updateTabOrder();
  void confirmMemberAction(const WorkspaceMemberDto& member, bool remove);

  AdminByokSettingsConfig m_config;
  AdminByokSettingsScreenState* m_state;

  QStackedWidget* m_pages = nullptr;
  QWidget* m_loadingPane = nullptr;
  QWidget* m_failedPane = nullptr;
  QWidget* m_loadedPane = nullptr;
  QVBoxLayout* m_failedBannerSlot = nullptr;
  QLabel* m_failedText = nullptr;
  QPushButton* m_retry = nullptr;

  QVBoxLayout* m_bannerSlot = nullptr;
  QWidget* m_banner = nullptr;
  QWidget* m_failedBanner = nullptr;
  QFrame* m_successBox = nullptr;
  QLabel* m_successText = nullptr;

  QProgressBar* m_quotaBar = nullptr;
  QLabel* m_quotaLabel = nullptr;
  QButtonGroup* m_modeChips = nullptr;
  QPushButton* m_modePro = nullptr;
  QPushButton* m_modeByok = nullptr;
  QLabel* m_previewBadge = nullptr;
  QLabel* m_tierBadge = nullptr;
  QButtonGroup* m_tierChips = nullptr;
  QPushButton* m_tierPaid = nullptr;
  QPushButton* m_tierFree = nullptr;
  QLineEdit* m_keyField = nullptr;
  ui::BusyButton* m_testButton = nullptr;
  ui::BusyButton* m_saveButton = nullptr;
  QFrame* m_testResultBox = nullptr;
  QLabel* m_testResultTitle = nullptr;
  QLabel* m_testResultDetails = nullptr;
  KivoSwitch* m_policySwitch = nullptr;
  QWidget* m_googleCard = nullptr;
  AdminMetricsCard* m_metricsCard = nullptr;
  AdminMembersCard* m_membersCard = nullptr;
  AdminAuditLogCard* m_auditCard = nullptr;
  QPushButton* m_liveEntry = nullptr;
  QPointer<InviteWorkspaceMemberDialog> m_inviteDialog;
  // What the banner shows now, so it is rebuilt only when the error changes.
  QString m_bannerKey;
};

}  // namespace kivo
