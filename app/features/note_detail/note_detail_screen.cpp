/*
 * Builds the widgets of one note's page and keeps them in step with a NoteDetailState that the
 * screen creates and owns. Buttons call into the state, and the state answers with signals that
 * refresh the title, the visible body page, the position header and the snackbars. The audio
 * controller can be swapped when the first detail arrives, so _watchAudio moves the header's
 * connection and rebuilds the gaps banner. Tab bar and page stack share one index, which is also
 * the NoteDetailTab value. The constructor connects everything before it starts the first load.
 */
#include "features/note_detail/note_detail_screen.h"

#include "core/async/spawn.h"
#include "core/ui/label_helpers.h"
#include "core/ui/snackbar.h"
#include "core/ui/theme.h"
#include "features/note_detail/audio_sync_controller.h"
#include "features/note_detail/note_detail_icons.h"
#include "features/note_detail/note_detail_state.h"
#include "features/note_detail/summary_tab_view.h"

#include <QAccessible>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTabBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace kivo {

using note_detail_icons::Glyph;

namespace {

constexpr QRgb kBlue = 0xFF1A73E8;
constexpr QRgb kAmber = 0xFFFEF7E0;
constexpr QRgb kAmberBorder = 0xFFF9AB00;

struct TabSpec {
  const char* label;
  const char* key;
};
// The order is a rule: a tab's position here must equal its NoteDetailTab value and its page's
// position in m_pages, because selectTab, currentTab and setTabPage cast between enum and index
// without a lookup.
constexpr TabSpec kTabs[] = {{"Summary", "detail_tab_summary"},
                             {"Transcript", "detail_tab_transcript"},
                             {"Chat @mention", "detail_tab_chat"},
                             {"Mindmap", "detail_tab_mindmap"}};

// Stands in for a page until setTabPage replaces it, so the later pages keep their index from the
// start. It has no parent here; adding it to the stack gives it one.
QWidget* emptyPage(const char* key) {
  auto* page = new QWidget;
  page->setObjectName(QString::fromLatin1(key) + QStringLiteral("_page"));
  return page;
}

}  // namespace

// The build order matters: _buildAppBar creates m_tabs and _buildHeader creates m_position and
// m_gapsLines, and the connections and first refresh further down use all of them.
NoteDetailScreen::NoteDetailScreen(ServiceRegistry& registry, QString workspaceId, QString noteId,
                                   QWidget* parent)
    : QWidget(parent),
      m_state(new NoteDetailState(registry, std::move(workspaceId), std::move(noteId), this)) {
  setObjectName(QStringLiteral("note_detail_screen"));
  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(0, 0, 0, 0);
  root->setSpacing(0);
  _buildAppBar(root);

  m_body = new QStackedWidget(this);
  auto* loadingPage = new QWidget(m_body);
  auto* loadingLayout = new QVBoxLayout(loadingPage);
  m_progress = new QProgressBar(loadingPage);
  m_progress->setObjectName(QStringLiteral("note_detail_loading"));
  // A range of 0 to 0 makes Qt show a busy indicator without a percentage, as the length of the
  // load is unknown.
  m_progress->setRange(0, 0);
  m_progress->setTextVisible(false);
  m_progress->setFixedWidth(160);
  m_progress->setAccessibleName(QStringLiteral("Memuat catatan"));
  loadingLayout->addWidget(m_progress, 0, Qt::AlignCenter);
  // First page added, so index 0 is the loading page and the content page added later is index 1.
  // _refreshChrome relies on these two numbers.
  m_body->addWidget(loadingPage);

  m_content = new QWidget(m_body);
  auto* column = new QVBoxLayout(m_content);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addWidget(_buildHeader());
  // Holds nothing until setPlaybackBar fills it, and has no vertical margins of its own that would
  // open a space under the header.
  m_playbackSlot = new QVBoxLayout;
  m_playbackSlot->setContentsMargins(16, 0, 16, 0);
  column->addLayout(m_playbackSlot);
  m_pages = new QStackedWidget(m_content);
  m_pages->setObjectName(QStringLiteral("note_detail_pages"));
  auto* summaryScroll = new QScrollArea;
  summaryScroll->setObjectName(QStringLiteral("detail_tab_summary_page"));
  summaryScroll->setWidgetResizable(true);
  summaryScroll->setFrameShape(QFrame::NoFrame);
  m_summary = new SummaryTabView(*m_state);
  summaryScroll->setWidget(m_summary);
  m_pages->addWidget(summaryScroll);
  m_pages->addWidget(emptyPage("detail_tab_transcript"));
  m_pages->addWidget(emptyPage("detail_tab_chat"));
  m_pages->addWidget(emptyPage("detail_tab_mindmap"));
  column->addWidget(m_pages, 1);
  m_body->addWidget(m_content);
  root->addWidget(m_body, 1);

  // The tab bar leads and the stack follows; no code moves the stack to another tab by itself, so
  // change tabs through m_tabs. A snackbar belongs to the tab it appeared on and is hidden on a
  // switch.
  connect(m_tabs, &QTabBar::currentChanged, this, [this](int index) {
    m_pages->setCurrentIndex(index);
    ui::Snackbar::hideCurrent(this);
  });
  connect(m_state, &NoteDetailState::changed, this, &NoteDetailScreen::_refreshChrome);
  connect(m_state, &NoteDetailState::snackbarRequested, this,
          [this](const QString& text) { ui::Snackbar::show(this, text); });
  connect(m_state, &NoteDetailState::detailLoadFailed, this,
          &NoteDetailScreen::_onDetailLoadFailed);
  connect(m_state, &NoteDetailState::audioControllerChanged, this, &NoteDetailScreen::_watchAudio);
  // The state already holds a controller before any detail has loaded, so the header can show a
  // position at once. The signal connected above covers the later swap.
  _watchAudio(m_state->audioController());
  _refreshChrome();

  // Comes last because a QCoro task runs at once up to its first suspension: loadNoteDetail sets
  // the loading flag and emits changed inside this call, and the connections must already be there
  // to hear it.
  spawn(m_state->loadNoteDetail(), this);
}

