#pragma once

#include <QList>
#include <QMetaObject>
#include <QPointer>
#include <QWidget>

#include "core/models/transcript_segment_dto.h"

class QLabel;
class QLineEdit;
class QListView;
class QModelIndex;

namespace kivo {

class AudioSyncController;
class TalkTimeBar;
class TranscriptListModel;
class TranscriptTileDelegate;

// The Transcript tab: the talk-time bar over the whole transcript, the in-transcript search
// and the matching segments as one model/view list (a long meeting has thousands of them).
// A tap on a tile moves the shared playback position to the segment's start; while audio
// plays, the tile being heard is marked and kept in view.
class TranscriptTabView final : public QWidget {
  Q_OBJECT
public:
  explicit TranscriptTabView(QWidget* parent = nullptr);
  ~TranscriptTabView() override;

  void setSegments(QList<TranscriptSegmentDto> segments);
  // Not owned; may be replaced or cleared at any time.
  void setAudioController(AudioSyncController* controller);
  // While playing, the segment at the current original position is marked and scrolled to;
  // when not playing no tile is marked.
  void setPlaybackActive(bool playing);
  // Lands on the segment at (or next after) that original-timeline position: scrolls to it
  // and selects it, clearing a search that hides it.
  void revealSegmentAtOriginalMs(qint64 originalMs);

  [[nodiscard]] TranscriptListModel* model() const { return m_model; }
  [[nodiscard]] QListView* listView() const { return m_list; }
  [[nodiscard]] TalkTimeBar* talkTimeBar() const { return m_talkTime; }

signals:
  // After the position moved to the segment the user tapped or chose with Enter.
  void segmentActivated(qint64 originalStartMs);

protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  void activate(const QModelIndex& index);
  void followPosition();
  void updateEmptyState();

  TalkTimeBar* m_talkTime;
  QLineEdit* m_search;
  QListView* m_list;
  QLabel* m_empty;
  TranscriptListModel* m_model;
  TranscriptTileDelegate* m_delegate;
  QPointer<AudioSyncController> m_controller;
  QMetaObject::Connection m_controllerConnection;
  bool m_playing = false;
};

}  // namespace kivo
