#pragma once

#include "core/models/folder_models.h"
#include "core/models/note_action_models.h"

#include <QDialog>
#include <QList>
#include <QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

class QButtonGroup;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

// The note page's dialogs: the workspace's summary templates, a new template, the translation
// choices and the folder to move the note to. Each opens window-modal with open() and reports
// through finished(); none of them talks to the server except the create dialog, which runs
// the creation it is given.
namespace kivo {

class TemplatesDialog final : public QDialog {
  Q_OBJECT
public:
  enum class Choice { closed, apply, create };

  TemplatesDialog(const QList<CustomTemplateDto>& templates, QWidget* parent = nullptr);

  // "Terapkan" is disabled while a summary is being written.
  void setApplyEnabled(bool enabled);
  [[nodiscard]] Choice choice() const noexcept { return m_choice; }
  // The template whose "Terapkan" was pressed.
  [[nodiscard]] const std::optional<CustomTemplateDto>& chosen() const noexcept { return m_chosen; }

private:
  Choice m_choice = Choice::closed;
  std::optional<CustomTemplateDto> m_chosen;
  QList<QPushButton*> m_applyButtons;
};

class CreateTemplateDialog final : public QDialog {
  Q_OBJECT
public:
  // Creates the template on the server from the trimmed fields; a failure is shown here.
  using Creator = std::function<QCoro::Task<CustomTemplateDto>(QString name, QString prompt)>;

  explicit CreateTemplateDialog(Creator creator, QWidget* parent = nullptr);

  // Set once the dialog closed with "Simpan Template".
  [[nodiscard]] const std::optional<CustomTemplateDto>& created() const noexcept {
    return m_created;
  }
  [[nodiscard]] QString errorText() const;

private:
  void _save();
  QCoro::Task<void> _create(QString name, QString prompt);
  void _setSaving(bool saving);
  void _showError(const QString& text);

  Creator m_creator;
  QLineEdit* m_name;
  QPlainTextEdit* m_prompt;
  QLabel* m_error;
  QPushButton* m_cancel;
  QPushButton* m_saveButton;
  std::optional<CustomTemplateDto> m_created;
};

class TranslateDialog final : public QDialog {
  Q_OBJECT
public:
  explicit TranslateDialog(QWidget* parent = nullptr);

  // As the chip reads: "English" (the first choice), "Bahasa Indonesia", "Japanese", "Mandarin".
  [[nodiscard]] QString language() const;
  // "summary" (the first choice) or "both".
  [[nodiscard]] QString scope() const;

private:
  QButtonGroup* m_languages;
  QButtonGroup* m_scopes;
};

class MoveToFolderDialog final : public QDialog {
  Q_OBJECT
public:
  // `current` is preselected; none (or an id not in the list) selects the workspace root.
  MoveToFolderDialog(const QList<FolderDto>& folders, std::optional<QString> current,
                     QWidget* parent = nullptr);

  // None for "Tanpa Folder (Root Workspace)".
  [[nodiscard]] std::optional<QString> selectedFolderId() const;

private:
  QButtonGroup* m_options;
  QList<FolderDto> m_folders;
};

}  // namespace kivo
