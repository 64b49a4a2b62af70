#include "features/home/search/hybrid_search_bar.h"

#include "core/async/lifetime_guard.h"
#include "core/async/spawn.h"
#include "core/errors/failure_ux.h"
#include "core/errors/kivo_error_banner.h"
#include "core/ui/label_helpers.h"

#include "core/ui/theme.h"
#include "features/home/search/hybrid_search_hit_row.h"
#include "features/home/search/hybrid_search_icons.h"
#include "features/pairing/pairing_icons.h"

#include <QAction>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace kivo {

namespace {

using search_icons::Glyph;

// The warning's amber: a pale fill, a stronger border and a dark ink that stays readable on
// the fill.
constexpr QRgb kAmberFill = 0xFFFFF8E1;
constexpr QRgb kAmberBorder = 0xFFFFCA28;
constexpr QRgb kAmberIcon = 0xFFFF8F00;
constexpr QRgb kAmberInk = 0xFF5D4037;

constexpr int kSpinnerSize = 20;
// At 30 degrees a step, a full turn takes 12 steps, or 720 ms.
constexpr int kSpinnerStepMs = 60;

QString twoDecimals(double value) {
  return QString::number(value, 'f', 2);
}

// Gives the start in seconds with one decimal and the score with two: speaker "S1", 12340 ms and a
// score of 0.876 become "S1 (12.3s) • Skor: 0.88". The cast to double keeps the fraction that an
// integer division would drop.
QString offlineSubtitle(const LocalTranscriptSearchHit& hit) {
  return hit.speaker + QStringLiteral(" (") +
         QString::number(static_cast<double>(hit.startMs) / 1000.0, 'f', 1) +
         QStringLiteral("s) \u2022 Skor: ") + twoDecimals(hit.score);
}

QString remoteSubtitle(const SearchHit& hit) {
  return hit.matchSnippet + QStringLiteral(" \u2022 Skor: ") + twoDecimals(hit.score);
}

using ui::setInk;

// The key becomes the object name, by which the header can be found among the results.
QLabel* sectionHeader(const QString& key, const QString& text, QWidget* parent) {
  auto* header = new QLabel(text, parent);
  header->setObjectName(key);
  header->setWordWrap(true);
  QFont bold = header->font();
  bold.setBold(true);
  header->setFont(bold);
  setInk(header, ui::appScheme().onSurfaceVariant);
  header->setContentsMargins(8, 8, 8, 4);
  return header;
}

}  // namespace

// The widgets have to exist before _render() sets their visibility. The database and the API
// client are only kept here; the search controller that uses them is made on first need.
HybridSearchBar::HybridSearchBar(QString workspaceId, std::shared_ptr<LocalKivoDatabase> database,
                                 std::shared_ptr<KivoApiClient> api, NoteSelected onNoteSelected,
                                 QWidget* parent)
    : QWidget(parent),
      m_workspaceId(std::move(workspaceId)),
      m_database(std::move(database)),
      m_api(std::move(api)),
      m_onNoteSelected(std::move(onNoteSelected)) {
  setObjectName(QStringLiteral("hybrid_search_bar"));
  _buildView();
  _render();
}

// The field, the timer and every row are children and go with the widget; a search still
// running finds the bar gone and drops its result.
HybridSearchBar::~HybridSearchBar() = default;

