/*
 * Holds the folder list for one workspace and changes it through a load, a create, a workspace
 * switch or a toggle, each ending in `changed` so that a listener redraws from the getters. The
 * constructor fills the list with fallback folders, and _loadFolders() later swaps in the server's
 * list. Both coroutines copy what they need before suspending, then check on resuming that this
 * object still exists and that their answer still applies. Notes are matched to folders by id
 * alone, so the fallback ids must stay stable for a given workspace.
 */
#include "features/home/folders/shared_folders_tab_view_state.h"

#include "core/async/lifetime_guard.h"
#include "core/async/spawn.h"
#include "core/errors/error_text.h"
#include "core/errors/kivo_error.h"
#include "core/network/kivo_api_client.h"

#include <QLoggingCategory>

#include <algorithm>
#include <chrono>

namespace kivo {

namespace {

Q_LOGGING_CATEGORY(lcFolders, "kivo.folders")

struct FallbackFolder {
  const char* baseId;
  const char* name;
  const char* icon;
  bool shared;
};

// These base ids are only prefixes: _buildFallbackFolders() appends the workspace id. Changing one
// detaches the local notes already filed under the old id.
constexpr FallbackFolder kFallbackFolders[] = {
    {"fld_default_roadmap", "Proyek & Roadmap", "work", true},
    {"fld_default_standup", "Rapat & Standup", "groups", true},
    {"fld_default_research", "Inovasi AI & Riset", "science", false},
};

// A note without a folder id matches no folder, not even when `folderId` is empty.
qint64 countInFolder(const QList<LocalNoteEntity>& notes, const QString& folderId) {
  return std::count_if(notes.cbegin(), notes.cend(), [&folderId](const LocalNoteEntity& n) {
    return n.folderId && *n.folderId == folderId;
  });
}

QString quotedFolder(const QString& name) {
  return QStringLiteral("Folder \"") + name + QStringLiteral("\"");
}

}  // namespace

// m_folders is computed from the members, not from the parameters, which have been moved from by
// then. This relies on m_workspaceId and m_notes being declared before m_folders in the class.
SharedFoldersTabViewState::SharedFoldersTabViewState(QString workspaceId,
                                                     QList<LocalNoteEntity> notes,
                                                     std::shared_ptr<KivoApiClient> api,
                                                     QObject* parent)
    : QObject(parent),
      m_workspaceId(std::move(workspaceId)),
      m_notes(std::move(notes)),
      m_api(std::move(api)),
      m_folders(_buildFallbackFolders(m_workspaceId, m_notes)) {}

// For workspace "ws_personal" the first id becomes "fld_default_roadmap_ws_personal", and its
// count is the number of notes carrying exactly that folder id.
QList<FolderDto> SharedFoldersTabViewState::_buildFallbackFolders(
    const QString& workspaceId, const QList<LocalNoteEntity>& notes) {
  QList<FolderDto> folders;
  for (const FallbackFolder& f : kFallbackFolders) {
    FolderDto folder;
    folder.id = QString::fromUtf8(f.baseId) + QLatin1Char('_') + workspaceId;
    folder.workspaceId = workspaceId;
    folder.name = QString::fromUtf8(f.name);
    folder.icon = QString::fromUtf8(f.icon);
    folder.isShared = f.shared;
    folder.createdBy = QStringLiteral("system");
    folder.notesCount = countInFolder(notes, folder.id);
    folders.append(folder);
  }
  return folders;
}

// The opened id can outlive its folder: if a fallback folder is open and the server's list arrives
// without it, openedFolderId() still has a value while this returns nothing.
std::optional<FolderDto> SharedFoldersTabViewState::openedFolder() const {
  if (!m_openedFolderId) return std::nullopt;
  for (const FolderDto& folder : m_folders) {
    if (folder.id == *m_openedFolderId) return folder;
  }
  return std::nullopt;
}

QList<LocalNoteEntity> SharedFoldersTabViewState::notesInFolder(const QString& folderId) const {
  QList<LocalNoteEntity> out;
  for (const LocalNoteEntity& note : m_notes) {
    if (note.folderId && *note.folderId == folderId) out.append(note);
  }
  return out;
}

// With a server count of 3 and 5 matching local notes the card shows 5; with 3 and 1 it shows 3.
qint64 SharedFoldersTabViewState::displayedNotesCount(const FolderDto& folder) const {
  return std::max(folder.notesCount, countInFolder(m_notes, folder.id));
}

bool SharedFoldersTabViewState::newFolderSharedByDefault() const {
  return m_workspaceId != QLatin1String(kPersonalWorkspace);
}

QCoro::Task<void> SharedFoldersTabViewState::_loadFolders() {
  const LifetimeGuard guard(this);
  const quint64 ticket = ++m_loadTicket;
  // Local copies, because setWorkspace() may replace the member during the wait, and the shared
  // pointer keeps the client alive until the request ends.
  const QString workspaceId = m_workspaceId;
  const std::shared_ptr<KivoApiClient> api = m_api;
  m_loading = true;
  emit changed();
  try {
    // Thrown inside the try block so that having no client takes the same path as a failed
    // request.
    if (!api) throw StateError(QStringLiteral("No API client"));
    QList<FolderDto> folders = co_await api->listFolders(workspaceId);
    if (guard.isGone() || ticket != m_loadTicket) co_return;
    m_folders = std::move(folders);
  } catch (...) {
    // Offline or refused: the fallback folders (or the last list) stay, without a message.
    qCInfo(lcFolders).noquote() << "folder list unavailable:"
                                << errorText(std::current_exception());
    // A superseded load leaves m_loading alone, since the newer load is still running and will
    // clear it.
    if (guard.isGone() || ticket != m_loadTicket) co_return;
  }
  m_loading = false;
  emit changed();
}

void SharedFoldersTabViewState::setWorkspace(QString workspaceId,
                                             std::optional<QList<LocalNoteEntity>> notes) {
  if (notes) m_notes = std::move(*notes);
  // The optional still counts as engaged after its list was moved out, so testing `notes` again
  // below correctly tells whether new notes came in.
  if (workspaceId == m_workspaceId) {
    if (notes) emit changed();
    return;
  }
  m_workspaceId = std::move(workspaceId);
  m_openedFolderId.reset();
  m_statusMessage.reset();
  // Built after the notes were replaced, so the fallback counts already reflect the new
  // workspace's notes.
  m_folders = _buildFallbackFolders(m_workspaceId, m_notes);
  emit changed();
  spawn(_loadFolders(), this);
}

void SharedFoldersTabViewState::setNotes(QList<LocalNoteEntity> notes) {
  m_notes = std::move(notes);
  emit changed();
}

QCoro::Task<void> SharedFoldersTabViewState::createFolder(CreateFolderResult request) {
  const LifetimeGuard guard(this);
  const QString workspaceId = m_workspaceId;
  const std::shared_ptr<KivoApiClient> api = m_api;
  std::optional<FolderDto> created;
  try {
    if (!api) throw StateError(QStringLiteral("No API client"));
    created = co_await api->createFolder(request.isShared, request.name, workspaceId);
  } catch (...) {
    qCInfo(lcFolders).noquote() << "folder kept locally:" << errorText(std::current_exception());
  }
  // A folder made for a workspace the user has since left does not belong in this list.
  if (guard.isGone() || m_workspaceId != workspaceId) co_return;
  // Either way the new folder goes to the top of the list; the message tells the user whether it
  // reached the server.
  if (created) {
    m_folders.prepend(*created);
    m_statusMessage = quotedFolder(request.name) + QStringLiteral(" berhasil dibuat.");
  } else {
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    FolderDto local;
    // The microsecond clock gives the local folder an id without the server's help, and the prefix
    // keeps it apart from the fallback ids.
    local.id = QStringLiteral("fld_local_") + QString::number(micros);
    local.workspaceId = workspaceId;
    local.name = request.name;
    local.isShared = request.isShared;
    local.createdBy = QStringLiteral("local");
    m_folders.prepend(local);
    m_statusMessage = quotedFolder(request.name) + QStringLiteral(" disimpan lokal.");
  }
  emit changed();
}

void SharedFoldersTabViewState::toggleFolder(const QString& folderId) {
  // An empty optional never equals a string, so the first tap opens. Tapping A then B leaves B
  // open; tapping A twice leaves none open.
  if (m_openedFolderId == folderId) {
    m_openedFolderId.reset();
  } else {
    m_openedFolderId = folderId;
  }
  emit changed();
}

}  // namespace kivo
