#include "features/home/screen/kivo_home_controller.h"

#include <QLoggingCategory>
#include <QPointer>

#include "core/async/lifetime_guard.h"
#include "core/async/spawn.h"
#include "core/auth/token_storage.h"
#include "core/database/local_kivo_database.h"
#include "core/database/now_iso.h"
#include "core/errors/error_text.h"
#include "core/errors/failure_ux.h"
#include "core/errors/kivo_api_exception.h"
#include "core/models/note_enums.h"
#include "core/network/kivo_api_client.h"
#include "core/network/network_providers.h"
#include "core/providers/core_providers.h"
#include "core/providers/service_registry.h"
#include "core/sync/note_sync_engine.h"
#include "core/sync/note_sync_providers.h"
#include "core/sync/note_sync_scheduler.h"
#include "features/recorder/recorder_providers.h"
#include "features/recorder/recording_finisher.h"
#include "features/recorder/recording_recovery_service.h"
#include "features/watch_companion/watch_companion_providers.h"
#include "features/watch_companion/wear_companion_sync_service.h"

Q_LOGGING_CATEGORY(lcHome, "kivo.home")

namespace kivo {
namespace {

// Used by start() when no workspace is stored. It equals the id of the first built-in entry, so
// the fallback has a row in the chooser even before the server's list arrives.
constexpr const char* kDefaultWorkspace = "ws_personal";

constexpr const char* kRecoverFailedPrefix = "Gagal memulihkan sesi: ";
constexpr const char* kNotMemberTitle = "Bukan Anggota Workspace";

// The server keeps a workspace's notes from anyone it does not count among its members.
QString notMemberMessage(const QString& workspaceId) {
  return QStringLiteral("Anda bukan anggota workspace ") + workspaceId +
         QStringLiteral(
             ". Minta admin workspace untuk mengundang Anda, atau pilih workspace lain.");
}

// A 403 on a workspace's own note list: this account has no way into that workspace.
std::optional<KivoApiException> workspaceRefusal(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const KivoApiException& e) {
    if (e.status() == 403) return e;
  } catch (...) {
  }
  return std::nullopt;
}

// Company domains of the two built-in office workspaces (fixed when the client is built).
constexpr const char* kPalomirDomain = "palomir.co.id";
constexpr const char* kOrvelleDomain = "orvelle.co.id";

// The owner role and the system audio permission are the same for the built-in entries; they hold
// until mergedWorkspaces() replaces the whole entry with the server's.
WorkspaceSummary builtIn(const char* id, const char* slug, const char* name, WorkspaceType type,
                         std::optional<QString> domain, bool pro) {
  WorkspaceSummary w;
  w.id = QString::fromLatin1(id);
  w.slug = QString::fromLatin1(slug);
  w.name = QString::fromLatin1(name);
  w.type = type;
  w.domain = std::move(domain);
  w.role = RoleType::owner;
  w.effectiveCanUsePro = pro;
  w.allowDesktopSystemAudio = true;
  return w;
}

}  // namespace

// Starting a running QTimer begins its interval again, so updates at 0, 100 and 200 ms give one
// reload at about 450 ms. The workspace id is read when the timer fires, so a switch during the
// wait reloads the new workspace.
KivoHomeController::KivoHomeController(ServiceRegistry& registry, QObject* parent)
    : QObject(parent), m_registry(registry), m_syncReload(new QTimer(this)) {
  m_syncReload->setSingleShot(true);
  m_syncReload->setInterval(250);
  connect(m_syncReload, &QTimer::timeout, this,
          [this] { spawn(reloadNotes(m_activeWorkspaceId), this); });
}

// Answers from the map that loadSyncFailures() last stored and does no reading itself, so it can
// be called while painting or building tiles.
std::optional<QString> KivoHomeController::syncFailureCode(const QString& noteId) const {
  const auto it = m_syncFailures.constFind(noteId);
  if (it == m_syncFailures.constEnd()) return std::nullopt;
  return it.value();
}

KivoHomeController::~KivoHomeController() = default;