void HybridSearchBar::_buildView() {
  const ui::ColorScheme& c = ui::appScheme();
  auto* column = new QVBoxLayout(this);
  // Inset from the pane's edges like the list header above it, so the field's outline and
  // the button never touch the dividers.
  column->setContentsMargins(12, 10, 12, 10);
  column->setSpacing(8);

  auto* row = new QHBoxLayout;
  row->setSpacing(6);
  m_controller = new QLineEdit(this);
  m_controller->setObjectName(QStringLiteral("hybrid_search_input"));
  m_controller->setPlaceholderText(QString::fromUtf8(kHint));
  m_controller->setAccessibleName(QString::fromUtf8(kHint));
  m_controller->addAction(search_icons::icon(Glyph::search, c.onSurfaceVariant),
                          QLineEdit::LeadingPosition);
  m_controller->setStyleSheet(
      QStringLiteral("QLineEdit#hybrid_search_input { border-radius: 12px; padding: 8px 12px; }"));
  m_controller->setMinimumWidth(120);
  connect(m_controller, &QLineEdit::returnPressed, this, &HybridSearchBar::submit);
  row->addWidget(m_controller, 1);

  m_clear = new QToolButton(this);
  m_clear->setObjectName(QStringLiteral("hybrid_search_clear"));
  m_clear->setIcon(search_icons::icon(Glyph::clear, c.onSurfaceVariant));
  m_clear->setIconSize(QSize(20, 20));
  m_clear->setFixedSize(40, 40);
  m_clear->setAutoRaise(true);
  m_clear->setToolTip(QString::fromUtf8(kClearTooltip));
  m_clear->setAccessibleName(QString::fromUtf8(kClearTooltip));
  connect(m_clear, &QToolButton::clicked, this, &HybridSearchBar::clear);
  row->addWidget(m_clear);

  m_submit = new QPushButton(QString::fromUtf8(kSubmitLabel), this);
  m_submit->setObjectName(QStringLiteral("hybrid_search_submit"));
  m_submit->setAccessibleName(QString::fromUtf8(kSubmitLabel));
  m_submit->setStyleSheet(
      QStringLiteral("QPushButton#hybrid_search_submit { padding: 8px 16px; }"));
  // Never squeezed below its label: the field gives way first.
  m_submit->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  connect(m_submit, &QPushButton::clicked, this, &HybridSearchBar::submit);
  row->addWidget(m_submit, 0, Qt::AlignVCenter);
  column->addLayout(row);

  m_progress = new QLabel(this);
  m_progress->setObjectName(QStringLiteral("hybrid_search_progress"));
  m_progress->setAlignment(Qt::AlignCenter);
  m_progress->setAccessibleName(QStringLiteral("Mencari"));
  m_progress->setFixedHeight(kSpinnerSize + 8);
  m_progressTimer = new QTimer(this);
  m_progressTimer->setInterval(kSpinnerStepMs);
  connect(m_progressTimer, &QTimer::timeout, this, [this] {
    m_progressAngle = (m_progressAngle + 30) % 360;
    m_progress->setPixmap(
        pairing_icons::spinnerFrame(m_progressAngle, ui::appScheme().primary, kSpinnerSize));
  });
  column->addWidget(m_progress);

  column->addWidget(_buildBanner());

  m_noResults = new QLabel(QString::fromUtf8(kNoResults), this);
  m_noResults->setObjectName(QStringLiteral("hybrid_search_no_results"));
  m_noResults->setAlignment(Qt::AlignCenter);
  m_noResults->setWordWrap(true);
  m_noResults->setContentsMargins(8, 8, 8, 8);
  setInk(m_noResults, c.onSurfaceVariant);
  column->addWidget(m_noResults);

  m_recentNote = new QLabel(this);
  m_recentNote->setObjectName(QStringLiteral("hybrid_search_recent_note"));
  m_recentNote->setWordWrap(true);
  m_recentNote->setContentsMargins(8, 4, 8, 4);
  setInk(m_recentNote, c.onSurfaceVariant);
  m_recentNote->hide();
  column->addWidget(m_recentNote);

  m_failureSlot = new QWidget(this);
  m_failureSlot->setObjectName(QStringLiteral("hybrid_search_error_banner"));
  auto* failureLayout = new QVBoxLayout(m_failureSlot);
  failureLayout->setContentsMargins(0, 0, 0, 0);
  m_failureSlot->hide();
  column->addWidget(m_failureSlot);

  m_resultsScroll = new QScrollArea(this);
  m_resultsScroll->setObjectName(QStringLiteral("hybrid_search_results"));
  m_resultsScroll->setWidgetResizable(true);
  m_resultsScroll->setFrameShape(QFrame::NoFrame);
  m_resultsScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  m_results = new QWidget(m_resultsScroll);
  m_resultsLayout = new QVBoxLayout(m_results);
  m_resultsLayout->setContentsMargins(0, 0, 0, 0);
  m_resultsLayout->setSpacing(0);
  m_resultsScroll->setWidget(m_results);
  column->addWidget(m_resultsScroll);
}

