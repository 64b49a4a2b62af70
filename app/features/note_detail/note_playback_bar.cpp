/*
 * Shows a play/pause button with an elapsed and total time, and steers a player from clicks and
 * keys. Commands go to the player alone; its playing, position and duration signals then call
 * refresh(), which reads everything back, so the bar keeps no playback state of its own. The
 * player is held by a QPointer, so once it is deleted clicks and keys do nothing.
 */
#include "features/note_detail/note_playback_bar.h"

#include "core/ui/line_icon.h"
#include "core/ui/theme.h"
#include "features/note_detail/note_audio_player.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QShortcut>
#include <QTextEdit>
#include <QToolButton>

namespace kivo {

namespace {

QIcon playIcon(bool playing) {
  return QIcon(ui::paintLineIcon(22, [playing](QPainter& p) {
    p.setPen(Qt::NoPen);
    p.setBrush(ui::appScheme().primary);
    if (playing) {
      p.drawRoundedRect(QRectF(6, 5, 4, 14), 1, 1);
      p.drawRoundedRect(QRectF(14, 5, 4, 14), 1, 1);
    } else {
      const QPointF triangle[] = {{8, 5}, {19, 12}, {8, 19}};
      p.drawPolygon(triangle, 3);
    }
  }));
}

// A widget that takes typed keys for itself.
bool isTextEntry(const QWidget* widget) {
  if (!widget) return false;
  if (qobject_cast<const QLineEdit*>(widget) || qobject_cast<const QAbstractSpinBox*>(widget)) {
    return true;
  }
  // A read-only text view takes no typing, so the playback keys keep working while it has the
  // focus.
  if (const auto* text = qobject_cast<const QTextEdit*>(widget)) return !text->isReadOnly();
  if (const auto* plain = qobject_cast<const QPlainTextEdit*>(widget)) {
    return !plain->isReadOnly();
  }
  if (const auto* combo = qobject_cast<const QComboBox*>(widget)) return combo->isEditable();
  return false;
}

}  // namespace

NotePlaybackBar::NotePlaybackBar(NoteAudioPlayer* player, QWidget* parent)
    : QWidget(parent), m_player(player), m_button(new QToolButton(this)), m_time(new QLabel(this)) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(8);
  m_button->setObjectName(QStringLiteral("note_play_pause_btn"));
  m_button->setAutoRaise(true);
  m_button->setIconSize(QSize(22, 22));
  m_time->setObjectName(QStringLiteral("note_playback_time"));
  m_time->setTextFormat(Qt::PlainText);
  layout->addWidget(m_button);
  layout->addWidget(m_time);
  layout->addStretch(1);

  connect(m_button, &QToolButton::clicked, this, [this] {
    if (m_player) m_player->toggle();
  });
  // Without a player there is nothing to connect, but refresh() below still runs and shows "Putar"
  // with "0:00 / 0:00".
  if (player) {
    connect(player, &NoteAudioPlayer::playingChanged, this, &NotePlaybackBar::refresh);
    connect(player, &NoteAudioPlayer::positionChanged, this, &NotePlaybackBar::refresh);
    connect(player, &NoteAudioPlayer::durationChanged, this, &NotePlaybackBar::refresh);
  }
  refresh();
}

// Call it once per scope: a second set of the same keys there would be ambiguous, and Qt then
// emits activatedAmbiguously instead of activated. The shortcuts belong to the scope, while their
// connections end with this bar.
void NotePlaybackBar::installShortcuts(QWidget* scope) {
  if (!scope) return;
  const auto add = [this, scope](QKeySequence key, auto action) {
    auto* shortcut = new QShortcut(key, scope);
    shortcut->setContext(Qt::WidgetWithChildrenShortcut);
    // Holding an arrow key keeps seeking step by step; holding Space must not flip between play
    // and pause.
    shortcut->setAutoRepeat(key != QKeySequence(Qt::Key_Space));
    connect(shortcut, &QShortcut::activated, this, [this, action] {
      if (!m_player) return;
      // A text field normally claims these keys before a shortcut sees them; this covers
      // the fields that do not.
      if (isTextEntry(QApplication::focusWidget())) return;
      action(*m_player);
    });
  };
  add(QKeySequence(Qt::Key_Space), [](NoteAudioPlayer& p) { p.toggle(); });
  add(QKeySequence(Qt::Key_Left), [](NoteAudioPlayer& p) { p.seekByMs(-kStepMs); });
  add(QKeySequence(Qt::Key_Right), [](NoteAudioPlayer& p) { p.seekByMs(kStepMs); });
  // Space on the focused play button must not toggle twice (the button's own click plus
  // the shortcut).
  m_button->installEventFilter(this);
}

bool NotePlaybackBar::eventFilter(QObject* watched, QEvent* event) {
  // Both halves of the key stroke are swallowed because a button clicks on release. Other events,
  // ShortcutOverride among them, pass through, so the Space shortcut still sees the key. Until
  // installShortcuts() runs, the filter is not installed and Space clicks the button as usual.
  if (watched == m_button && (event->type() == QEvent::KeyPress ||
                              event->type() == QEvent::KeyRelease)) {
    if (static_cast<QKeyEvent*>(event)->key() == Qt::Key_Space) return true;
  }
  return QWidget::eventFilter(watched, event);
}

void NotePlaybackBar::refresh() {
  const bool playing = m_player && m_player->isPlaying();
  m_button->setIcon(playIcon(playing));
  // The name tells what the next click does, not the current state.
  const QString name = playing ? QStringLiteral("Jeda") : QStringLiteral("Putar");
  m_button->setAccessibleName(name);
  m_button->setToolTip(name);
  const qint64 position = m_player ? m_player->positionMs() : 0;
  const qint64 duration = m_player ? m_player->durationMs() : 0;
  m_time->setText(clockText(position) + QStringLiteral(" / ") + clockText(duration));
}

QString NotePlaybackBar::clockText(qint64 ms) {
  // Negative times count as 0 and fractions of a second are dropped: 65400 ms reads "1:05",
  // 3725999 ms reads "1:02:05".
  const qint64 seconds = std::max<qint64>(0, ms) / 1000;
  const qint64 h = seconds / 3600;
  const qint64 m = (seconds / 60) % 60;
  const qint64 s = seconds % 60;
  if (h > 0) {
    return QStringLiteral("%1:%2:%3").arg(h).arg(m, 2, 10, QLatin1Char('0')).arg(s, 2, 10,
                                                                               QLatin1Char('0'));
  }
  return QStringLiteral("%1:%2").arg(m).arg(s, 2, 10, QLatin1Char('0'));
}

}  // namespace kivo
