#include "features/admin_byok/invite_workspace_member_dialog.h"

#include "core/async/lifetime_guard.h"
#include "core/async/spawn.h"
#include "core/errors/error_text.h"
#include "core/errors/failure_ux.h"
#include "core/errors/kivo_api_exception.h"
#include "core/ui/label_helpers.h"
#include "core/ui/theme.h"
#include "features/admin_byok/admin_byok_logging.h"
#include "features/admin_byok/admin_byok_screen_state.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace kivo {

namespace {

QLabel* fieldLabel(const QString& text, QWidget* buddy, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setBuddy(buddy);
  return label;
}

// What the dialog says of a failed invite: the mapped message, never the raw failure text.
QString inviteFailureText(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const KivoApiException& e) {
    if (AdminByokSettingsScreenState::isAdminOnlyRefusal(e)) {
      return QString::fromUtf8(AdminByokSettingsScreenState::kAdminOnlyMessage);
    }
  } catch (...) {
  }
  return describeFailure(failure).message;
}

}  // namespace

InviteWorkspaceMemberDialog::InviteWorkspaceMemberDialog(InviteOperation invite, QWidget* parent)
    : QDialog(parent), m_invite(std::move(invite)) {
  setObjectName(QStringLiteral("invite_member_dialog"));
  setWindowTitle(QStringLiteral("Undang Anggota Workspace"));
  setModal(true);
  setFixedWidth(kWidth);
  auto* column = new QVBoxLayout(this);
  column->setSpacing(8);
  auto* title = new QLabel(QStringLiteral("Undang Anggota Workspace"), this);
  QFont bold = title->font();
  bold.setBold(true);
  bold.setPointSizeF(bold.pointSizeF() * 1.15);
  title->setFont(bold);
  column->addWidget(title);

  m_email = new QLineEdit(this);
  m_email->setObjectName(QStringLiteral("invite_email_input"));
  m_email->setPlaceholderText(QStringLiteral("nama@perusahaan.co.id"));
  m_email->setInputMethodHints(Qt::ImhEmailCharactersOnly | Qt::ImhNoAutoUppercase);
  m_email->setAccessibleName(QStringLiteral("Email Kantor Anggota"));
  column->addWidget(fieldLabel(QStringLiteral("Email Kantor Anggota"), m_email, this));
  column->addWidget(m_email);

  m_displayName = new QLineEdit(this);
  m_displayName->setObjectName(QStringLiteral("invite_display_name_input"));
  m_displayName->setAccessibleName(QStringLiteral("Nama Tampilan (Opsional)"));
  column->addWidget(fieldLabel(QStringLiteral("Nama Tampilan (Opsional)"), m_displayName, this));
  column->addWidget(m_displayName);

  m_role = new QComboBox(this);
  m_role->setObjectName(QStringLiteral("invite_role_dropdown"));
  m_role->setAccessibleName(QStringLiteral("Peran RBAC"));
  m_role->addItem(QStringLiteral("Admin (admin)"), static_cast<int>(RoleType::admin));
  m_role->addItem(QStringLiteral("Member (member)"), static_cast<int>(RoleType::member));
  m_role->addItem(QStringLiteral("Viewer (viewer)"), static_cast<int>(RoleType::viewer));
  m_role->setCurrentIndex(1);
  column->addWidget(fieldLabel(QStringLiteral("Peran RBAC"), m_role, this));
  column->addWidget(m_role);

  m_error = ui::wrappedLabel(QString(), this);
  m_error->setObjectName(QStringLiteral("invite_error_text"));
  ui::setInk(m_error, ui::appScheme().error);
  m_error->hide();
  column->addWidget(m_error);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  m_cancel = new QPushButton(QStringLiteral("Batal"), this);
  m_cancel->setObjectName(QStringLiteral("btn_cancel_invite_member"));
  m_cancel->setFlat(true);
  m_cancel->setAutoDefault(false);
  m_submit = new QPushButton(QStringLiteral("Undang"), this);
  m_submit->setObjectName(QStringLiteral("btn_submit_invite_member"));
  m_submit->setDefault(true);
  buttons->addWidget(m_cancel);
  buttons->addWidget(m_submit);
  column->addLayout(buttons);

  connect(m_cancel, &QPushButton::clicked, this, [this] {
    if (!m_submitting) reject();
  });
  connect(m_submit, &QPushButton::clicked, this, [this] { spawn(_submit(), this); });
  setTabOrder(m_email, m_displayName);
  setTabOrder(m_displayName, m_role);
  setTabOrder(m_role, m_cancel);
  setTabOrder(m_cancel, m_submit);
  m_email->setFocus();
}

void InviteWorkspaceMemberDialog::setSubmitting(bool submitting) {
  m_submitting = submitting;
  m_submit->setEnabled(!submitting);
  m_cancel->setEnabled(!submitting);
}

QCoro::Task<void> InviteWorkspaceMemberDialog::_submit() {
  const LifetimeGuard guard(this);
  if (m_submitting) co_return;
  const QString email = m_email->text().trimmed();
  if (email.isEmpty() || !email.contains(QLatin1Char('@'))) {
    m_error->setText(QString::fromUtf8(kInvalidEmail));
    m_error->show();
    co_return;
  }
  const QString name = m_displayName->text().trimmed();
  const std::optional<QString> displayName =
      name.isEmpty() ? std::nullopt : std::optional<QString>(name);
  const auto role = static_cast<RoleType>(m_role->currentData().toInt());
  setSubmitting(true);
  m_error->clear();
  m_error->hide();
  try {
    WorkspaceMemberDto member = co_await m_invite(email, displayName, role);
    if (guard.isGone()) co_return;
    m_invited = std::move(member);
    setSubmitting(false);
    accept();
  } catch (...) {
    if (guard.isGone()) co_return;
    qCInfo(lcAdmin) << "invite failed:" << errorText(std::current_exception());
    setSubmitting(false);
    m_error->setText(inviteFailureText(std::current_exception()));
    m_error->show();
  }
}

}  // namespace kivo