QWidget* HybridSearchBar::_buildBanner() {
  m_banner = new QFrame(this);
  m_banner->setObjectName(QStringLiteral("fts_syntax_error_banner"));
  // The selector names the banner itself. A bare QFrame rule would also match the labels inside,
  // since QLabel derives from QFrame, and draw the border around them too.
  m_banner->setStyleSheet(QStringLiteral("QFrame#fts_syntax_error_banner { background: %1;"
                                         " border: 1px solid %2; border-radius: 8px; }")
                              .arg(QColor::fromRgba(kAmberFill).name(QColor::HexRgb),
                                   QColor::fromRgba(kAmberBorder).name(QColor::HexRgb)));
  auto* layout = new QHBoxLayout(m_banner);
  layout->setContentsMargins(12, 12, 12, 12);
  layout->setSpacing(12);
  auto* icon = new QLabel(m_banner);
  icon->setObjectName(QStringLiteral("fts_syntax_error_icon"));
  icon->setPixmap(search_icons::pixmap(Glyph::warning, QColor::fromRgba(kAmberIcon), 24));
  icon->setFixedSize(24, 24);
  layout->addWidget(icon, 0, Qt::AlignTop);
  m_bannerText = new QLabel(m_banner);
  m_bannerText->setObjectName(QStringLiteral("fts_syntax_error_text"));
  m_bannerText->setWordWrap(true);
  // The message is shown literally, so angle brackets in it are not read as rich text.
  m_bannerText->setTextFormat(Qt::PlainText);
  m_bannerText->setStyleSheet(QStringLiteral("background: transparent; border: none;"));
  setInk(m_bannerText, QColor::fromRgba(kAmberInk));
  layout->addWidget(m_bannerText, 1);
  return m_banner;
}

// Creates the controller on the first call and returns the same one afterwards. Both showEvent()
// and _runSearch() come through here, so a search works even if the bar was never shown.
HybridSearchController& HybridSearchBar::_ensureSearchController() {
  if (!m_searchController) {
    m_searchController = std::make_shared<HybridSearchController>(m_database, m_api);
  }
  return *m_searchController;
}

void HybridSearchBar::showEvent(QShowEvent* event) {
  _ensureSearchController();
  QWidget::showEvent(event);
}

// A new width can change how the text wraps and so how tall the hits are; the list is measured
// again after the base class has handled the event.
void HybridSearchBar::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  _fitResultsHeight();
}

// Selecting the old text lets the user type a new query straight over it.
void HybridSearchBar::focusSearchField() {
  m_controller->setFocus(Qt::ShortcutFocusReason);
  m_controller->selectAll();
}

void HybridSearchBar::setWorkspaceId(QString workspaceId) {
  if (workspaceId == m_workspaceId) return;
  m_workspaceId = std::move(workspaceId);
  ++m_searchGeneration;
  clear();
}

void HybridSearchBar::submit() {
  m_lastQuery = m_controller->text();
  spawn(_runSearch(m_lastQuery), this);
}

void HybridSearchBar::clear() {
  m_controller->clear();
  m_lastResult.reset();
  m_searching = false;
  // Raising the generation is what makes _render() remove the old rows. Resetting m_lastResult
  // alone would hide the list but leave them in it.
  ++m_resultGeneration;
  _render();
}