QList<WorkspaceSummary> KivoHomeController::builtInWorkspaces() {
  return {builtIn("ws_personal", "personal", "Personal Workspace", WorkspaceType::personal,
                  std::nullopt, false),
          builtIn("ws_office", "palomir-id", "Palomir Office", WorkspaceType::office,
                  QString::fromLatin1(kPalomirDomain), true),
          builtIn("ws_orvelle", "orvelle-id", "Orvelle Office", WorkspaceType::office,
                  QString::fromLatin1(kOrvelleDomain), true)};
}

QList<WorkspaceSummary> KivoHomeController::mergedWorkspaces() const {
  QList<WorkspaceSummary> merged = builtInWorkspaces();
  if (!m_workspaces) return merged;
  for (const WorkspaceSummary& server : *m_workspaces) {
    auto it = std::find_if(merged.begin(), merged.end(),
                           [&](const WorkspaceSummary& w) { return w.id == server.id; });
    // The 3 is the number of built-in entries and must follow builtInWorkspaces(). For a server
    // list of ws_office, ws_x, ws_x the result is Personal, the server's ws_office, Orvelle, ws_x:
    // the second ws_x is found at index 3, matches neither branch and is dropped. Of two entries
    // with the same built-in id, the later one wins.
    if (it != merged.end() && it - merged.begin() < 3) {
      *it = server;
    } else if (it == merged.end()) {
      merged.append(server);
    }
  }
  return merged;
}

// Looks in the server's list alone, not in mergedWorkspaces(). Since the answer without an entry
// is true, a denial takes effect only once the server's list has been loaded.
bool KivoHomeController::isSystemAudioAllowedForActiveWorkspace() const {
  if (!m_workspaces || m_workspaces->isEmpty()) return true;
  for (const WorkspaceSummary& w : *m_workspaces) {
    if (w.id == m_activeWorkspaceId) return w.allowDesktopSystemAudio;
  }
  return true;
}

// Compares ids, not loads: after a switch from A to B and back to A, a load begun for the first A
// counts as current again, which is fine because its data still belongs to A.
bool KivoHomeController::isStillCurrent(const QString& workspaceId) const {
  return m_activeWorkspaceId == workspaceId;
}

void KivoHomeController::setNotes(QList<LocalNoteEntity> notes) {
  // Keeps the first kMaxNotes in the order the store returned them, so 130 rows become 100. The
  // selection is then checked against the shortened list, and a selected note beyond the cut is
  // deselected. Callers emit changed() themselves, once their other fields are set.
  if (notes.size() > kMaxNotes) notes.resize(kMaxNotes);
  m_notes = std::move(notes);
  if (m_selectedNoteId) {
    const QString selected = *m_selectedNoteId;
    const bool listed = std::any_of(m_notes.begin(), m_notes.end(),
                                    [&](const LocalNoteEntity& n) { return n.id == selected; });
    if (!listed) {
      // The transcript position belongs to the selected note, so both go together. The shared
      // state is cleared too, because start() reads the selection back from it.
      m_selectedNoteId.reset();
      m_selectedTranscriptOriginalMs.reset();
      m_registry.state(selectedNoteIdProvider).set(std::nullopt);
    }
  }
}

void KivoHomeController::start() {
  auto& active = m_registry.state(activeWorkspaceIdProvider);
  m_activeWorkspaceId = active.get().value_or(QString::fromLatin1(kDefaultWorkspace));
  m_selectedNoteId = m_registry.state(selectedNoteIdProvider).get();
  active.set(m_activeWorkspaceId);
  // A watch (or its bridge) that is not there must never keep the home screen from loading.
  try {
    auto watch = m_registry.read(wearCompanionSyncServiceProvider);
    // The watch service outlives this controller and keeps the callback.
    watch->startListening([self = QPointer<KivoHomeController>(this)](const NoteSyncResult&) {
      if (!self) return;
      spawn(self->loadDataForWorkspace(self->m_activeWorkspaceId, /*syncWatchPending=*/false),
            self.data());
    });
  } catch (const std::exception& e) {
    qCInfo(lcHome) << "watch recordings are not listened for:" << e.what();
  }
  // Notes the scheduler finishes (or that it finds refused) show their new state without the
  // user asking; a burst of stages reloads the list once.
  try {
    auto scheduler = m_registry.read(noteSyncSchedulerProvider);
    const auto reloadSoon = [this](const QString& workspaceId, const QString&) {
      if (workspaceId == m_activeWorkspaceId) m_syncReload->start();
    };
    connect(scheduler.get(), &NoteSyncScheduler::noteUpdated, this, reloadSoon);
    connect(scheduler.get(), &NoteSyncScheduler::pendingUploadUpdated, this, reloadSoon);
    // A stopped recording that could not be packed again joins the recovery banner.
    connect(scheduler.get(), &NoteSyncScheduler::recordingOfferedForRecovery, this,
            [this](const QString& workspaceId, const QString&) {
              if (workspaceId == m_activeWorkspaceId)
                spawn(loadDataForWorkspace(m_activeWorkspaceId), this);
            });
  } catch (const std::exception& e) {
    qCInfo(lcHome) << "background sync is not followed:" << e.what();
  }
  emit changed();
  spawn(loadDataForWorkspace(m_activeWorkspaceId), this);
}

