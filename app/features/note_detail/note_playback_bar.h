#pragma once

#include <QPointer>
#include <QWidget>

class QLabel;
class QToolButton;

namespace kivo {

class NoteAudioPlayer;

// Play/pause and "elapsed / duration" for a NoteAudioPlayer, plus the keyboard: Space plays
// or pauses, Left and Right move five seconds. The keys are left to a text field that has
// the focus.
class NotePlaybackBar final : public QWidget {
  Q_OBJECT
public:
  explicit NotePlaybackBar(NoteAudioPlayer* player, QWidget* parent = nullptr);

  // Space, Left and Right anywhere inside `scope` (its window while it is active).
  void installShortcuts(QWidget* scope);

  static constexpr qint64 kStepMs = 5000;

  // "m:ss", or "h:mm:ss" from one hour on.
  [[nodiscard]] static QString clockText(qint64 ms);

protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  void refresh();

  QPointer<NoteAudioPlayer> m_player;
  QToolButton* m_button;
  QLabel* m_time;
};

}  // namespace kivo
