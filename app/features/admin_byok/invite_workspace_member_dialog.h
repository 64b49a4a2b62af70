#pragma once

#include "core/models/workspace_admin_models.h"

#include <QCoro/QCoroTask>
#include <QDialog>

#include <functional>
#include <optional>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace kivo {

// "Undang Anggota Workspace": e-mail, optional display name and role (never owner). It runs
// the invite itself and closes with the new member; a failure stays inside the dialog.
class InviteWorkspaceMemberDialog final : public QDialog {
  Q_OBJECT
public:
  static constexpr int kWidth = 380;
  static constexpr const char* kInvalidEmail = "Masukkan alamat email yang valid.";

  using InviteOperation = std::function<QCoro::Task<WorkspaceMemberDto>(
      QString email, std::optional<QString> displayName, RoleType role)>;

  explicit InviteWorkspaceMemberDialog(InviteOperation invite, QWidget* parent = nullptr);

  // The member the invite returned; set once the dialog was accepted.
  [[nodiscard]] const std::optional<WorkspaceMemberDto>& invitedMember() const { return m_invited; }
  [[nodiscard]] bool submitting() const { return m_submitting; }

  QCoro::Task<void> _submit();

private:
  void setSubmitting(bool submitting);

  InviteOperation m_invite;
  QLineEdit* m_email;
  QLineEdit* m_displayName;
  QComboBox* m_role;
  QLabel* m_error;
  QPushButton* m_cancel;
  QPushButton* m_submit;
  bool m_submitting = false;
  std::optional<WorkspaceMemberDto> m_invited;
};

}  // namespace kivo