// When the scheduler cannot be read, the method carries on with an empty map, so a failed read
// counts as no known failures and clears earlier marks.
QCoro::Task<void> KivoHomeController::loadSyncFailures(QString workspaceId) {
  const LifetimeGuard guard(this);
  QHash<QString, QString> failures;
  try {
    auto scheduler = m_registry.read(noteSyncSchedulerProvider);
    const QList<NoteSyncFailure> found = co_await scheduler->failures(workspaceId);
    for (const NoteSyncFailure& failure : found) {
      // A failure without a note id has no tile to appear on. If a note has several, the last one
      // in the list wins, as insert() replaces the value.
      if (failure.noteId) failures.insert(*failure.noteId, failure.errorCode);
    }
  } catch (...) {
    if (guard.isGone()) co_return;
    qCInfo(lcHome) << "sync failures not read:" << errorText(std::current_exception());
  }
  if (guard.isGone() || !isStillCurrent(workspaceId)) co_return;
  // The callers have already emitted changed() for the notes, so an unchanged map spares the
  // layouts a second rebuild.
  if (failures != m_syncFailures) {
    m_syncFailures = std::move(failures);
    emit changed();
  }
}

QCoro::Task<void> KivoHomeController::loadDataForWorkspace(QString workspaceId,
                                                           bool syncWatchPending) {
  const LifetimeGuard guard(this);
  m_isLoading = true;
  m_awaitingServerNotes = true;
  emit changed();
  try {
    auto recovery = m_registry.read(recordingRecoveryServiceProvider);
    auto database = m_registry.read(localDatabaseProvider);
    co_await recovery->scanAndRecoverOnStartup(workspaceId);
    if (guard.isGone()) co_return;
    QList<LocalRecordingSessionEntity> sessions =
        co_await recovery->listRecoverableSessions(workspaceId);
    if (guard.isGone()) co_return;
    QList<LocalNoteEntity> notes = co_await database->listLocalNotes(workspaceId);
    if (guard.isGone()) co_return;
    if (isStillCurrent(workspaceId)) {
      m_recoverableSessions = std::move(sessions);
      setNotes(std::move(notes));
      m_isLoading = false;
      emit changed();
      spawn(loadSyncFailures(workspaceId), this);
    }
    // Runs beside the watch and note steps.
    spawn(loadAiSettingsBestEffort(workspaceId), this);
    if (syncWatchPending) {
      co_await syncWatchPendingBestEffort(workspaceId);
      if (guard.isGone()) co_return;
    }
    co_await syncRemoteNotesBestEffort(workspaceId);
  } catch (...) {
    if (guard.isGone()) co_return;
    qCWarning(lcHome) << "loading workspace" << workspaceId
                      << "failed:" << errorText(std::current_exception());
    m_isLoading = false;
    if (isStillCurrent(workspaceId)) m_awaitingServerNotes = false;
    emit changed();
  }
}

QCoro::Task<std::optional<AuthCredentials>> KivoHomeController::session() {
  auto storage = m_registry.read(tokenStorageProvider);
  std::optional<AuthCredentials> credentials = co_await storage->read();
  if (!credentials || credentials->accessToken.isEmpty()) co_return std::nullopt;
  co_return credentials;
}

QCoro::Task<bool> KivoHomeController::hasSession() {
  const std::optional<AuthCredentials> credentials = co_await session();
  co_return credentials.has_value();
}

