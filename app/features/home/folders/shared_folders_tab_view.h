#pragma once

#include "core/models/folder_models.h"
#include "core/models/local_entities.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QProgressBar;
class QPushButton;
class QVBoxLayout;

namespace kivo {

class CreateFolderDialog;
class KivoApiClient;
class SharedFoldersTabViewState;

// The folders tab: the active workspace's note folders as cards (fallback folders until the
// server answers), a "Folder Baru" button that opens the create dialog, and, below the open
// folder's card list, the local notes filed in that folder. Tapping a note hands its id to
// the note-selection callback.
//
// Keys: btn_create_shared_folder, "folder_card_<folder id>", "folder_note_card_<note id>",
// folders_status_message, folders_loading_bar, folders_empty_card, folder_notes_heading,
// folder_notes_empty_card; the dialog's folder_name_input, switch_folder_is_shared and
// btn_save_folder.
class SharedFoldersTabView final : public QWidget {
  Q_OBJECT
public:
  using NoteSelected = std::function<void(const QString& noteId)>;

  // Starts loading the workspace's folders at once.
  SharedFoldersTabView(QString workspaceId, QList<LocalNoteEntity> notes,
                       std::shared_ptr<KivoApiClient> api, NoteSelected onNoteSelected,
                       QWidget* parent = nullptr);
  ~SharedFoldersTabView() override;

  [[nodiscard]] SharedFoldersTabViewState& state() { return *m_state; }
  // The create dialog while it is open.
  [[nodiscard]] CreateFolderDialog* createDialog() const { return m_dialog; }

  // Another workspace: closes the open folder and reloads (a no-op for the same workspace
  // apart from taking the notes).
  void setWorkspaceId(QString workspaceId, std::optional<QList<LocalNoteEntity>> notes = {});
  void setNotes(QList<LocalNoteEntity> notes);

  // "Folder Baru": opens the dialog; saving it creates the folder.
  CreateFolderDialog* _openCreateFolderDialog();

private:
  void buildView();
  void render();
  QWidget* buildFolderCard(const FolderDto& folder, bool open, QWidget* parent);
  QWidget* buildNoteCard(const LocalNoteEntity& note, QWidget* parent);
  QWidget* buildTextCard(const QString& key, const QString& text, QWidget* parent);

  SharedFoldersTabViewState* m_state;
  NoteSelected m_onNoteSelected;
  QPointer<CreateFolderDialog> m_dialog;

  QLabel* m_heading = nullptr;
  QPushButton* m_createButton = nullptr;
  QLabel* m_status = nullptr;
  QProgressBar* m_progress = nullptr;
  QVBoxLayout* m_column = nullptr;
  // Rebuilt on every change: the folder cards and the open folder's notes.
  QWidget* m_list = nullptr;
};

}  // namespace kivo
