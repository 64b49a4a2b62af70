#include "features/home/screen/kivo_home_screen.h"

#include <QLabel>
#include <QPushButton>
#include <QResizeEvent>
#include <QShortcut>
#include <QVBoxLayout>

#include "core/async/spawn.h"
#include "core/network/network_providers.h"
#include "core/providers/core_providers.h"
#include "core/providers/service_registry.h"
#include "core/sync/note_sync_providers.h"
#include "core/ui/label_helpers.h"
#include "core/ui/snackbar.h"
#include "core/ui/theme.h"
#include "features/admin_byok/admin_byok_screen.h"
#include "features/calendar/calendar_tab_view.h"
#include "features/calendar/reminders_tab_view.h"
#include "features/desktop_shell/desktop_split_shell.h"
#include "features/home/folders/shared_folders_create_dialog.h"
#include "features/home/folders/shared_folders_tab_view.h"
#include "features/home/recorder_sheet/voice_recorder_bottom_sheet.h"
#include "features/home/recorder_sheet/voice_recorder_recording_bar.h"
#include "features/home/screen/home_layout.h"
#include "features/home/screen/mobile_home_layout.h"
#include "features/note_detail/note_detail_page.h"
#include "features/note_detail/note_detail_state.h"
#include "features/pairing/desktop_qr_generator_screen.h"
#include "features/recorder/recorder_providers.h"
#include "features/settings/google_providers.h"
#include "features/settings/live_mode/gemini_live_mode_screen.h"
#include "features/tasks/add_task_dialog.h"
#include "features/tasks/tasks_providers.h"
#include "features/tasks/workspace_tasks_section.h"
#include "features/watch_companion/screens/watch_management_card.h"