void KivoHomeController::refreshLocalNotes() {
  spawn(reloadNotes(m_activeWorkspaceId), this);
}

// Has no catch of its own, so a store error passes to the caller that awaits it. It leaves
// m_isLoading alone, which lets background updates refresh the list without a loading state.
QCoro::Task<void> KivoHomeController::reloadNotes(QString workspaceId) {
  const LifetimeGuard guard(this);
  if (!isStillCurrent(workspaceId)) co_return;
  auto database = m_registry.read(localDatabaseProvider);
  QList<LocalNoteEntity> notes = co_await database->listLocalNotes(workspaceId);
  if (guard.isGone() || !isStillCurrent(workspaceId)) co_return;
  setNotes(std::move(notes));
  emit changed();
  // Read after changed(), so the tiles do not wait for the scheduler's answer.
  co_await loadSyncFailures(workspaceId);
}

QCoro::Task<void> KivoHomeController::syncRemoteNotesBestEffort(QString workspaceId) {
  const LifetimeGuard guard(this);
  std::exception_ptr failure;
  std::optional<AuthCredentials> credentials;
  // Whatever happens below, the server has answered (or cannot be asked): an empty list is
  // the workspace's from here on.
  const auto settle = [&] {
    if (guard.isGone() || !isStillCurrent(workspaceId) || !m_awaitingServerNotes) return;
    m_awaitingServerNotes = false;
    emit changed();
  };
  try {
    credentials = co_await session();
    if (guard.isGone()) co_return;
    if (!credentials) {
      settle();
      co_return;
    }
    auto api = m_registry.read(kivoApiClientProvider);
    auto database = m_registry.read(localDatabaseProvider);
    const QList<NoteRecordDto> remote = co_await api->listNotes(workspaceId);
    if (guard.isGone()) co_return;
    // The server answered for this workspace: an earlier failure of its list is over.
    if (isStillCurrent(workspaceId) && m_notice && m_notice->workspaceId == workspaceId &&
        m_notice->action != HomeFailureNotice::Action::chooseWorkspace) {
      m_notice.reset();
      emit changed();
    }
    if (remote.isEmpty()) {
      settle();
      co_return;
    }
    int written = 0;
    for (const NoteRecordDto& note : remote) {
      if (note.workspaceId != workspaceId || note.isTrashed) continue;
      const std::optional<LocalNoteEntity> local =
          co_await database->getLocalNote(note.id, workspaceId);
      if (guard.isGone()) co_return;
      LocalNoteEntity row;
      row.id = note.id;
      row.workspaceId = note.workspaceId;
      row.folderId = note.folderId;
      row.title = note.title;
      row.sourceType = note_source_type::wireName(note.sourceType);
      row.status = note_status::wireName(note.status);
      row.durationSec = note.durationSec;
      row.originalDurationSec = note.originalDurationSec;
      row.sourceChecksum = note.sourceChecksum;
      row.r2AudioKey = note.r2AudioKey;
      row.r2TranscriptKey = note.r2TranscriptKey;
      row.vadOffsetMapJson = note.vadOffsetMapJson;
      row.audioGapsJson = note.audioGapsJson;
      if (local) {
        row.localAudioPath = local->localAudioPath;
        row.summaryText = local->summaryText;
        row.mindmapJson = local->mindmapJson;
      }
      // A note whose stages this device still owes (or that the server refused) keeps its
      // own sync state: the listing says nothing about the stages, and calling such a note
      // "synced" would hide that its processing is unfinished.
      row.syncStatus = local && local->syncStatus != QStringLiteral("synced")
                           ? local->syncStatus
                           : QStringLiteral("synced");
      row.updatedAt = !note.updatedAt.isEmpty()   ? note.updatedAt
                      : !note.createdAt.isEmpty() ? note.createdAt
                                                  : nowIso();
      co_await database->upsertLocalNote(row);
      if (guard.isGone()) co_return;
      ++written;
    }
    if (written > 0) co_await reloadNotes(workspaceId);
    if (guard.isGone()) co_return;
  } catch (...) {
    failure = std::current_exception();
    qCInfo(lcHome) << "server notes not merged:" << errorText(failure);
  }
  if (guard.isGone()) co_return;
  // A refusal leaves the workspace before the list settles: its empty local list must never
  // show as if it were the workspace's.
  if (failure && isStillCurrent(workspaceId)) {
    onServerNotesFailed(
        workspaceId, failure,
        credentials ? std::optional<QString>(credentials->workspaceId) : std::nullopt);
  }
  settle();
}

