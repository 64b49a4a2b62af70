#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>
#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

#include "core/auth/auth_credentials.h"
#include "core/models/auth_session_response.h"
#include "core/models/local_entities.h"
#include "core/models/note_models.h"
#include "features/home/screen/home_failure_notice.h"

namespace kivo {

class ServiceRegistry;

// The sections of the home screen, in navigation order.
enum class HomeTab { allNotes, actionItems, calendar, reminders, folders, settings };

// Everything the home screen knows and does for the active workspace, without any widget:
// local-first loads with best-effort server refreshes, workspace switching, recovering an
// interrupted recording, and the requests to open the recorder, a note, pairing or live mode
// (the view answers those, since they open windows).
class KivoHomeController final : public QObject {
  Q_OBJECT
public:
  static constexpr int kMaxNotes = 100;

  explicit KivoHomeController(ServiceRegistry& registry, QObject* parent = nullptr);
  ~KivoHomeController() override;

  // Reads the active workspace (default "ws_personal"), starts listening for watch recordings
  // and starts the first load. Call once, when the screen is first shown.
  void start();

  [[nodiscard]] HomeTab currentTab() const { return m_currentTab; }
  [[nodiscard]] const QString& activeWorkspaceId() const { return m_activeWorkspaceId; }
  [[nodiscard]] const std::optional<QString>& selectedNoteId() const { return m_selectedNoteId; }
  // Where the selected note should open its transcript (original recording timeline), when it
  // was chosen from a search hit; none when it was chosen from the list.
  [[nodiscard]] const std::optional<qint64>& selectedTranscriptOriginalMs() const {
    return m_selectedTranscriptOriginalMs;
  }
  [[nodiscard]] const std::optional<AiSettingsResponse>& aiSettings() const { return m_aiSettings; }
  [[nodiscard]] const std::optional<QList<WorkspaceSummary>>& workspaces() const {
    return m_workspaces;
  }
  [[nodiscard]] const QList<LocalNoteEntity>& notes() const { return m_notes; }
  // The error code the server refused a note's processing with, for notes whose sync stopped
  // (not retried by itself); none for every other note.
  [[nodiscard]] std::optional<QString> syncFailureCode(const QString& noteId) const;
  [[nodiscard]] const QList<LocalRecordingSessionEntity>& recoverableSessions() const {
    return m_recoverableSessions;
  }
  [[nodiscard]] bool isLoading() const { return m_isLoading; }
  [[nodiscard]] bool isRecovering() const { return m_isRecovering; }
  // Signed in and the server's note list of the active workspace has not answered yet: an
  // empty local list is not yet the workspace's.
  [[nodiscard]] bool isAwaitingServerNotes() const { return m_awaitingServerNotes; }
  // What the notes column explains above the list (a failed server list, a refused
  // workspace); none when all went well.
  [[nodiscard]] const std::optional<HomeFailureNotice>& notice() const { return m_notice; }

  // The chooser's entries: the three built-in workspaces with the server's list merged over
  // them by id (a server entry replaces a built-in one in place; others follow in order).
  [[nodiscard]] QList<WorkspaceSummary> mergedWorkspaces() const;
  [[nodiscard]] static QList<WorkspaceSummary> builtInWorkspaces();

  // True when the workspace list is unknown or empty, or does not list the active workspace;
  // otherwise that workspace's allow_desktop_system_audio.
  [[nodiscard]] bool isSystemAudioAllowedForActiveWorkspace() const;

  // The server now holds `allowed` as the system-audio policy of `workspaceId`: the
  // workspace list says so at once and is read again from the server.
  void applySystemAudioPolicy(const QString& workspaceId, bool allowed);

