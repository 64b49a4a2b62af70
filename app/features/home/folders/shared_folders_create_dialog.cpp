/*
 * Lays out a small form with a folder name and a shared switch, and reports its outcome by signal.
 * Enter in the name field and "Simpan" both lead to save(), which stores a result and then
 * accepts, while "Batal" rejects. Both routes end in done(), which clears the result on rejection
 * and emits it once.
 */
#include "features/home/folders/shared_folders_create_dialog.h"

#include "core/ui/label_helpers.h"

#include "core/branding/kivo_switch.h"
#include "core/ui/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace kivo {

namespace {

using ui::setInk;

using ui::wrappedLabel;

}  // namespace

CreateFolderDialog::CreateFolderDialog(bool initialShared, QWidget* parent) : QDialog(parent) {
  const ui::ColorScheme& c = ui::appScheme();
  const QString title = QStringLiteral("Buat Folder Catatan");
  setObjectName(QStringLiteral("create_folder_dialog"));
  setWindowTitle(title);
  setFixedWidth(kWidth);
  setAutoFillBackground(true);
  QPalette background = palette();
  background.setColor(QPalette::Window, c.surfaceContainerHigh);
  setPalette(background);

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(24, 24, 24, 16);
  column->setSpacing(16);

  auto* heading = wrappedLabel(title, this);
  heading->setObjectName(QStringLiteral("create_folder_title"));
  QFont headingFont = heading->font();
  headingFont.setPointSizeF(headingFont.pointSizeF() * 1.35);
  heading->setFont(headingFont);
  setInk(heading, c.onSurface);
  column->addWidget(heading);

  auto* fieldColumn = new QVBoxLayout;
  fieldColumn->setSpacing(4);
  auto* fieldLabel = new QLabel(QStringLiteral("Nama Folder"), this);
  fieldLabel->setObjectName(QStringLiteral("folder_name_label"));
  setInk(fieldLabel, c.onSurfaceVariant);
  fieldColumn->addWidget(fieldLabel);
  m_name = new QLineEdit(this);
  m_name->setObjectName(QStringLiteral("folder_name_input"));
  m_name->setPlaceholderText(QStringLiteral("Contoh: Audit Klien Q4"));
  m_name->setAccessibleName(QStringLiteral("Nama Folder"));
  fieldLabel->setBuddy(m_name);
  fieldColumn->addWidget(m_name);
  column->addLayout(fieldColumn);

  auto* sharedRow = new QHBoxLayout;
  sharedRow->setSpacing(16);
  auto* sharedTexts = new QVBoxLayout;
  sharedTexts->setSpacing(2);
  auto* sharedTitle = wrappedLabel(QStringLiteral("Shared Folder Tim"), this);
  setInk(sharedTitle, c.onSurface);
  sharedTexts->addWidget(sharedTitle);
  auto* sharedText =
      wrappedLabel(QStringLiteral("Dapat diakses seluruh anggota workspace aktif."), this);
  setInk(sharedText, c.onSurfaceVariant);
  sharedTexts->addWidget(sharedText);
  sharedRow->addLayout(sharedTexts, 1);
  _isShared = new KivoSwitch(this);
  _isShared->setObjectName(QStringLiteral("switch_folder_is_shared"));
  _isShared->setAccessibleName(QStringLiteral("Shared Folder Tim"));
  _isShared->setChecked(initialShared);
  sharedRow->addWidget(_isShared, 0, Qt::AlignVCenter);
  column->addLayout(sharedRow);

  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(8);
  buttons->addStretch(1);
  auto* cancel = new QPushButton(QStringLiteral("Batal"), this);
  cancel->setObjectName(QStringLiteral("btn_cancel_folder"));
  cancel->setFlat(true);
  // QDialog makes its push buttons auto-default, so Enter in the name field would also click one
  // of them, possibly this one. With that turned off on both buttons, Enter acts through
  // returnPressed and save() alone.
  cancel->setAutoDefault(false);
  buttons->addWidget(cancel);
  auto* save = new QPushButton(QStringLiteral("Simpan"), this);
  save->setObjectName(QStringLiteral("btn_save_folder"));
  save->setAutoDefault(false);
  buttons->addWidget(save);
  column->addLayout(buttons);

  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(save, &QPushButton::clicked, this, &CreateFolderDialog::save);
  connect(m_name, &QLineEdit::returnPressed, this, &CreateFolderDialog::save);
}

// Reads the switch as it stands now, which can differ from the stored result until save() has run.
bool CreateFolderDialog::isShared() const {
  return _isShared->isChecked();
}

// Gives the raw text, spaces included; save() does the trimming, so "  Audit " here becomes
// "Audit" in the result.
QString CreateFolderDialog::nameText() const {
  return m_name->text();
}

void CreateFolderDialog::save() {
  const QString name = m_name->text().trimmed();
  // A blank name is not a folder: the dialog simply stays open.
  if (name.isEmpty()) {
    m_name->setFocus();
    return;
  }
  // Must be set before accept(), because accept() runs done() at once and done() emits m_result.
  m_result = CreateFolderResult{_isShared->isChecked(), name};
  accept();
}

// Escape and the window's close button also arrive here, through QDialog's reject(), so this
// override covers them without handlers of their own.
void CreateFolderDialog::done(int code) {
  if (code != QDialog::Accepted) m_result.reset();
  QDialog::done(code);
  // A repeated done() still reaches the base class, but the flag keeps closedWith from being
  // emitted twice.
  if (m_closed) return;
  m_closed = true;
  emit closedWith(m_result);
}

}  // namespace kivo