void KivoHomeController::onServerNotesFailed(const QString& workspaceId,
                                             const std::exception_ptr& failure,
                                             const std::optional<QString>& sessionWorkspaceId) {
  if (const std::optional<KivoApiException> refusal = workspaceRefusal(failure)) {
    ErrorUxDescriptor ux = ErrorUxMapper::mapErrorCode(refusal->code(), &*refusal);
    // A refusal that names its own reason (a plan, a policy) keeps that reason; a plain
    // "no access here" tells the user plainly that they are not a member.
    if (refusal->code() == ErrorCode::tenantMismatch || refusal->code() == ErrorCode::unknown) {
      ux.title = QString::fromUtf8(kNotMemberTitle);
      ux.message = notMemberMessage(workspaceId);
      ux.actionLabel = ErrorUxMapper::mapErrorCode(ErrorCode::tenantMismatch).actionLabel;
    }
    m_notice = HomeFailureNotice{ux, HomeFailureNotice::Action::chooseWorkspace, workspaceId};
    qCInfo(lcHome) << "workspace" << workspaceId << "refused by the server";
    // Never leave the user looking at a list the server says is not theirs: go back to the
    // workspace they came from, or else to the one their session belongs to.
    std::optional<QString> fallback = m_switchedFrom;
    if (!fallback || *fallback == workspaceId) fallback = sessionWorkspaceId;
    m_switchedFrom.reset();
    if (fallback && !fallback->isEmpty() && *fallback != workspaceId) {
      activate(*fallback);
    } else {
      emit changed();
    }
    return;
  }
  const bool retry = isWorthRetrying(failure);
  m_notice = HomeFailureNotice{
      describeFailure(failure),
      retry ? HomeFailureNotice::Action::retryLoad : HomeFailureNotice::Action::none, workspaceId};
  emit changed();
}

QCoro::Task<void> KivoHomeController::loadAiSettingsBestEffort(QString workspaceId) {
  const LifetimeGuard guard(this);
  try {
    if (!co_await hasSession()) co_return;
    if (guard.isGone()) co_return;
    auto api = m_registry.read(kivoApiClientProvider);
    const AiSettingsResponse settings = co_await api->getAiSettings(workspaceId);
    if (guard.isGone()) co_return;
    std::optional<QList<WorkspaceSummary>> list;
    const quint64 ticket = ++m_workspacesTicket;
    try {
      list = co_await api->listWorkspaces();
    } catch (...) {
      list.reset();
    }
    if (guard.isGone() || !isStillCurrent(workspaceId)) co_return;
    m_aiSettings = settings;
    if (list && !list->isEmpty() && ticket == m_workspacesTicket) m_workspaces = std::move(list);
    emit changed();
  } catch (...) {
    qCInfo(lcHome) << "AI settings not loaded:" << errorText(std::current_exception());
  }
}

void KivoHomeController::applySystemAudioPolicy(const QString& workspaceId, bool allowed) {
  if (m_workspaces) {
    for (WorkspaceSummary& w : *m_workspaces) {
      if (w.id == workspaceId) w.allowDesktopSystemAudio = allowed;
    }
  }
  emit changed();
  spawn(refreshWorkspacesBestEffort(), this);
}

QCoro::Task<void> KivoHomeController::refreshWorkspacesBestEffort() {
  const LifetimeGuard guard(this);
  const quint64 ticket = ++m_workspacesTicket;
  try {
    const QList<WorkspaceSummary> list =
        co_await m_registry.read(kivoApiClientProvider)->listWorkspaces();
    if (guard.isGone() || ticket != m_workspacesTicket || list.isEmpty()) co_return;
    m_workspaces = list;
    emit changed();
  } catch (...) {
    qCInfo(lcHome) << "workspace list not refreshed:" << errorText(std::current_exception());
  }
}

