#pragma once

#include "core/models/folder_models.h"
#include "core/models/local_entities.h"

#include <QList>
#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>

namespace kivo {

class KivoApiClient;

// What the create-folder dialog closes with when the user saves.
struct CreateFolderResult {
  bool isShared = false;
  QString name;
  bool operator==(const CreateFolderResult&) const = default;
};

// The folders tab's state and actions, without any widget: the folder list (fallback folders
// until the server answers, and kept when it cannot be reached), the opened folder, the
// loading flag and the status message. `changed` fires after every change.
class SharedFoldersTabViewState final : public QObject {
  Q_OBJECT
public:
  // The workspace in which a new folder starts private rather than shared.
  static constexpr const char* kPersonalWorkspace = "ws_personal";

  // Does not load: the view calls _loadFolders() once it is set up.
  SharedFoldersTabViewState(QString workspaceId, QList<LocalNoteEntity> notes,
                            std::shared_ptr<KivoApiClient> api, QObject* parent = nullptr);

  // The three folders every workspace shows until the server has answered, with identifiers
  // suffixed by the workspace and counts taken from the local notes.
  [[nodiscard]] static QList<FolderDto> _buildFallbackFolders(const QString& workspaceId,
                                                              const QList<LocalNoteEntity>& notes);

  [[nodiscard]] const QString& workspaceId() const { return m_workspaceId; }
  [[nodiscard]] const QList<LocalNoteEntity>& notes() const { return m_notes; }
  [[nodiscard]] const QList<FolderDto>& folders() const { return m_folders; }
  [[nodiscard]] const std::optional<QString>& openedFolderId() const { return m_openedFolderId; }
  [[nodiscard]] bool loading() const { return m_loading; }
  [[nodiscard]] const std::optional<QString>& statusMessage() const { return m_statusMessage; }

  // The opened folder while it is in the list.
  [[nodiscard]] std::optional<FolderDto> openedFolder() const;
  // The workspace's notes filed under `folderId`, in the given order.
  [[nodiscard]] QList<LocalNoteEntity> notesInFolder(const QString& folderId) const;
  // The count a folder card shows: the server's count or the local one, whichever is larger
  // (the server may not yet know about notes moved offline).
  [[nodiscard]] qint64 displayedNotesCount(const FolderDto& folder) const;
  // Whether the create dialog's shared switch starts on.
  [[nodiscard]] bool newFolderSharedByDefault() const;

  // Asks the server for the folder list. A failure keeps what is shown, silently.
  QCoro::Task<void> _loadFolders();
  // A new workspace: closes the open folder, drops the message, shows that workspace's
  // fallback folders and reloads. Notes are replaced as well when the caller has them.
  void setWorkspace(QString workspaceId, std::optional<QList<LocalNoteEntity>> notes = {});
  // Fresh local notes (for example after one was moved into a folder).
  void setNotes(QList<LocalNoteEntity> notes);
  // Creates the folder on the server; when that fails the folder is kept in memory only.
  QCoro::Task<void> createFolder(CreateFolderResult request);
  // Opens a folder, or closes it when it is the one open.
  void toggleFolder(const QString& folderId);

signals:
  void changed();

private:
  QString m_workspaceId;
  QList<LocalNoteEntity> m_notes;
  std::shared_ptr<KivoApiClient> m_api;
  QList<FolderDto> m_folders;
  std::optional<QString> m_openedFolderId;
  bool m_loading = false;
  std::optional<QString> m_statusMessage;
  // Each load takes a ticket; only the newest load's answer is applied, so a slow answer
  // for a workspace the user already left cannot overwrite the current one.
  quint64 m_loadTicket = 0;
};

}  // namespace kivo
