#pragma once

#include "core/models/workspace_admin_models.h"

#include <QFrame>

class QLabel;
class QProgressBar;
class QPushButton;
class QVBoxLayout;

namespace kivo {

class AdminByokSettingsScreenState;

// Usage and cost of the workspace: R2 storage against the limits the server states, the D1
// write budget, and Pro against BYOK. Key r2_d1_metrics_card.
class AdminMetricsCard final : public QFrame {
  Q_OBJECT
public:
  explicit AdminMetricsCard(QWidget* parent = nullptr);
  void render(const AdminByokSettingsScreenState& state);

private:
  QProgressBar* m_loadingBar;
  QLabel* m_pressureBadge;
  QProgressBar* m_storageBar;
  QLabel* m_storageLine;
  QLabel* m_d1Line;
  QLabel* m_comparison;
  QLabel* m_cost;
};

// The members with their role-based actions. Key workspace_members_rbac_card. The card only
// asks; the screen confirms and acts.
class AdminMembersCard final : public QFrame {
  Q_OBJECT
public:
  static constexpr const char* kEmpty = "Daftar anggota workspace belum dimuat atau kosong.";
  static constexpr const char* kRefused =
      "Hanya admin workspace yang dapat melihat anggota, metrik dan log audit.";

  explicit AdminMembersCard(QWidget* parent = nullptr);
  void render(const AdminByokSettingsScreenState& state);
  // The focusable controls top to bottom, for the screen's keyboard order.
  [[nodiscard]] QList<QWidget*> focusChain() const;

signals:
  void inviteRequested();
  void removeRequested(const kivo::WorkspaceMemberDto& member);
  void revokeRequested(const kivo::WorkspaceMemberDto& member);

private:
  QWidget* buildRow(const WorkspaceMemberDto& member, bool busy);

  QPushButton* m_invite;
  QLabel* m_refused;
  QLabel* m_empty;
  QWidget* m_rows;
  QVBoxLayout* m_rowsLayout;
  QList<WorkspaceMemberDto> m_shown;
  bool m_shownBusy = false;
  bool m_rendered = false;
};

// The newest administrative changes. Key admin_audit_log_card.
class AdminAuditLogCard final : public QFrame {
  Q_OBJECT
public:
  static constexpr int kShownEntries = 5;
  static constexpr const char* kEmpty = "Belum ada aktivitas administratif tercatat pada sesi ini.";

  explicit AdminAuditLogCard(QWidget* parent = nullptr);
  void render(const AdminByokSettingsScreenState& state);

private:
  QLabel* m_empty;
  QWidget* m_rows;
  QVBoxLayout* m_rowsLayout;
  QList<AdminAuditLogDto> m_shown;
  bool m_rendered = false;
};

}  // namespace kivo