namespace kivo {

// Rows stand in the order of HomeTab. A new tab needs an enum value, a row here with the array
// size raised, and a case in createSection(), which otherwise returns an empty widget for it.
const std::array<HomeTabInfo, 6>& homeTabs() {
  static const std::array<HomeTabInfo, 6> kTabs = {{
      {HomeTab::allNotes, "All Notes", "Semua Catatan", "home_tab_all_notes"},
      {HomeTab::actionItems, "Action Items", "Action Items", "home_tab_action_items"},
      {HomeTab::calendar, "Calendar", "Kalender Rapat", "home_tab_calendar"},
      {HomeTab::reminders, "Reminders", "Pengingat Tindak Lanjut", "home_tab_reminders"},
      {HomeTab::folders, "Folders", "Direktori Folder", "home_tab_folders"},
      {HomeTab::settings, "Settings", "Pengaturan Workspace", "home_tab_settings"},
  }};
  return kTabs;
}

namespace {

// A page with a back button above its content, for pages pushed over the home.
QWidget* withBackButton(QWidget* content, std::function<void()> popPage) {
  auto* page = new QWidget;
  auto* column = new QVBoxLayout(page);
  column->setContentsMargins(0, 0, 0, 0);
  auto* back = new QPushButton(QStringLiteral("‹ Kembali"), page);
  back->setObjectName(QStringLiteral("page_back_btn"));
  back->setFlat(true);
  // A button's shortcut clicks it, so Escape takes the same path through popPage as the mouse.
  back->setShortcut(QKeySequence(Qt::Key_Escape));
  QObject::connect(back, &QPushButton::clicked, page, [popPage = std::move(popPage)] {
    if (popPage) popPage();
  });
  column->addWidget(back, 0, Qt::AlignLeft);
  content->setParent(page);
  column->addWidget(content, 1);
  return page;
}

}  // namespace

KivoHomeBuilders KivoHomeScreen::defaultBuilders(ServiceRegistry& registry) {
  KivoHomeBuilders builders;
  builders.noteDetailBuilder = [registry = &registry](QWidget* parent, const QString& workspaceId,
                                                      const QString& noteId,
                                                      const QList<LocalNoteEntity>& notes,
                                                      std::optional<qint64> transcriptOriginalMs) {
    return createNoteDetailPage(*registry, workspaceId, noteId, notes, transcriptOriginalMs,
                                parent);
  };
  builders.settingsBuilder = [registry = &registry](QWidget* parent,
                                                    const KivoSettingsConfig& config) {
    return new KivoSettingsScreen(*registry, config, parent);
  };
  return builders;
}

KivoHomeScreen::KivoHomeScreen(ServiceRegistry& registry, KivoHomeBuilders builders,
                               QWidget* parent)
    : QWidget(parent),
      m_registry(registry),
      m_builders(std::move(builders)),
      m_controller(new KivoHomeController(registry, this)),
      m_recordingBar(new VoiceRecorderRecordingBar(this)) {
  setObjectName(QStringLiteral("kivo_home_screen"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->setSizeConstraint(QLayout::SetNoConstraint);
  // Above either layout, so a layout switch keeps it.
  column->addWidget(m_recordingBar);
  connect(m_controller, &KivoHomeController::changed, this, [this] {
    if (m_layout) m_layout->refresh();
  });
  connect(m_controller, &KivoHomeController::openNoteDetailRequested, this,
          &KivoHomeScreen::openNoteDetail);
  connect(m_controller, &KivoHomeController::recorderSheetRequested, this,
          &KivoHomeScreen::openRecorderSheet);
  connect(m_controller, &KivoHomeController::desktopQrPairingRequested, this,
          &KivoHomeScreen::openPairing);
  connect(m_controller, &KivoHomeController::liveModeRequested, this,
          &KivoHomeScreen::openLiveMode);
  connect(m_controller, &KivoHomeController::snackbarRequested, this,
          [this](const QString& text, bool, const QString& actionLabel) {
            ui::Snackbar* bar = ui::Snackbar::show(this, text);
            if (actionLabel.isEmpty()) return;
            QPointer<KivoHomeController> ctl = m_controller;
            bar->setAction(actionLabel, [ctl] {
              if (ctl) ctl->triggerSnackbarAction();
            });
          });

  auto* record = new QShortcut(QKeySequence(QStringLiteral("Ctrl+N")), this);
  record->setContext(Qt::WindowShortcut);
  connect(record, &QShortcut::activated, this, [this] { m_controller->openRecorderSheet(); });
  auto* search = new QShortcut(QKeySequence(QStringLiteral("Ctrl+F")), this);
  search->setContext(Qt::WindowShortcut);
  connect(search, &QShortcut::activated, this, [this] {
    if (m_layout) m_layout->focusSearch();
  });
}

KivoHomeScreen::~KivoHomeScreen() = default;

void KivoHomeScreen::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Show events come again each time the screen is hidden and shown, while start() connects
  // signals and must run once.
  if (m_started) return;
  m_started = true;
  // Has to precede chooseLayout(): until it has run, activeWorkspaceId() is empty and sections
  // would be built for no workspace.
  m_controller->start();
  chooseLayout(width());
}

void KivoHomeScreen::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // Sizes set before the first show are ignored here; showEvent() picks up the final width.
  if (m_started) chooseLayout(event->size().width());
}

// Kind 1 is the desktop shell, 2 the mobile layout and 3 its compact form. Resizing within one
// range returns early, so the layout and what the user has open in it survive; crossing a limit
// builds a new one.
void KivoHomeScreen::chooseLayout(int width) {
  const int kind = width >= kDesktopMinWidth                      ? 1
                   : width < MobileHomeLayout::kCompactBelowWidth ? 3
                                                                  : 2;
  if (kind == m_layoutKind && m_layout) return;
  // Set before the new layout is built, because createSection() reads it to decide how a selected
  // note opens.
  m_layoutKind = kind;
  if (m_layout) {
    // Out of the layout at once: its minimum size must not hold the window wide.
    layout()->removeWidget(m_layout);
    // deleteLater() leaves the old layout alive until control returns to the event loop, which is
    // needed as this can run during event handling; hiding it keeps it from being drawn over the
    // new one meanwhile.
    m_layout->hide();
    m_layout->deleteLater();
  }
  HomeSectionFactory sections = [this](HomeTab tab, QWidget* parent) {
    return createSection(tab, parent);
  };
  HomeLayout* next = nullptr;
  if (kind == 1) {
    next = new DesktopSplitShell(
        *m_controller, m_registry, sections,
        [this](const QString& workspaceId, const QString& noteId,
               std::optional<qint64> transcriptOriginalMs, QWidget* parent) {
          return buildNoteDetail(workspaceId, noteId, transcriptOriginalMs, parent);
        },
        this);
  } else {
    next = new MobileHomeLayout(*m_controller, m_registry, sections, kind == 3, this);
  }
  m_layout = next;
  layout()->addWidget(next);
}

QWidget* KivoHomeScreen::buildNoteDetail(const QString& workspaceId, const QString& noteId,
                                         std::optional<qint64> transcriptOriginalMs,
                                         QWidget* parent) {
  // The builder must be set, as calling an empty std::function throws. It gets the notes as they
  // are now, not later updates.
  QWidget* page = m_builders.noteDetailBuilder(parent, workspaceId, noteId, m_controller->notes(),
                                               transcriptOriginalMs);
  // A note moved on its page shows in its new folder here at once.
  if (auto* state = page ? page->findChild<NoteDetailState*>() : nullptr) {
    // The state object is searched for among the page's descendants, so it must exist when the
    // builder returns. A page without one still opens, but its changes do not trigger this
    // refresh.
    connect(state, &NoteDetailState::localNoteChanged, m_controller,
            &KivoHomeController::refreshLocalNotes);
  }
  return page;
}

QWidget* KivoHomeScreen::createSection(HomeTab tab, QWidget* parent) {
  const QString workspaceId = m_controller->activeWorkspaceId();
  KivoHomeController* ctl = m_controller;
  const bool desktop = m_layoutKind == 1;
  const auto select = [ctl, desktop](const QString& noteId) {
    if (desktop) {
      ctl->selectNoteForDesktop(noteId);
    } else {
      ctl->handleSelectNoteId(noteId);
    }
  };
  switch (tab) {
    case HomeTab::allNotes:
      break;
    case HomeTab::actionItems:
      // The list lives in the registry: what was typed here is still there on the next visit.
      return new WorkspaceTasksSection(m_registry.read(workspaceTaskListProvider, workspaceId),
                                       parent);
    case HomeTab::calendar: {
      CalendarTabView* calendar = createCalendarSection(
          m_registry.read(googleWorkspaceProvider, workspaceId), workspaceId, parent);
      const auto followNotes = [calendar, ctl, workspaceId] {
        if (ctl->activeWorkspaceId() == workspaceId) calendar->setNotes(ctl->notes());
      };
      followNotes();
      connect(m_controller, &KivoHomeController::changed, calendar, followNotes);
      connect(calendar, &CalendarTabView::recordMeetingRequested, ctl,
              [ctl] { ctl->openRecorderSheet(); });
      connect(calendar, &CalendarTabView::recordEventRequested, ctl,
              [ctl](const CalendarEventItemDto& event) { ctl->openRecorderSheet(event.title); });
      return calendar;
    }
    case HomeTab::reminders:
      return new RemindersTabView(workspaceId, parent);
    case HomeTab::folders: {
      auto* folders =
          new SharedFoldersTabView(workspaceId, m_controller->notes(),
                                   m_registry.read(kivoApiClientProvider), select, parent);
      // The folders follow the note list (a note moved on its page, a sync that finished).
      connect(m_controller, &KivoHomeController::changed, folders, [folders, ctl, workspaceId] {
        if (ctl->activeWorkspaceId() == workspaceId) folders->setNotes(ctl->notes());
      });
      return folders;
    }
    case HomeTab::settings: {
      KivoSettingsConfig config;
      config.workspaceId = workspaceId;
      config.onOpenDesktopPairing = [ctl] { ctl->openDesktopQrPairing(); };
      // The settings screen's live entries try the connection on a note of their own.
      const QPointer<KivoHomeScreen> self(this);
      config.onOpenLiveMode = [self, workspaceId] {
        if (self) self->openLiveMode(workspaceId, QStringLiteral("live_test_note"));
      };
      QWidget* page = m_builders.settingsBuilder(parent, config);
      if (auto* settings = qobject_cast<KivoSettingsScreen*>(page)) {
        settings->setWatchManagementCard(WatchManagementCard::create(
            m_registry,
            [self](QWidget* watchPage) {
              if (self) self->pushPage(watchPage);
            },
            settings));
      }
      // A policy the admin changed here holds for the recorder sheet from its next opening.
      if (auto* admin = page ? page->findChild<AdminByokSettingsScreen*>() : nullptr) {
        connect(admin, &AdminByokSettingsScreen::systemAudioPolicyChanged, ctl,
                &KivoHomeController::applySystemAudioPolicy);
      }
      return page;
    }
  }
  return new QWidget(parent);
}

void KivoHomeScreen::pushPage(QWidget* page) {
  if (!m_builders.pushPage) {
    // Changing the parent hides a widget, so show() has to follow. The window flag makes the page
    // a window of its own instead of a child drawn over the layout.
    page->setParent(this, Qt::Window);
    page->show();
    return;
  }
  m_builders.pushPage(withBackButton(page, m_builders.popPage));
}

void KivoHomeScreen::openNoteDetail(const QString& workspaceId, const QString& noteId,
                                    std::optional<qint64> transcriptOriginalMs) {
  QWidget* page = buildNoteDetail(workspaceId, noteId, transcriptOriginalMs, nullptr);
  // Named before pushPage() may wrap it, so the name stays on the note page and not on the wrapper
  // with the back button.
  page->setObjectName(QStringLiteral("note_detail_page_") + noteId);
  pushPage(page);
}

void KivoHomeScreen::openPairing() {
  DesktopQrGeneratorConfig config;
  // The callbacks hold a QPointer, so one that runs after the controller is gone does nothing.
  QPointer<KivoHomeController> ctl = m_controller;
  config.onCompleted = [ctl](const AuthSessionResponse& session) {
    if (ctl) ctl->onPairingCompleted(session);
  };
  config.onSignedOut = [ctl] {
    if (ctl) ctl->onSignedOut();
  };
  auto* screen = new DesktopQrGeneratorScreen(m_registry, config);
  // The pairing screen reports its own back action, which is why it is handed to the host without
  // withBackButton(). Without a popPage the signal has no effect here.
  connect(screen, &DesktopQrGeneratorScreen::backRequested, this, [popPage = m_builders.popPage] {
    if (popPage) popPage();
  });
  if (m_builders.pushPage) {
    m_builders.pushPage(screen);
  } else {
    screen->setParent(this, Qt::Window);
    screen->show();
  }
}

void KivoHomeScreen::openLiveMode(const QString& workspaceId, const QString& noteId) {
  GeminiLiveModeConfig config;
  config.workspaceId = workspaceId;
  config.noteId = noteId;
  QPointer<KivoHomeController> ctl = m_controller;
  // A fallback recording that became a note shows up in the list.
  config.onNoteCreated = [ctl](const NoteSyncResult&) {
    if (ctl) spawn(ctl->loadDataForWorkspace(ctl->activeWorkspaceId()), ctl.data());
  };
  auto* screen = new GeminiLiveModeScreen(m_registry, std::move(config));
  screen->setObjectName(QStringLiteral("gemini_live_mode_screen"));
  pushPage(screen);
}

void KivoHomeScreen::openRecorderSheet(const std::optional<QString>& initialTitle,
                                       bool systemAudioAllowed) {
  // One recorder at a time: a hidden one comes back instead of a second one opening.
  if (m_recordingBar->revealSheet()) return;
  QPointer<KivoHomeController> ctl = m_controller;
  VoiceRecorderSheetParams params;
  params.workspaceId = m_controller->activeWorkspaceId();
  params.database = m_registry.read(localDatabaseProvider);
  params.vadService = m_registry.read(sileroVadServiceProvider);
  params.remuxer = m_registry.read(nativeAudioRemuxerProvider);
  params.syncEngine = m_registry.read(noteSyncEngineProvider);
  params.initialTitle = initialTitle;
  params.allowDesktopSystemAudio = systemAudioAllowed;
  params.messenger = m_registry.read(binaryMessengerProvider);
  params.tokens = m_registry.read(tokenStorageProvider);
  params.onPairingRequested = [ctl] {
    if (ctl) ctl->openDesktopQrPairing();
  };
  params.onCompleted = [ctl](const NoteSyncResult&) {
    if (ctl) spawn(ctl->loadDataForWorkspace(ctl->activeWorkspaceId()), ctl.data());
  };
  m_recordingBar->attach(showVoiceRecorderBottomSheet(this, std::move(params)));
}

}  // namespace kivo