  void setTab(HomeTab tab);
  void switchWorkspace(const QString& workspaceId);
  // The notice's "Coba Lagi": loads the active workspace again.
  void retryLoad();
  // Runs the work behind the action button of the last snackbar asked for (its retry).
  void triggerSnackbarAction();
  // Selects a note and asks the view to open its detail as a full page, at a transcript
  // position when a search hit gave one.
  void handleSelectNoteId(const QString& noteId,
                          std::optional<qint64> transcriptOriginalMs = std::nullopt);
  // Selects a note; the desktop shell shows it in its detail pane.
  void selectNoteForDesktop(const QString& noteId,
                            std::optional<qint64> transcriptOriginalMs = std::nullopt);
  void openRecorderSheet(std::optional<QString> initialTitle = std::nullopt);
  // Reads the active workspace's notes from the local store again (a page changed one).
  void refreshLocalNotes();
  void openDesktopQrPairing();
  // Live mode for the selected note, or "live_note_" + the workspace id without one.
  void openLiveMode();
  // What the pairing screen's completion callback does with the new session.
  void onPairingCompleted(const AuthSessionResponse& session);
  // The pairing screen signed this device out: what came from the server with the session
  // is dropped and the workspace reloads as signed out (local data only).
  void onSignedOut();

  // Loads a workspace: recovery scan, recoverable sessions and local notes first, then the
  // best-effort server steps. Results for a workspace that is no longer active are dropped.
  QCoro::Task<void> loadDataForWorkspace(QString workspaceId, bool syncWatchPending = true);
  // Finishes an interrupted recording: finalise, trim, pack, sync, reload.
  QCoro::Task<void> recoverSession(LocalRecordingSessionEntity session);

signals:
  // Any field above changed: the layouts rebuild.
  void changed();
  void openNoteDetailRequested(const QString& workspaceId, const QString& noteId,
                               std::optional<qint64> transcriptOriginalMs);
  void recorderSheetRequested(const std::optional<QString>& initialTitle, bool systemAudioAllowed);
  void desktopQrPairingRequested();
  void liveModeRequested(const QString& workspaceId, const QString& noteId);
  // A short message for the user; `isError` shows it in red. With an action label the
  // snackbar offers a button that calls triggerSnackbarAction().
  void snackbarRequested(const QString& text, bool isError, const QString& actionLabel);

private:
  [[nodiscard]] bool isStillCurrent(const QString& workspaceId) const;
  void setNotes(QList<LocalNoteEntity> notes);
  // Makes `workspaceId` the active one and loads it; the notice is left to the caller.
  void activate(const QString& workspaceId);
  // The server's note list of `workspaceId` failed: explain it, and leave a workspace the
  // server refuses for the one the user came from (or the session's own).
  void onServerNotesFailed(const QString& workspaceId, const std::exception_ptr& failure,
                           const std::optional<QString>& sessionWorkspaceId);
  QCoro::Task<std::optional<AuthCredentials>> session();
  QCoro::Task<bool> hasSession();
  QCoro::Task<void> syncRemoteNotesBestEffort(QString workspaceId);
  QCoro::Task<void> loadAiSettingsBestEffort(QString workspaceId);
  QCoro::Task<void> refreshWorkspacesBestEffort();
  QCoro::Task<void> syncWatchPendingBestEffort(QString workspaceId);
  QCoro::Task<void> reloadNotes(QString workspaceId);
  QCoro::Task<void> loadSyncFailures(QString workspaceId);

  ServiceRegistry& m_registry;

  HomeTab m_currentTab = HomeTab::allNotes;
  QString m_activeWorkspaceId;
  std::optional<QString> m_selectedNoteId;
  std::optional<qint64> m_selectedTranscriptOriginalMs;
  std::optional<AiSettingsResponse> m_aiSettings;
  std::optional<QList<WorkspaceSummary>> m_workspaces;
  // Bumped by every read of the workspace list, so only the newest answer is kept.
  quint64 m_workspacesTicket = 0;
  QList<LocalNoteEntity> m_notes;
  // Note id -> the error code its refused stage recorded.
  QHash<QString, QString> m_syncFailures;
  // Coalesces the scheduler's bursts of note updates into one reload.
  QTimer* m_syncReload = nullptr;
  QList<LocalRecordingSessionEntity> m_recoverableSessions;
  bool m_isLoading = false;
  bool m_isRecovering = false;
  bool m_awaitingServerNotes = false;
  std::optional<HomeFailureNotice> m_notice;
  // The workspace active before the last switch: where a refused switch goes back to.
  std::optional<QString> m_switchedFrom;
  std::function<void()> m_snackbarAction;
};

}  // namespace kivo
