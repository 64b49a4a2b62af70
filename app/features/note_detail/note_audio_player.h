#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <QCoro/QCoroTask>
#include <QMediaPlayer>

class QAudioOutput;
class QTimer;

namespace kivo {

class AudioSyncController;
class ServiceRegistry;

// Plays audio in the app. For a note it asks the server for a short-lived link to the note's
// trimmed recording and, when playback of that link fails (it may have expired while the
// page was open), asks for a fresh link once before giving up. For the spoken summary it
// plays a link it is given.
//
// With a controller set, the player's position is the controller's trimmed position while
// playing, and a move of the controller made by anyone else moves the player.
class NoteAudioPlayer final : public QObject {
  Q_OBJECT
public:
  NoteAudioPlayer(ServiceRegistry& registry, QString workspaceId, QString noteId,
                  QObject* parent = nullptr);
  explicit NoteAudioPlayer(QObject* parent = nullptr);
  ~NoteAudioPlayer() override;

  // Plays this link from its start (spoken summary); a failure is reported, never refetched.
  void playUrl(QUrl url);
  // Note mode: fetches the link and loads the media without playing, so that the duration
  // is known before the first play. play() does this by itself when needed.
  void load();
  // Not owned; may be replaced or cleared.
  void setController(AudioSyncController* controller);

  void play();
  void pause();
  void toggle();
  [[nodiscard]] bool isPlaying() const;
  // 0 while unknown.
  [[nodiscard]] qint64 durationMs() const;
  [[nodiscard]] qint64 positionMs() const;
  // Moves playback to that position, clamped to 0…duration when the duration is known.
  void seekToMs(qint64 positionMs);
  void seekByMs(qint64 deltaMs);

  // How often the position is read while playing.
  static constexpr int kPositionIntervalMs = 200;

signals:
  void playingChanged(bool playing);
  // A failure the user should hear about, already in the user's words.
  void failed(QString userText);
  void positionChanged(qint64 positionMs);
  void durationChanged(qint64 durationMs);

private:
  void ensurePlayer();
  [[nodiscard]] bool hasSource() const;
  QCoro::Task<void> fetchSource();
  void startSource(const QUrl& url);
  void onMediaStatus(QMediaPlayer::MediaStatus status);
  void onPlaybackState(QMediaPlayer::PlaybackState state);
  void onError(QMediaPlayer::Error error);
  void onControllerChanged();
  void readPosition();
  void pushToController(qint64 positionMs);
  [[nodiscard]] bool mediaReady() const;
  [[nodiscard]] qint64 clamped(qint64 positionMs) const;

  ServiceRegistry* m_registry = nullptr;
  QString m_workspaceId;
  QString m_noteId;
  QMediaPlayer* m_player = nullptr;
  QAudioOutput* m_output = nullptr;
  QTimer* m_tick;
  QPointer<AudioSyncController> m_controller;
  QMetaObject::Connection m_controllerConnection;
  bool m_wantPlaying = false;
  bool m_fetching = false;
  bool m_refetched = false;
  // Playing a link given by playUrl: nothing to fetch again.
  bool m_givenLink = false;
  // The current link's failure has been dealt with.
  bool m_errorHandled = false;
  bool m_pushing = false;
  bool m_playing = false;
  // Where to go once the media can seek; -1 for nowhere.
  qint64 m_pendingSeekMs = -1;
  qint64 m_lastReportedMs = -1;
};

}  // namespace kivo
