#include "features/tasks/add_task_dialog.h"

#include "core/ui/label_helpers.h"
#include "core/ui/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace kivo {

AddTaskDialog::AddTaskDialog(QWidget* parent) : QDialog(parent) {
  const ui::ColorScheme& c = ui::appScheme();
  setObjectName(QStringLiteral("add_task_dialog"));
  setWindowTitle(QString::fromUtf8(kTitle));
  setModal(true);
  setMinimumWidth(320);

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(24, 24, 24, 16);
  column->setSpacing(16);

  auto* heading = new QLabel(QString::fromUtf8(kTitle), this);
  heading->setObjectName(QStringLiteral("add_task_dialog_title"));
  QFont headingFont = heading->font();
  heading->setFont(ui::scaledFont(headingFont, 22));
  QPalette ink = heading->palette();
  ink.setColor(QPalette::WindowText, c.onSurface);
  heading->setPalette(ink);
  column->addWidget(heading);

  m_field = new QLineEdit(this);
  m_field->setObjectName(QStringLiteral("add_task_title_input"));
  m_field->setPlaceholderText(QString::fromUtf8(kHint));
  m_field->setAccessibleName(QString::fromUtf8(kHint));
  connect(m_field, &QLineEdit::returnPressed, this, &AddTaskDialog::_save);
  column->addWidget(m_field);

  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(8);
  buttons->addStretch(1);
  auto* cancel = new QPushButton(QString::fromUtf8(kCancel), this);
  cancel->setObjectName(QStringLiteral("btn_cancel_add_task"));
  cancel->setFlat(true);
  cancel->setAutoDefault(false);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  buttons->addWidget(cancel);
  auto* save = new QPushButton(QString::fromUtf8(kSave), this);
  save->setObjectName(QStringLiteral("btn_save_task"));
  // Enter is handled by the field itself, so no button grabs it as the default.
  save->setAutoDefault(false);
  connect(save, &QPushButton::clicked, this, &AddTaskDialog::_save);
  buttons->addWidget(save);
  column->addLayout(buttons);

  connect(this, &QDialog::finished, this, [this] { emit closedWith(m_result); });
}

void AddTaskDialog::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  m_field->setFocus(Qt::OtherFocusReason);
}

void AddTaskDialog::_save() {
  // Has to be set before accept(), which emits finished before it returns; closedWith would
  // otherwise carry no value. A field of blanks yields an empty string, not a missing one.
  m_result = m_field->text().trimmed();
  accept();
}

}  // namespace kivo