QCoro::Task<void> KivoHomeController::syncWatchPendingBestEffort(QString workspaceId) {
  const LifetimeGuard guard(this);
  try {
    auto watch = m_registry.read(wearCompanionSyncServiceProvider);
    const QList<NoteSyncResult> results = co_await watch->syncPendingTransfers();
    if (guard.isGone()) co_return;
    // The store is read again only when the watch delivered something; the notes were already
    // published before this step.
    if (!results.isEmpty()) co_await reloadNotes(workspaceId);
  } catch (...) {
    qCInfo(lcHome) << "watch recordings not synced:" << errorText(std::current_exception());
  }
}

void KivoHomeController::setTab(HomeTab tab) {
  if (tab == m_currentTab) return;
  m_currentTab = tab;
  emit changed();
}

void KivoHomeController::switchWorkspace(const QString& workspaceId) {
  if (workspaceId == m_activeWorkspaceId) return;
  m_switchedFrom = m_activeWorkspaceId;
  m_notice.reset();
  activate(workspaceId);
}

void KivoHomeController::retryLoad() {
  if (m_notice && m_notice->action == HomeFailureNotice::Action::retryLoad) m_notice.reset();
  spawn(loadDataForWorkspace(m_activeWorkspaceId), this);
}

void KivoHomeController::triggerSnackbarAction() {
  // Taken first: the work may ask for a snackbar (and an action) of its own.
  const std::function<void()> action = std::exchange(m_snackbarAction, {});
  if (action) action();
}

void KivoHomeController::activate(const QString& workspaceId) {
  m_registry.state(activeWorkspaceIdProvider).set(workspaceId);
  m_registry.state(selectedNoteIdProvider).set(std::nullopt);
  m_activeWorkspaceId = workspaceId;
  // Nothing of the previous workspace stays on screen under the new one's name: its list
  // shows as loading until the new one is read.
  m_notes.clear();
  m_recoverableSessions.clear();
  m_isLoading = true;
  m_awaitingServerNotes = true;
  m_selectedNoteId.reset();
  m_selectedTranscriptOriginalMs.reset();
  m_aiSettings.reset();
  m_syncFailures.clear();
  emit changed();
  spawn(loadDataForWorkspace(workspaceId), this);
}

void KivoHomeController::selectNoteForDesktop(const QString& noteId,
                                              std::optional<qint64> transcriptOriginalMs) {
  m_registry.state(selectedNoteIdProvider).set(noteId);
  m_selectedNoteId = noteId;
  // Overwritten even with none, so picking a note from the list forgets the position an earlier
  // search hit left.
  m_selectedTranscriptOriginalMs = transcriptOriginalMs;
  emit changed();
}

void KivoHomeController::handleSelectNoteId(const QString& noteId,
                                            std::optional<qint64> transcriptOriginalMs) {
  // Selects first, so the selection is stored and changed() is out before the view opens the page.
  selectNoteForDesktop(noteId, transcriptOriginalMs);
  emit openNoteDetailRequested(m_activeWorkspaceId, noteId, transcriptOriginalMs);
}

void KivoHomeController::openRecorderSheet(std::optional<QString> initialTitle) {
  emit recorderSheetRequested(initialTitle, isSystemAudioAllowedForActiveWorkspace());
}

void KivoHomeController::openDesktopQrPairing() {
  emit desktopQrPairingRequested();
}

void KivoHomeController::openLiveMode() {
  emit liveModeRequested(
      m_activeWorkspaceId,
      m_selectedNoteId.value_or(QStringLiteral("live_note_") + m_activeWorkspaceId));
}

void KivoHomeController::onPairingCompleted(const AuthSessionResponse& session) {
  // Whatever waited for a session (owed uploads, unfinished stages) can go now.
  try {
    m_registry.read(noteSyncSchedulerProvider)->kick();
  } catch (const std::exception& e) {
    qCInfo(lcHome) << "background sync not resumed after pairing:" << e.what();
  }
  // switchWorkspace() loads by itself but returns at once for the active id, so pairing into the
  // current workspace needs its own load to fetch the server data.
  if (!session.workspaceId.isEmpty() && session.workspaceId != m_activeWorkspaceId) {
    switchWorkspace(session.workspaceId);
  } else {
    spawn(loadDataForWorkspace(m_activeWorkspaceId), this);
  }
}

