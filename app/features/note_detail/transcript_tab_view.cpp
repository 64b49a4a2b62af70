/*
 * Connects the search field, the segment list and the talk-time bar with an optional audio
 * controller. Typed text becomes the model's query, while clicks and Enter both go through
 * activate, which seeks the audio and then emits the signal. In the other direction, controller
 * changes, the playback state and new segments all lead to followPosition, which marks the segment
 * being heard and scrolls to it. After the rows change, updateEmptyState swaps the list and the
 * "nothing found" text.
 */
#include "features/note_detail/transcript_tab_view.h"

#include "core/ui/line_icon.h"
#include "features/note_detail/audio_sync_controller.h"
#include "features/note_detail/talk_time_bar.h"
#include "features/note_detail/transcript_list_model.h"
#include "features/note_detail/transcript_tile_delegate.h"

#include <QAction>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPainter>
#include <QVBoxLayout>

namespace kivo {

namespace {

QIcon searchIcon() {
  return QIcon(ui::paintLineIcon(18, [](QPainter& p) {
    p.setPen(QPen(QColor(0xFF5F6368), 2, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QPointF(10, 10), 6, 6);
    p.drawLine(QPointF(14.5, 14.5), QPointF(20, 20));
  }));
}

}  // namespace

// Members are initialised in the order the header declares them, so m_list must stay declared
// before m_delegate, which is built from it.
TranscriptTabView::TranscriptTabView(QWidget* parent)
    : QWidget(parent),
      m_talkTime(new TalkTimeBar(this)),
      m_search(new QLineEdit(this)),
      m_list(new QListView(this)),
      m_empty(new QLabel(QStringLiteral("Tidak ada segmen transkrip yang ditemukan."), this)),
      m_model(new TranscriptListModel(this)),
      m_delegate(new TranscriptTileDelegate(m_list)) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(12, 12, 12, 12);
  layout->setSpacing(10);
  layout->addWidget(m_talkTime);

  m_search->setObjectName(QStringLiteral("in_transcript_search_input"));
  m_search->setPlaceholderText(QStringLiteral("Cari kata dalam transkrip..."));
  m_search->setAccessibleName(QStringLiteral("Cari kata dalam transkrip..."));
  m_search->addAction(searchIcon(), QLineEdit::LeadingPosition);
  m_search->setClearButtonEnabled(true);
  layout->addWidget(m_search);

  m_list->setObjectName(QStringLiteral("transcript_segment_list"));
  m_list->setModel(m_model);
  m_list->setItemDelegate(m_delegate);
  m_list->setSelectionMode(QAbstractItemView::SingleSelection);
  m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // Adjust lays the tiles out again when the list is resized, which they need because their height
  // depends on where the text wraps.
  m_list->setResizeMode(QListView::Adjust);
  m_list->setWordWrap(true);
  m_list->setFrameShape(QFrame::NoFrame);
  m_list->setAccessibleName(QStringLiteral("Segmen transkrip"));
  m_list->installEventFilter(this);
  layout->addWidget(m_list, 1);

  m_empty->setObjectName(QStringLiteral("transcript_empty_text"));
  m_empty->setTextFormat(Qt::PlainText);
  m_empty->setAlignment(Qt::AlignCenter);
  m_empty->setWordWrap(true);
  // The text has the same stretch as the list and takes over its space, since only one of the two
  // is visible at a time.
  layout->addWidget(m_empty, 1);

  connect(m_search, &QLineEdit::textChanged, this, [this](const QString& text) {
    m_model->setQuery(text);
    updateEmptyState();
  });
  connect(m_list, &QListView::clicked, this, &TranscriptTabView::activate);
  updateEmptyState();
}

TranscriptTabView::~TranscriptTabView() {
  // Stops the controller's signals before the members that followPosition uses are torn down.
  disconnect(m_controllerConnection);
}

void TranscriptTabView::setSegments(QList<TranscriptSegmentDto> segments) {
  // The bar must read the segments before they are moved into the model below.
  m_talkTime->setSegments(segments);
  // Heights are cached by segment index, so they have to go before the model's reset makes the
  // list measure the new texts.
  m_delegate->clearHeights();
  m_model->setSegments(std::move(segments));
  updateEmptyState();
  // The model dropped its playing mark along with the old segments; this sets it again if audio is
  // playing.
  followPosition();
}

void TranscriptTabView::setAudioController(AudioSyncController* controller) {
  // Without this, a replaced controller would go on moving the mark. If a controller is destroyed
  // instead, the QPointer becomes null and followPosition just clears the mark.
  disconnect(m_controllerConnection);
  m_controller = controller;
  if (controller) {
    m_controllerConnection = connect(controller, &AudioSyncController::changed, this,
                                     &TranscriptTabView::followPosition);
  }
  followPosition();
}

void TranscriptTabView::setPlaybackActive(bool playing) {
  m_playing = playing;
  followPosition();
}

void TranscriptTabView::followPosition() {
  if (!m_playing || !m_controller) {
    m_model->setPlayingSegment(-1);
    return;
  }
  const int before = m_model->playingSegment();
  m_model->setPlayingSegment(m_model->segmentAtOriginalMs(m_controller->currentOriginalMs()));
  const int now = m_model->playingSegment();
  // Scrolling only when the marked segment changes lets the user scroll away while one segment is
  // still playing, even though the controller keeps reporting changes.
  if (now == before || now < 0) return;
  const int row = m_model->rowOfSegment(now);
  // A playing segment hidden by the search is left alone here; the search is not cleared for it.
  if (row >= 0) m_list->scrollTo(m_model->index(row), QAbstractItemView::EnsureVisible);
}

void TranscriptTabView::revealSegmentAtOriginalMs(qint64 originalMs) {
  const int segment = m_model->nearestSegmentToOriginalMs(originalMs);
  if (segment < 0) return;
  // Clearing the field emits textChanged at once, so the model has rebuilt its rows before the
  // next line. That is why the row is looked up a second time.
  if (m_model->rowOfSegment(segment) < 0) m_search->clear();
  const int row = m_model->rowOfSegment(segment);
  if (row < 0) return;
  const QModelIndex index = m_model->index(row);
  m_list->setCurrentIndex(index);
  m_list->scrollTo(index, QAbstractItemView::PositionAtCenter);
}

void TranscriptTabView::activate(const QModelIndex& index) {
  // Enter pressed with no current tile arrives here as an invalid index.
  if (!index.isValid()) return;
  const qint64 start = index.data(TranscriptListModel::StartMsRole).toLongLong();
  // The seek comes first so that listeners of the signal find the position already moved. Without
  // a controller the signal is still emitted.
  if (m_controller) m_controller->seekFromTranscriptOriginalMs(start);
  emit segmentActivated(start);
}

bool TranscriptTabView::eventFilter(QObject* watched, QEvent* event) {
  if (watched == m_list && event->type() == QEvent::KeyPress) {
    const auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
      activate(m_list->currentIndex());
      // Returning true keeps the list from handling the key itself as well.
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

void TranscriptTabView::updateEmptyState() {
  // This counts filtered rows, so an empty transcript and a search without matches show the same
  // text.
  const bool empty = m_model->rowCount() == 0;
  m_list->setVisible(!empty);
  m_empty->setVisible(empty);
}

}  // namespace kivo