NoteDetailScreen::~NoteDetailScreen() = default;

NoteDetailState& NoteDetailScreen::state() {
  return *m_state;
}

void NoteDetailScreen::_buildAppBar(QVBoxLayout* into) {
  auto* bar = new QWidget(this);
  bar->setObjectName(QStringLiteral("note_detail_app_bar"));
  auto* row = new QHBoxLayout(bar);
  row->setContentsMargins(16, 8, 8, 8);
  m_title = new QLabel(bar);
  m_title->setObjectName(QStringLiteral("note_detail_title"));
  m_title->setTextFormat(Qt::PlainText);
  QFont font = m_title->font();
  font.setPointSizeF(font.pointSizeF() * 1.3);
  font.setWeight(QFont::DemiBold);
  m_title->setFont(font);
  // Ignoring the size hint keeps a long title from forcing the window wider. The label is clipped
  // instead, and _refreshChrome puts the full title in the tooltip.
  m_title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  row->addWidget(m_title, 1);
  m_share = new QToolButton(bar);
  m_share->setObjectName(QStringLiteral("appbar_share_btn"));
  m_share->setToolTip(QStringLiteral("Bagikan Catatan"));
  m_share->setAccessibleName(QStringLiteral("Bagikan Catatan"));
  m_share->setIcon(note_detail_icons::icon(Glyph::share, ui::appScheme().onSurface, 20));
  m_share->setAutoRaise(true);
  m_share->setCursor(Qt::PointingHandCursor);
  connect(m_share, &QToolButton::clicked, this, [this] {
    // The opener is empty until setShareSheetOpener is called, and calling an empty std::function
    // would throw.
    if (m_shareOpener) m_shareOpener();
  });
  row->addWidget(m_share);
  into->addWidget(bar);

  m_tabs = new QTabBar(this);
  m_tabs->setObjectName(QStringLiteral("note_detail_tab_bar"));
  m_tabs->setExpanding(true);
  m_tabs->setDrawBase(true);
  for (const TabSpec& tab : kTabs) {
    const int index = m_tabs->addTab(QString::fromUtf8(tab.label));
    m_tabs->setTabData(index, QString::fromLatin1(tab.key));
    m_tabs->setAccessibleTabName(index, QString::fromUtf8(tab.label));
  }
  into->addWidget(m_tabs);
}