// With m_workspaces gone, mergedWorkspaces() gives just the built-in entries and system audio
// counts as allowed. The active workspace and its selection are kept.
void KivoHomeController::onSignedOut() {
  m_aiSettings.reset();
  m_workspaces.reset();
  emit changed();
  spawn(loadDataForWorkspace(m_activeWorkspaceId), this);
}

QCoro::Task<void> KivoHomeController::recoverSession(LocalRecordingSessionEntity session) {
  const LifetimeGuard guard(this);
  const QString workspaceId = m_activeWorkspaceId;
  m_isRecovering = true;
  emit changed();
  bool finalized = false;
  // Packed and owed to the sync scheduler: it finishes the note by itself.
  bool owed = false;
  bool willSyncLater = false;
  bool failed = false;
  std::exception_ptr failure;
  try {
    auto recovery = m_registry.read(recordingRecoveryServiceProvider);
    const RecordingFinishServices services = RecordingFinishServices::fromRegistry(m_registry);
    const RecordingSessionSummary summary =
        co_await recovery->finalizeRecoveredSession(session.sessionId, workspaceId);
    finalized = true;
    // The summary carries the session's own source type: a desktop recording stays one.
    // Packed into the app data directory, where it waits until the server holds it.
    RecordingFinishRequest request = RecordingFinishRequest::forSession(summary, workspaceId);
    auto finishing = finishRecording(services, std::move(request));
    co_await finishing;
    if (guard.isGone()) co_return;
    co_await loadDataForWorkspace(m_activeWorkspaceId);
    if (guard.isGone()) co_return;
    m_snackbarAction = {};
    emit snackbarRequested(QStringLiteral("Sesi rekaman berhasil dipulihkan & disinkronkan!"),
                           false, QString());
  } catch (const SyncDeferredError& deferred) {
    failed = true;
    owed = true;
    willSyncLater = deferred.willRetry();
    failure = deferred.cause();
    qCWarning(lcHome) << "recovered session" << session.sessionId
                      << "not synced:" << deferred.toString();
  } catch (...) {
    failed = true;
    failure = std::current_exception();
    qCWarning(lcHome) << "recovering session" << session.sessionId
                      << "failed:" << errorText(failure);
  }
  if (guard.isGone()) co_return;
  if (failed) {
    // Finalising marked the session "completed"; a failure after that but before the audio was
    // packed (and so owed to the sync scheduler) would leave a finished recording that
    // recovery never offers again. Offer it again instead: the packed audio is
    // the same, so a retry is deduplicated by checksum and resumes the stored stages.
    if (finalized && !owed) {
      bool offered = true;
      try {
        auto database = m_registry.read(localDatabaseProvider);
        co_await database->updateRecordingSessionStatus(session.sessionId,
                                                        QStringLiteral("recoverable"), workspaceId);
      } catch (...) {
        offered = false;
      }
      if (guard.isGone()) co_return;
      if (!offered) qCWarning(lcHome) << "could not offer session" << session.sessionId << "again";
    }
    if (owed) spawn(loadDataForWorkspace(m_activeWorkspaceId), this);
    if (willSyncLater) {
      // Not a failure the user must act on: the note will sync by itself.
      m_snackbarAction = {};
      emit snackbarRequested(SyncDeferredError::kWillSyncMessage, false, QString());
    } else {
      const ErrorUxDescriptor ux = describeFailure(failure);
      // Offered again (or owed to the scheduler): trying again finishes the same recording.
      const bool retry = !owed && isWorthRetrying(failure);
      QString actionLabel;
      m_snackbarAction = {};
      if (retry) {
        actionLabel = ux.actionLabel;
        QPointer<KivoHomeController> self(this);
        m_snackbarAction = [self, session, workspaceId] {
          if (!self || self->m_isRecovering || self->m_activeWorkspaceId != workspaceId) return;
          spawn(self->recoverSession(session), self.data());
        };
      }
      emit snackbarRequested(QString::fromUtf8(kRecoverFailedPrefix) + ux.message, true,
                             actionLabel);
    }
  }
  m_isRecovering = false;
  emit changed();
}

}  // namespace kivo
