#pragma once

#include <QMetaObject>
#include <QString>
#include <QWidget>

#include <functional>

class QFrame;
class QLabel;
class QProgressBar;
class QStackedWidget;
class QTabBar;
class QToolButton;
class QVBoxLayout;

namespace kivo {

class AudioSyncController;
class NoteDetailState;
class ServiceRegistry;
class SummaryTabView;

// One note as the server holds it: the app bar with its title and share button, the tab bar,
// the audio position header on both timelines with its seek buttons and the interruption
// banner, a place for the playback bar, and the four tab pages. The Summary page is built
// here; the Transcript, Chat and Mindmap pages are plugged in with setTabPage. The detail is
// requested when the screen is created; a failed request offers a retry in a snackbar.
class NoteDetailScreen final : public QWidget {
  Q_OBJECT
public:
  enum class NoteDetailTab { summary, transcript, chat, mindmap };

  NoteDetailScreen(ServiceRegistry& registry, QString workspaceId, QString noteId,
                   QWidget* parent = nullptr);
  ~NoteDetailScreen() override;

  [[nodiscard]] NoteDetailState& state();
  // Replaces the page of `tab` (the screen takes ownership; the old page is deleted).
  void setTabPage(NoteDetailTab tab, QWidget* page);
  // Shown under the position header; the screen takes ownership. Null removes it. The bar
  // drives the position itself and reports the audio's length with
  // state().setPlayerDurationMs so that seeking forward stops at the end.
  void setPlaybackBar(QWidget* bar);
  // What the app bar's share button runs.
  void setShareSheetOpener(std::function<void()> opener);
  void selectTab(NoteDetailTab tab);
  [[nodiscard]] NoteDetailTab currentTab() const;
  [[nodiscard]] QWidget* tabPage(NoteDetailTab tab) const;

private:
  void _buildAppBar(QVBoxLayout* into);
  QWidget* _buildHeader();
  void _watchAudio(AudioSyncController* controller);
  void _refreshHeader();
  void _refreshChrome();
  void _onDetailLoadFailed(const QString& text);

  NoteDetailState* m_state;
  std::function<void()> m_shareOpener;
  QLabel* m_title = nullptr;
  QToolButton* m_share = nullptr;
  QTabBar* m_tabs = nullptr;
  QStackedWidget* m_body = nullptr;
  QWidget* m_content = nullptr;
  QStackedWidget* m_pages = nullptr;
  QProgressBar* m_progress = nullptr;
  QLabel* m_position = nullptr;
  QToolButton* m_seekForward = nullptr;
  QFrame* m_gapsBanner = nullptr;
  QVBoxLayout* m_gapsLines = nullptr;
  QVBoxLayout* m_playbackSlot = nullptr;
  QWidget* m_playbackBar = nullptr;
  SummaryTabView* m_summary = nullptr;
  QMetaObject::Connection m_audioConnection;
};

}  // namespace kivo