// Parents the header to m_content, which must exist before this runs. The caller places the
// returned widget in a layout.
QWidget* NoteDetailScreen::_buildHeader() {
  auto* header = new QWidget(m_content);
  header->setObjectName(QStringLiteral("audio_sync_header"));
  auto* column = new QVBoxLayout(header);
  column->setContentsMargins(16, 8, 16, 8);
  auto* row = new QHBoxLayout;
  m_position = new QLabel(header);
  m_position->setObjectName(QStringLiteral("audio_sync_position_text"));
  m_position->setTextFormat(Qt::PlainText);
  m_position->setWordWrap(true);
  m_position->setAccessibleName(QStringLiteral("Posisi pemutaran audio terpangkas dan waktu asli"));
  QFont bold = m_position->font();
  bold.setBold(true);
  m_position->setFont(bold);
  ui::setInk(m_position, QColor(kBlue));
  row->addWidget(m_position, 1);
  // Buttons line up in the order of the calls, since each call appends to the row. The lambda
  // captures locals by reference and must not outlive this method.
  const auto seekButton = [&](const char* key, Glyph glyph, const QString& tip) {
    auto* button = new QToolButton(header);
    button->setObjectName(QString::fromLatin1(key));
    button->setIcon(note_detail_icons::icon(glyph, QColor(kBlue), 22));
    button->setIconSize(QSize(22, 22));
    button->setToolTip(tip);
    button->setAccessibleName(tip);
    button->setAutoRaise(true);
    button->setCursor(Qt::PointingHandCursor);
    row->addWidget(button);
    return button;
  };
  QToolButton* back =
      seekButton("btn_seek_back_10", Glyph::rewind10, QStringLiteral("Mundur 10 detik"));
  m_seekForward =
      seekButton("btn_seek_forward_10", Glyph::forward10, QStringLiteral("Maju 10 detik"));
  connect(back, &QToolButton::clicked, this, [this] { m_state->seekBack10(); });
  connect(m_seekForward, &QToolButton::clicked, this, [this] { m_state->seekForward10(); });
  column->addLayout(row);

  m_gapsBanner = new QFrame(header);
  m_gapsBanner->setObjectName(QStringLiteral("note_audio_gaps_banner"));
  // The object name in the selector limits the frame to the banner. QLabel derives from QFrame, so
  // a plain QFrame rule would draw a border around each label inside as well.
  m_gapsBanner->setStyleSheet(
      QStringLiteral("QFrame#note_audio_gaps_banner { background: %1; border: 1px solid %2;"
                     " border-radius: 8px; }")
          .arg(QColor(kAmber).name(), QColor(kAmberBorder).name()));
  auto* bannerRow = new QHBoxLayout(m_gapsBanner);
  auto* pause = new QLabel(m_gapsBanner);
  pause->setPixmap(note_detail_icons::pixmap(Glyph::pause, QColor(0xFFB06000), 20));
  bannerRow->addWidget(pause, 0, Qt::AlignTop);
  m_gapsLines = new QVBoxLayout;
  bannerRow->addLayout(m_gapsLines, 1);
  column->addWidget(m_gapsBanner);
  return header;
}

// Runs once from the constructor and again when the state replaces its controller. The old
// controller is still alive during that signal, as the state deletes it later.
void NoteDetailScreen::_watchAudio(AudioSyncController* controller) {
  // On the first call the connection is default constructed and disconnecting it does nothing.
  // Afterwards it stops the old controller from driving the header.
  disconnect(m_audioConnection);
  m_audioConnection =
      connect(controller, &AudioSyncController::changed, this, &NoteDetailScreen::_refreshHeader);
  // The gaps come with the controller and never change afterwards.
  while (QLayoutItem* item = m_gapsLines->takeAt(0)) {
    // Taking an item out of a layout deletes neither the item nor its widget, so both are deleted
    // by hand, the widget first because it is reached through the item.
    delete item->widget();
    delete item;
  }
  const QList<AudioGapDto>& gaps = controller->audioGaps();
  if (!gaps.isEmpty()) {
    auto* heading = new QLabel(QStringLiteral("Jeda Interupsi OS Terdeteksi:"), m_gapsBanner);
    heading->setTextFormat(Qt::PlainText);
    QFont bold = heading->font();
    bold.setBold(true);
    heading->setFont(bold);
    m_gapsLines->addWidget(heading);
    for (const AudioGapDto& gap : gaps) {
      // Passing the values to one arg call fills the markers in a single pass, so a reason that
      // itself contains "%2" is printed as it is.
      m_gapsLines->addWidget(ui::wrappedLabel(
          QStringLiteral("• %1 (%2 ms - %3 ms)")
              .arg(gap.reason, QString::number(gap.startMs), QString::number(gap.endMs)),
          m_gapsBanner));
    }
  }
  m_gapsBanner->setVisible(!gaps.isEmpty());
  _refreshHeader();
}

