#include "features/note_detail/note_detail_page.h"

#include <QPointer>

#include "core/ui/snackbar.h"
#include "features/note_detail/audio_sync_controller.h"
#include "features/note_detail/mindmap_canvas_view.h"
#include "features/note_detail/note_audio_player.h"
#include "features/note_detail/note_chat_tab_view.h"
#include "features/note_detail/note_detail_screen.h"
#include "features/note_detail/note_detail_state.h"
#include "features/note_detail/note_playback_bar.h"
#include "features/note_detail/note_share_sheet.h"
#include "features/note_detail/transcript_tab_view.h"
#include "features/settings/google_providers.h"
#include "features/settings/google_workspace_notifier.h"

namespace kivo {

QWidget* createNoteDetailPage(ServiceRegistry& registry, const QString& workspaceId,
                              const QString& noteId, const QList<LocalNoteEntity>& notes,
                              std::optional<qint64> transcriptOriginalMs, QWidget* parent) {
  using Tab = NoteDetailScreen::NoteDetailTab;
  auto* screen = new NoteDetailScreen(registry, workspaceId, noteId, parent);
  NoteDetailState& state = screen->state();
  // Exports go through the workspace's Google connection, which knows whether one exists.
  state.setGoogleDocsExporter(
      [notifier = registry.read(googleWorkspaceProvider, workspaceId)](QString noteId, QString) {
        return notifier->exportNoteToGoogleDocs(std::move(noteId));
      });

  auto* player = new NoteAudioPlayer(registry, workspaceId, noteId, screen);
  player->setObjectName(QStringLiteral("note_audio_player"));
  auto* ttsPlayer = new NoteAudioPlayer(screen);
  ttsPlayer->setObjectName(QStringLiteral("tts_audio_player"));
  auto* bar = new NotePlaybackBar(player);
  screen->setPlaybackBar(bar);
  bar->installShortcuts(screen);

  auto* transcript = new TranscriptTabView;
  screen->setTabPage(Tab::transcript, transcript);
  screen->setTabPage(Tab::chat, new NoteChatTabView(workspaceId, noteId, registry, notes));
  QPointer<NoteDetailScreen> guarded(screen);
  auto openShareSheet = [guarded] {
    if (!guarded) return;
    NoteDetailState& s = guarded->state();
    showNoteShareSheet(
        guarded, s.mindmapJson(),
        [guarded]() -> QCoro::Task<std::optional<ExportGoogleDocResultDto>> {
          if (!guarded) co_return std::nullopt;
          co_return co_await guarded->state().exportToGoogleDocs();
        },
        s.segments(), s.summaryText(), s.noteTitle());
  };
  screen->setShareSheetOpener(openShareSheet);
  auto* mindmap = new MindmapTabView(state.noteTitle(), state.mindmapJson(), openShareSheet);
  screen->setTabPage(Tab::mindmap, mindmap);

  auto attachController = [player, transcript](AudioSyncController* controller) {
    player->setController(controller);
    transcript->setAudioController(controller);
  };
  attachController(state.audioController());
  QObject::connect(&state, &NoteDetailState::audioControllerChanged, screen, attachController);

  auto landing = std::make_shared<std::optional<qint64>>(transcriptOriginalMs);
  if (*landing) screen->selectTab(Tab::transcript);
  QObject::connect(&state, &NoteDetailState::segmentsChanged, screen,
                   [&state, transcript, landing] {
                     transcript->setSegments(state.segments());
                     if (*landing && !state.segments().isEmpty()) {
                       const qint64 at = **landing;
                       landing->reset();
                       if (state.audioController()) {
                         state.audioController()->seekFromTranscriptOriginalMs(at);
                       }
                       transcript->revealSegmentAtOriginalMs(at);
                     }
                   });
  // Busy flags change the state often; the tree is drawn again only when the map changed.
  auto shownMap = std::make_shared<std::pair<QString, std::optional<QString>>>(state.noteTitle(),
                                                                               state.mindmapJson());
  QObject::connect(&state, &NoteDetailState::changed, screen, [&state, mindmap, shownMap] {
    std::pair<QString, std::optional<QString>> now{state.noteTitle(), state.mindmapJson()};
    if (now == *shownMap) return;
    *shownMap = now;
    mindmap->setContent(now.first, now.second);
  });
  QObject::connect(transcript, &TranscriptTabView::segmentActivated, player,
                   [player](qint64) { player->play(); });
  QObject::connect(player, &NoteAudioPlayer::playingChanged, transcript,
                   &TranscriptTabView::setPlaybackActive);
  QObject::connect(player, &NoteAudioPlayer::durationChanged, screen,
                   [&state](qint64 ms) { state.setPlayerDurationMs(ms); });
  QObject::connect(player, &NoteAudioPlayer::failed, screen,
                   [screen](const QString& text) { ui::Snackbar::show(screen, text); });
  QObject::connect(ttsPlayer, &NoteAudioPlayer::failed, screen,
                   [screen](const QString& text) { ui::Snackbar::show(screen, text); });
  QObject::connect(&state, &NoteDetailState::ttsPlaybackRequested, ttsPlayer,
                   [player, ttsPlayer](const QUrl& url) {
                     player->pause();
                     ttsPlayer->playUrl(url);
                   });
  QObject::connect(player, &NoteAudioPlayer::playingChanged, ttsPlayer, [ttsPlayer](bool playing) {
    if (playing) ttsPlayer->pause();
  });
  return screen;
}

}  // namespace kivo