QCoro::Task<void> HybridSearchBar::_runSearch(QString query) {
  const LifetimeGuard guard(this);
  _ensureSearchController();
  // Held by the coroutine, so the search can finish even if the bar goes away meanwhile.
  const std::shared_ptr<HybridSearchController> controller = m_searchController;
  const quint64 generation = m_searchGeneration;
  m_searching = true;
  _render();
  auto search = controller->search(std::move(query), m_workspaceId);
  HybridSearchResult result = co_await std::move(search);
  // Hits of the workspace the user has left belong to nobody on this screen.
  if (guard.isGone() || generation != m_searchGeneration) co_return;
  m_lastResult = std::move(result);
  m_searching = false;
  ++m_resultGeneration;
  _render();
}

void HybridSearchBar::_render() {
  if (m_searching) {
    if (!m_progressTimer->isActive()) {
      m_progress->setPixmap(
          pairing_icons::spinnerFrame(m_progressAngle, ui::appScheme().primary, kSpinnerSize));
      m_progressTimer->start();
    }
  } else {
    m_progressTimer->stop();
  }
  m_progress->setVisible(m_searching);

  // The warning follows the last result alone, so it stays up while the next search runs.
  const bool syntaxWarning = m_lastResult && m_lastResult->isSyntaxError();
  m_banner->setVisible(syntaxWarning);
  if (syntaxWarning) {
    m_bannerText->setText(m_lastResult->errorMessage().value_or(
        QString::fromUtf8(HybridSearchResult::kSyntaxErrorMessage)));
  }

  const bool showResult = m_lastResult && !syntaxWarning && !m_searching;
  const bool hits = showResult && m_lastResult->hasHits();
  // Nothing found because a source failed is not "no match": say what went wrong instead.
  const bool failed = showResult && !hits && m_lastResult->failure();
  m_noResults->setVisible(showResult && !hits && !failed);
  // A word in most transcripts is ranked among its newest matches only; say so, so that an
  // older meeting missing from the list is not taken for one that does not hold the word.
  const bool recentOnly = showResult && hits && m_lastResult->offlineLimitedToRecent();
  m_recentNote->setVisible(recentOnly);
  if (recentOnly) {
    m_recentNote->setText(
        QStringLiteral("Kata ini ada di sangat banyak transkrip: hasil transkrip diambil dari "
                       "%L1 segmen terbaru yang cocok. Tambahkan kata lain untuk mencari di "
                       "semua catatan.")
            .arg(m_lastResult->rankedOfflineMatches()));
  }
  m_failureSlot->setVisible(failed);
  if (failed) _renderFailure();
  if (m_shownGeneration != m_resultGeneration) _rebuildHits();
  m_resultsScroll->setVisible(hits);
  _fitResultsHeight();
}

void HybridSearchBar::_renderFailure() {
  if (m_failureBanner && m_failureGeneration == m_resultGeneration) return;
  m_failureGeneration = m_resultGeneration;
  if (m_failureBanner) {
    m_failureBanner->hide();
    m_failureBanner->deleteLater();
  }
  const std::exception_ptr failure = m_lastResult->failure();
  KivoErrorBanner::ActionCallback retry;
  if (isWorthRetrying(failure)) {
    retry = [this] {
      m_controller->setText(m_lastQuery);
      submit();
    };
  }
  m_failureBanner = new KivoErrorBanner(describeFailure(failure), std::move(retry), m_failureSlot);
  m_failureSlot->layout()->addWidget(m_failureBanner);
}

