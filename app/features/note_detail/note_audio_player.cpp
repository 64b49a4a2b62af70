/*
 * Plays a note's audio and keeps its position in step with an AudioSyncController in both
 * directions. The link is either given to playUrl or fetched from the API on the first load or
 * play, and both ways end in startSource. Two members carry requests across the waiting:
 * m_wantPlaying remembers that playback was asked for, and m_pendingSeekMs holds a position until
 * the media can take it (-1 for none). A fetched link that fails is replaced by a fresh one before
 * the failure is reported.
 */
#include "features/note_detail/note_audio_player.h"

#include "core/async/lifetime_guard.h"
#include "core/async/spawn.h"
#include "core/errors/error_text.h"
#include "core/errors/error_ux_mapper.h"
#include "core/errors/kivo_error.h"
#include "core/network/kivo_api_client.h"
#include "core/network/network_providers.h"
#include "core/providers/service_registry.h"
#include "features/note_detail/audio_sync_controller.h"

#include <QAudioOutput>
#include <QLoggingCategory>
#include <QTimer>

#include <algorithm>

Q_LOGGING_CATEGORY(lcNoteAudio, "kivo.note_detail.audio")

namespace kivo {

namespace {

// A seek closer than this to where the player already is would only stutter.
constexpr qint64 kSeekToleranceMs = 250;

// A link that has run out can surface as any of these three errors, so they share the expired-file
// message; the rest get a general one.
QString userTextOf(QMediaPlayer::Error error) {
  switch (error) {
    case QMediaPlayer::ResourceError:
    case QMediaPlayer::NetworkError:
    case QMediaPlayer::AccessDeniedError:
      return ErrorUxMapper::mapErrorCode(ErrorCode::fileExpired).message;
    default:
      return errorText(std::make_exception_ptr(
          FormatException(QStringLiteral("Audio catatan tidak dapat diputar."))));
  }
}

}  // namespace

// Without a registry, load() does nothing, so a player made this way needs playUrl. The timer runs
// only during playback.
NoteAudioPlayer::NoteAudioPlayer(QObject* parent) : QObject(parent), m_tick(new QTimer(this)) {
  m_tick->setInterval(kPositionIntervalMs);
  connect(m_tick, &QTimer::timeout, this, &NoteAudioPlayer::readPosition);
}

void NoteAudioPlayer::ensurePlayer() {
  if (m_player) return;
  // The media back-end opens the sound server as soon as a player exists, so a note page that
  // is only read never makes one: it appears with the first link to play.
  m_player = new QMediaPlayer(this);
  m_output = new QAudioOutput(this);
  m_player->setAudioOutput(m_output);
  connect(m_player, &QMediaPlayer::mediaStatusChanged, this, &NoteAudioPlayer::onMediaStatus);
  connect(m_player, &QMediaPlayer::playbackStateChanged, this,
          &NoteAudioPlayer::onPlaybackState);
  connect(m_player, &QMediaPlayer::errorOccurred, this,
          [this](QMediaPlayer::Error error, const QString& description) {
            qCWarning(lcNoteAudio) << "playback failed:" << error << description;
            onError(error);
          });
  connect(m_player, &QMediaPlayer::durationChanged, this, &NoteAudioPlayer::durationChanged);
}

// Keeps the registry's address without owning it, so the registry must outlive any fetch.
NoteAudioPlayer::NoteAudioPlayer(ServiceRegistry& registry, QString workspaceId, QString noteId,
                                 QObject* parent)
    : NoteAudioPlayer(parent) {
  m_registry = &registry;
  m_workspaceId = std::move(workspaceId);
  m_noteId = std::move(noteId);
}

// The player is a child object and is destroyed after this body. Disconnecting before stop() keeps
// its last state signals from reaching an object that is being torn down.
NoteAudioPlayer::~NoteAudioPlayer() {
  disconnect(m_controllerConnection);
  if (m_player) {
    m_player->disconnect(this);
    m_player->stop();
  }
}

// Marks the link as the caller's own, so onError reports its failure instead of fetching another,
// and drops any seek meant for the previous audio.
void NoteAudioPlayer::playUrl(QUrl url) {
  m_givenLink = true;
  m_refetched = false;
  m_pendingSeekMs = -1;
  m_wantPlaying = true;
  startSource(url);
}

// Null detaches the present controller. A new one is read at once, so the player takes over its
// position without waiting for a change.
void NoteAudioPlayer::setController(AudioSyncController* controller) {
  disconnect(m_controllerConnection);
  m_controller = controller;
  if (!controller) return;
  m_controllerConnection = connect(controller, &AudioSyncController::changed, this,
                                   &NoteAudioPlayer::onControllerChanged);
  onControllerChanged();
}

// Only gets the link; whether sound starts is decided by m_wantPlaying when the link arrives.
void NoteAudioPlayer::load() {
  if (!hasSource() && m_registry && !m_fetching) spawn(fetchSource(), this);
}

void NoteAudioPlayer::play() {
  m_wantPlaying = true;
  if (!hasSource()) {
    load();
    return;
  }
  if (m_player->mediaStatus() == QMediaPlayer::EndOfMedia) m_player->setPosition(0);
  m_player->play();
}

void NoteAudioPlayer::pause() {
  m_wantPlaying = false;
  if (m_player) m_player->pause();
}

void NoteAudioPlayer::toggle() {
  // While a start is still waiting for its link or media, a second press cancels it, although
  // nothing is playing yet.
  if (isPlaying() || (m_wantPlaying && (m_fetching || !mediaReady()))) {
    pause();
  } else {
    play();
  }
}

bool NoteAudioPlayer::isPlaying() const {
  return m_player && m_player->playbackState() == QMediaPlayer::PlayingState;
}

qint64 NoteAudioPlayer::durationMs() const {
  return m_player ? std::max<qint64>(0, m_player->duration()) : 0;
}

// A waiting seek counts as the position, so the display stays where the user put it while the
// media loads.
qint64 NoteAudioPlayer::positionMs() const {
  if (m_pendingSeekMs >= 0) return m_pendingSeekMs;
  return m_player ? m_player->position() : 0;
}

// With a duration of 60000, 75000 becomes 60000 and -500 becomes 0. While the duration is unknown
// (0) there is no upper limit, so 75000 is kept.
qint64 NoteAudioPlayer::clamped(qint64 positionMs) const {
  const qint64 duration = durationMs();
  positionMs = std::max<qint64>(0, positionMs);
  return duration > 0 ? std::min(positionMs, duration) : positionMs;
}

void NoteAudioPlayer::seekToMs(qint64 positionMs) {
  const qint64 target = clamped(positionMs);
  if (mediaReady()) {
    m_player->setPosition(target);
  } else {
    m_pendingSeekMs = target;
  }
  pushToController(target);
  // Recorded so that the next timer tick doesn't report the same position again.
  m_lastReportedMs = target;
  emit positionChanged(target);
}

void NoteAudioPlayer::seekByMs(qint64 deltaMs) {
  seekToMs(positionMs() + deltaMs);
}

bool NoteAudioPlayer::hasSource() const {
  return m_player && !m_player->source().isEmpty();
}

bool NoteAudioPlayer::mediaReady() const {
  if (!m_player) return false;
  switch (m_player->mediaStatus()) {
    case QMediaPlayer::LoadedMedia:
    case QMediaPlayer::BufferingMedia:
    case QMediaPlayer::BufferedMedia:
    case QMediaPlayer::EndOfMedia:
      return true;
    default:
      return false;
  }
}

// Members may be touched after the co_await only once the guard has shown that this object still
// exists.
QCoro::Task<void> NoteAudioPlayer::fetchSource() {
  const LifetimeGuard guard(this);
  m_fetching = true;
  std::exception_ptr failure;
  QUrl url;
  try {
    const std::shared_ptr<KivoApiClient> api = m_registry->read(kivoApiClientProvider);
    const PlaybackUrlResponse answer =
        co_await api->getPlaybackUrl(m_noteId, m_workspaceId, QStringLiteral("audio"));
    url = QUrl(answer.url);
  } catch (...) {
    // Held until the guard has been checked, because reporting it emits a signal from this object.
    failure = std::current_exception();
  }
  if (guard.isGone()) co_return;
  m_fetching = false;
  if (failure || !url.isValid()) {
    m_wantPlaying = false;
    emit failed(failure ? errorText(failure)
                        : errorText(std::make_exception_ptr(FormatException(
                              QStringLiteral("Audio catatan tidak dapat diputar.")))));
    co_return;
  }
  // A seek already waiting, from the user or from a failed link, wins over the controller's
  // position.
  if (m_pendingSeekMs < 0 && m_controller && m_controller->currentTrimmedMs() > 0) {
    m_pendingSeekMs = m_controller->currentTrimmedMs();
  }
  startSource(url);
}

void NoteAudioPlayer::startSource(const QUrl& url) {
  ensurePlayer();
  // Each new link starts with its own error report; it is reset before setSource so that an early
  // failure still counts.
  m_errorHandled = false;
  m_player->setSource(url);
  if (m_wantPlaying) m_player->play();
}

void NoteAudioPlayer::onMediaStatus(QMediaPlayer::MediaStatus status) {
  switch (status) {
    case QMediaPlayer::LoadedMedia:
    case QMediaPlayer::BufferingMedia:
    case QMediaPlayer::BufferedMedia:
      if (m_pendingSeekMs >= 0) {
        // Clamped a second time, since the duration may have been unknown when the seek was asked
        // for.
        const qint64 target = clamped(m_pendingSeekMs);
        m_pendingSeekMs = -1;
        m_player->setPosition(target);
      }
      break;
    case QMediaPlayer::EndOfMedia:
      // The timer stops with playback, so the final position is read here.
      readPosition();
      break;
    default:
      break;
  }
}

void NoteAudioPlayer::onPlaybackState(QMediaPlayer::PlaybackState state) {
  const bool playing = state == QMediaPlayer::PlayingState;
  if (playing) {
    m_tick->start();
  } else {
    m_tick->stop();
  }
  if (playing != m_playing) {
    m_playing = playing;
    emit playingChanged(playing);
  }
}

// The first failure of a fetched link clears the source and fetches another, keeping position and
// intent. A given link, or a second failure before any sound, ends in failed().
void NoteAudioPlayer::onError(QMediaPlayer::Error error) {
  // One failure of a link may be reported several times (the source, then the stream).
  if (error == QMediaPlayer::NoError || m_errorHandled || m_fetching) return;
  m_errorHandled = true;
  if (m_registry && !m_givenLink && !m_refetched) {
    m_refetched = true;
    // Resume where the failed link left off.
    if (m_pendingSeekMs < 0) {
      const qint64 at = m_controller ? m_controller->currentTrimmedMs() : m_player->position();
      if (at > 0) m_pendingSeekMs = at;
    }
    const bool resume = m_wantPlaying;
    m_player->setSource(QUrl());
    // Clearing the source can emit playingChanged, and a listener may call pause(); the earlier
    // intent is put back.
    m_wantPlaying = resume;
    spawn(fetchSource(), this);
    return;
  }
  m_wantPlaying = false;
  m_player->stop();
  emit failed(userTextOf(error));
}

// m_pushing marks changes this player caused itself; following them would seek the player to its
// own reported position.
void NoteAudioPlayer::onControllerChanged() {
  if (m_pushing || !m_controller) return;
  const qint64 target = m_controller->currentTrimmedMs();
  if (!mediaReady()) {
    // Only a real position waits for the media; the start is where it begins anyway.
    if (target > 0 || m_pendingSeekMs >= 0) m_pendingSeekMs = target;
    return;
  }
  // With the player at 10000, a controller at 10200 is ignored and one at 10300 causes a seek.
  if (std::llabs(target - m_player->position()) <= kSeekToleranceMs) return;
  m_player->setPosition(clamped(target));
  m_lastReportedMs = clamped(target);
  emit positionChanged(m_lastReportedMs);
}

void NoteAudioPlayer::readPosition() {
  // While a seek waits, the player's own position isn't the wanted one and would pull the
  // controller back.
  if (m_pendingSeekMs >= 0 || !m_player) return;
  const qint64 position = m_player->position();
  if (position == m_lastReportedMs) return;
  // Sound has come out of this link: should it expire later on, it earns one fresh link again.
  // (Buffering and even loading states are reported before a refused link fails.)
  if (position > 0 && isPlaying()) m_refetched = false;
  m_lastReportedMs = position;
  pushToController(position);
  emit positionChanged(position);
}

void NoteAudioPlayer::pushToController(qint64 positionMs) {
  if (!m_controller || m_controller->currentTrimmedMs() == positionMs) return;
  // Set around the call because the controller's changed signal can come straight back into
  // onControllerChanged.
  m_pushing = true;
  m_controller->seekTrimmedMs(positionMs);
  m_pushing = false;
}

}  // namespace kivo
