#include "features/home/screen/notes_column.h"

#include <QFrame>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

#include "core/async/spawn.h"
#include "core/errors/kivo_error_banner.h"
#include "core/network/network_providers.h"
#include "core/providers/core_providers.h"
#include "core/providers/service_registry.h"
#include "core/ui/theme.h"
#include "features/home/recovery/recover_recordings_banner.h"
#include "features/home/screen/home_icons.h"
#include "features/home/screen/home_widgets.h"
#include "features/home/screen/kivo_home_controller.h"
#include "features/home/search/hybrid_search_bar.h"

namespace kivo {
namespace {

// About a screenful of tiles is built before the first paint; the rest follow in batches.
constexpr int kFirstBatch = 12;
// With 50 notes the passes add 12, 28 and then the remaining 10 tiles.
constexpr int kLaterBatch = 28;

}  // namespace

NotesColumn::NotesColumn(KivoHomeController& controller, ServiceRegistry& registry, bool desktop,
                         SelectNote select, QWidget* parent)
    : QWidget(parent), m_controller(controller), m_desktop(desktop), m_select(std::move(select)) {
  setObjectName(QStringLiteral("home_notes_column"));
  const auto& scheme = ui::appScheme();
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  KivoHomeController* ctl = &m_controller;
  m_noticeSlot = new QWidget(this);
  m_noticeSlot->setObjectName(QStringLiteral("home_notes_notice"));
  auto* noticeLayout = new QVBoxLayout(m_noticeSlot);
  noticeLayout->setContentsMargins(12, 12, 12, 0);
  m_noticeSlot->hide();
  column->addWidget(m_noticeSlot);

  m_banner = new RecoverRecordingsBanner(
      controller.recoverableSessions(),
      [ctl](const LocalRecordingSessionEntity& session) {
        spawn(ctl->recoverSession(session), ctl);
      },
      controller.isRecovering(), this);
  column->addWidget(m_banner);

  m_search = new HybridSearchBar(
      controller.activeWorkspaceId(), registry.read(localDatabaseProvider),
      registry.read(kivoApiClientProvider),
      [this](const QString& noteId, std::optional<qint64> transcriptOriginalMs) {
        m_select(noteId, transcriptOriginalMs);
      },
      this);
  column->addWidget(m_search);

  auto* divider = new QFrame(this);
  divider->setFrameShape(QFrame::HLine);
  divider->setStyleSheet(QStringLiteral("color: %1;").arg(scheme.outlineVariant.name()));
  column->addWidget(divider);

  m_body = new QStackedWidget(this);
  column->addWidget(m_body, 1);

  m_loading = new QWidget(m_body);
  m_loading->setObjectName(QStringLiteral("home_notes_loading"));
  auto* loadingLayout = new QVBoxLayout(m_loading);
  auto* spinner = new QProgressBar(m_loading);
  spinner->setRange(0, 0);
  spinner->setTextVisible(false);
  spinner->setFixedSize(120, 4);
  spinner->setAccessibleName(QStringLiteral("Memuat catatan"));
  loadingLayout->addStretch();
  loadingLayout->addWidget(spinner, 0, Qt::AlignCenter);
  loadingLayout->addStretch();
  m_body->addWidget(m_loading);

  m_empty = new QWidget(m_body);
  m_empty->setObjectName(QStringLiteral("home_notes_empty"));
  auto* emptyLayout = new QVBoxLayout(m_empty);
  emptyLayout->setContentsMargins(24, 24, 24, 24);
  emptyLayout->addStretch();
  auto* icon = new QLabel(m_empty);
  icon->setPixmap(home_icons::pixmap(home_icons::Glyph::notes, scheme.outline, 64));
  emptyLayout->addWidget(icon, 0, Qt::AlignCenter);
  m_emptyText = new QLabel(m_empty);
  m_emptyText->setObjectName(QStringLiteral("home_notes_empty_text"));
  m_emptyText->setWordWrap(true);
  m_emptyText->setAlignment(Qt::AlignCenter);
  m_emptyText->setStyleSheet(QStringLiteral("color: %1;").arg(scheme.onSurfaceVariant.name()));
  emptyLayout->addWidget(m_emptyText);
  auto* record = new QPushButton(QStringLiteral("Rekam Catatan Baru"), m_empty);
  record->setObjectName(QStringLiteral("home_empty_record_btn"));
  record->setIcon(home_icons::icon(home_icons::Glyph::mic, scheme.onPrimary, 18));
  connect(record, &QPushButton::clicked, this, [ctl] { ctl->openRecorderSheet(); });
  emptyLayout->addWidget(record, 0, Qt::AlignCenter);
  emptyLayout->addStretch();
  m_body->addWidget(m_empty);

  m_scroll = new QScrollArea(m_body);
  m_scroll->setObjectName(QStringLiteral("home_notes_list"));
  m_scroll->setWidgetResizable(true);
  m_scroll->setFrameShape(QFrame::NoFrame);
  // A flat bar in the scheme's colours. The style's own bar paints gradients down the whole
  // groove at every repaint, which cost more than all the visible tiles together.
  m_scroll->verticalScrollBar()->setStyleSheet(
      QStringLiteral(
          "QScrollBar:vertical { background: %1; width: 10px; margin: 0; }"
          "QScrollBar::handle:vertical { background: %2; border-radius: 4px; min-height: 32px; "
          "margin: 1px; }"
          "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
          "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: none; }")
          .arg(scheme.surface.name(), scheme.outlineVariant.name()));
  m_body->addWidget(m_scroll);

  refresh();
}

void NotesColumn::refresh() {
  m_banner->setSessions(m_controller.recoverableSessions());
  m_banner->setRecovering(m_controller.isRecovering());
  m_search->setWorkspaceId(m_controller.activeWorkspaceId());
  refreshNotice();
  // Signed in, an empty local list is not the workspace's until the server has answered.
  const bool waitingForServer =
      m_controller.notes().isEmpty() && m_controller.isAwaitingServerNotes();
  if (m_controller.isLoading() || waitingForServer) {
    m_body->setCurrentWidget(m_loading);
    return;
  }
  if (m_controller.notes().isEmpty()) {
    m_emptyText->setText(QStringLiteral("Belum ada catatan di workspace ") +
                         m_controller.activeWorkspaceId() + QStringLiteral("."));
    m_body->setCurrentWidget(m_empty);
    return;
  }
  rebuildList();
  m_body->setCurrentWidget(m_scroll);
}

void NotesColumn::refreshNotice() {
  const std::optional<HomeFailureNotice>& notice = m_controller.notice();
  if (notice == m_shownNotice) return;
  m_shownNotice = notice;
  if (m_notice) {
    m_notice->hide();
    m_notice->deleteLater();
    m_notice = nullptr;
  }
  m_noticeSlot->setVisible(notice.has_value());
  if (!notice) return;
  KivoErrorBanner::ActionCallback action;
  KivoHomeController* ctl = &m_controller;
  switch (notice->action) {
    case HomeFailureNotice::Action::none:
      break;
    case HomeFailureNotice::Action::retryLoad:
      action = [ctl] { ctl->retryLoad(); };
      break;
    case HomeFailureNotice::Action::chooseWorkspace:
      action = [this, ctl] {
        showWorkspaceChooser(this, ctl->mergedWorkspaces(), ctl->activeWorkspaceId(),
                             [ctl](const QString& id) { ctl->switchWorkspace(id); });
      };
      break;
  }
  m_notice = new KivoErrorBanner(notice->description, std::move(action), m_noticeSlot);
  m_noticeSlot->layout()->addWidget(m_notice);
}

void NotesColumn::rebuildList() {
  // The signature joins the workspace with the listed fields of the notes in their order, so a
  // reordering, a new title or a duration going from 90 to 91 triggers a rebuild. A field left out
  // can change without the tiles noticing, so anything more a tile comes to display belongs here
  // too.
  QString signature = m_controller.activeWorkspaceId();
  for (const LocalNoteEntity& note : m_controller.notes()) {
    signature += QLatin1Char('|') + note.id + QLatin1Char('/') + note.title + QLatin1Char('/') +
                 note.status + QLatin1Char('/') + note.syncStatus + QLatin1Char('/') +
                 QString::number(note.durationSec) + QLatin1Char('/') + note.sourceType +
                 QLatin1Char('/') + m_controller.syncFailureCode(note.id).value_or(QString());
  }
  if (signature != m_builtSignature) {
    m_builtSignature = signature;
    // The map is emptied before setWidget() deletes the old page together with its tiles, so it
    // never points at dead widgets.
    m_tiles.clear();
    m_listPage = new QWidget;
    m_listLayout = new QVBoxLayout(m_listPage);
    m_listLayout->setContentsMargins(0, 0, 0, 0);
    m_listLayout->setSpacing(0);
    // The stretch stays the last item and keeps a short list packed at the top.
    m_listLayout->addStretch();
    m_scroll->setWidget(m_listPage);  // deletes the previous page
    m_pending = 0;
    // Marks timers still queued for the previous page as outdated.
    ++m_buildGeneration;
    addTiles(kFirstBatch);
  }
  // Selection is not part of the signature, so moving it changes the existing tiles without
  // rebuilding them.
  applySelection();
}

void NotesColumn::addTiles(int count) {
  const QList<LocalNoteEntity>& notes = m_controller.notes();
  const int end = std::min<int>(notes.size(), m_pending + count);
  for (; m_pending < end; ++m_pending) {
    const LocalNoteEntity& note = notes[m_pending];
    auto* tile = new NoteTile(note, m_desktop, m_controller.syncFailureCode(note.id), m_listPage);
    connect(tile, &NoteTile::activated, this,
            [this](const QString& id) { m_select(id, std::nullopt); });
    m_tiles.insert(note.id, tile);
    m_listLayout->insertWidget(m_listLayout->count() - 1, tile);
  }
  applySelection();
  if (m_pending >= notes.size()) return;
  if (m_pending <= kFirstBatch) {
    // The rest waits until the first screenful is on screen: built now, the later tiles
    // (their polish and the list's layout with them) would all come before that paint.
    m_listPage->installEventFilter(this);
    return;
  }
  scheduleMoreTiles();
}

void NotesColumn::scheduleMoreTiles() {
  const int generation = m_buildGeneration;
  QTimer::singleShot(0, this, [this, generation] {
    if (generation == m_buildGeneration) addTiles(kLaterBatch);
  });
}

bool NotesColumn::eventFilter(QObject* watched, QEvent* event) {
  if (watched == m_listPage && event->type() == QEvent::Paint) {
    m_listPage->removeEventFilter(this);
    scheduleMoreTiles();
  }
  return QWidget::eventFilter(watched, event);
}

// Visits the tiles built so far, so the previous selection is cleared in the same pass that marks
// the new one. With nothing selected, they all end up unmarked.
void NotesColumn::applySelection() {
  const std::optional<QString>& selected = m_controller.selectedNoteId();
  for (auto it = m_tiles.begin(); it != m_tiles.end(); ++it) {
    it.value()->setSelected(selected && *selected == it.key());
  }
}

}  // namespace kivo