// Removes the old rows first and then builds the new ones, so a cleared, invalid or empty result
// leaves an empty list behind.
void HybridSearchBar::_rebuildHits() {
  m_shownGeneration = m_resultGeneration;
  // Unparented first, so that a lookup by key never finds a row that is only waiting to be
  // deleted (a row may be the sender that led here).
  while (QLayoutItem* item = m_resultsLayout->takeAt(0)) {
    if (QWidget* widget = item->widget()) {
      widget->hide();
      widget->setParent(nullptr);
      widget->deleteLater();
    }
    // takeAt() hands over the layout item, which is deleted at once. The widget it wrapped is
    // separate and waits for the event loop.
    delete item;
  }
  if (!m_lastResult || m_lastResult->isSyntaxError() || !m_lastResult->hasHits()) return;

  const ui::ColorScheme& c = ui::appScheme();
  if (!m_lastResult->offlineHits().isEmpty()) {
    m_resultsLayout->addWidget(sectionHeader(QStringLiteral("hybrid_search_offline_header"),
                                             QString::fromUtf8(kOfflineHeader), m_results));
    const QPixmap badge =
        search_icons::badge(Glyph::speaker, c.onPrimaryContainer, c.primaryContainer);
    for (const LocalTranscriptSearchHit& hit : m_lastResult->offlineHits()) {
      // Offline rows are named after the segment, so two passages from one note get different
      // names. Remote rows below use the note id.
      auto* row = new HybridSearchHitRow(QStringLiteral("offline_hit_") + hit.segmentId, badge,
                                         hit.text, offlineSubtitle(hit), m_results);
      // Copies are captured because hit refers into m_lastResult, which the next search replaces.
      const QString noteId = hit.noteId;
      const qint64 startMs = hit.startMs;
      connect(row, &HybridSearchHitRow::tapped, this,
              [this, noteId, startMs] { _select(noteId, startMs); });
      m_resultsLayout->addWidget(row);
    }
  }
  if (!m_lastResult->remoteHits().isEmpty()) {
    m_resultsLayout->addWidget(sectionHeader(QStringLiteral("hybrid_search_remote_header"),
                                             QString::fromUtf8(kRemoteHeader), m_results));
    const QPixmap badge =
        search_icons::badge(Glyph::cloudDone, c.onTertiaryContainer, c.tertiaryContainer);
    for (const SearchHit& hit : m_lastResult->remoteHits()) {
      auto* row = new HybridSearchHitRow(QStringLiteral("remote_hit_") + hit.noteId, badge,
                                         hit.title, remoteSubtitle(hit), m_results);
      const QString noteId = hit.noteId;
      // A remote hit may lack a start time. The empty value is passed on unchanged, so the
      // receiver can tell "no position" from position 0.
      const std::optional<qint64> startMs = hit.startMs;
      connect(row, &HybridSearchHitRow::tapped, this,
              [this, noteId, startMs] { _select(noteId, startMs); });
      m_resultsLayout->addWidget(row);
    }
  }
  // Shown now rather than on the layout's next pass, so the result is complete as soon as
  // it is stored.
  for (QWidget* child : m_results->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    child->show();
  }
  // A new result starts at the top instead of keeping the scroll offset of the previous one.
  m_resultsScroll->verticalScrollBar()->setValue(0);
}

// Gives the list the height of its content up to kMaxResultsHeight; beyond that it scrolls.
void HybridSearchBar::_fitResultsHeight() {
  // isVisibleTo(this) ignores whether the bar itself is on screen, so the height can be set before
  // the window is shown. isVisible() would be false at that point.
  if (!m_resultsScroll->isVisibleTo(this)) return;
  // The viewport may not have a usable width yet, so at least 1 is passed on.
  const int width = std::max(1, m_resultsScroll->viewport()->width());
  // Wrapped text gets taller as the width shrinks, so the real width is used where the layout
  // supports it, and the size hint otherwise.
  const int content = m_results->hasHeightForWidth() ? m_results->heightForWidth(width)
                                                     : m_results->sizeHint().height();
  m_resultsScroll->setFixedHeight(std::clamp(content, 0, kMaxResultsHeight));
}

void HybridSearchBar::_select(const QString& noteId, std::optional<qint64> transcriptOriginalMs) {
  // Calling an empty std::function throws, so a bar built without a callback ignores the tap.
  if (m_onNoteSelected) m_onNoteSelected(noteId, transcriptOriginalMs);
}

}  // namespace kivo