void NoteDetailScreen::_refreshHeader() {
  const AudioSyncController* audio = m_state->audioController();
  const QString text = QStringLiteral("Audio Terpangkas: %1 ms | Waktu Asli: %2 ms")
                           .arg(QString::number(audio->currentTrimmedMs()),
                                QString::number(audio->currentOriginalMs()));
  // The controller may report a change that leaves both numbers as they were; returning here
  // avoids a repaint and a repeated announcement.
  if (text == m_position->text()) return;
  m_position->setText(text);
  m_position->setAccessibleDescription(text);
  // Screen readers announce the new position like a live region.
  QAccessibleEvent event(m_position, QAccessible::DescriptionChanged);
  QAccessible::updateAccessibility(&event);
}

void NoteDetailScreen::_refreshChrome() {
  m_title->setText(m_state->detail() ? m_state->detail()->note.title
                                     : QStringLiteral("Detail Catatan"));
  m_title->setToolTip(m_title->text());
  // Only a load with no detail yet shows the loading page. A reload keeps the current content on
  // screen, and a failed first load also leads to the content page, with the retry offered in the
  // snackbar.
  const bool waiting = m_state->loading() && !m_state->detail();
  m_body->setCurrentIndex(waiting ? 0 : 1);
}

void NoteDetailScreen::_onDetailLoadFailed(const QString& text) {
  ui::Snackbar* bar = ui::Snackbar::show(this, text);
  // The snackbar's action may be pressed after the screen is gone, so it holds a guarded pointer
  // that turns null instead of the bare this.
  QPointer<NoteDetailScreen> screen(this);
  bar->setAction(QStringLiteral("Coba lagi"), [screen] {
    if (screen) spawn(screen->m_state->loadNoteDetail(), screen.data());
  });
}

void NoteDetailScreen::setTabPage(NoteDetailTab tab, QWidget* page) {
  const int index = static_cast<int>(tab);
  QWidget* old = m_pages->widget(index);
  if (!page || page == old) return;
  const bool current = m_pages->currentIndex() == index;
  // Inserting first and removing second keeps the other indexes right. For tab 1, the new page
  // takes 1 and the old one moves to 2; removing the old one brings the chat page back to 2.
  m_pages->insertWidget(index, page);
  m_pages->removeWidget(old);
  old->deleteLater();
  // The stack keeps showing the old page during the insert and picks another one itself when that
  // page is removed, so the visible tab is selected again.
  if (current) m_pages->setCurrentIndex(index);
}

void NoteDetailScreen::setPlaybackBar(QWidget* bar) {
  // Setting the same bar again must stop here, or the code below would schedule the bar for
  // deletion and then keep using it.
  if (m_playbackBar == bar) return;
  if (m_playbackBar) {
    m_playbackSlot->removeWidget(m_playbackBar);
    m_playbackBar->deleteLater();
  }
  m_playbackBar = bar;
  if (!bar) return;
  // The bar has to be in the layout before the focus order is set, because setTabOrder needs both
  // widgets in the same window.
  m_playbackSlot->addWidget(bar);
  // Keyboard focus goes from the seek buttons to the player's controls, then to the page.
  QWidget* previous = m_seekForward;
  QList<QWidget*> focusable{bar};
  focusable += bar->findChildren<QWidget*>();
  for (QWidget* w : focusable) {
    // Qt::TabFocus is one bit of the wider policies such as StrongFocus, so the mask accepts those
    // too and skips labels and plain containers.
    if (w->focusPolicy() & Qt::TabFocus) {
      setTabOrder(previous, w);
      previous = w;
    }
  }
}

void NoteDetailScreen::setShareSheetOpener(std::function<void()> opener) {
  m_shareOpener = std::move(opener);
}

void NoteDetailScreen::selectTab(NoteDetailTab tab) {
  m_tabs->setCurrentIndex(static_cast<int>(tab));
}

NoteDetailScreen::NoteDetailTab NoteDetailScreen::currentTab() const {
  return static_cast<NoteDetailTab>(m_tabs->currentIndex());
}

QWidget* NoteDetailScreen::tabPage(NoteDetailTab tab) const {
  return m_pages->widget(static_cast<int>(tab));
}

}  // namespace kivo
