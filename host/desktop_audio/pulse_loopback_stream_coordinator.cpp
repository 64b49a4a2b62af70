#include "desktop_audio/pulse_loopback_stream_coordinator.h"

#include "desktop_audio/desktop_audio_error.h"
#include "desktop_audio/desktop_audio_frame_stream.h"
#include "desktop_audio/pulse_loop_lock.h"
#include "desktop_audio/pulse_record_stream.h"
#include "desktop_audio/pulse_sink_input_target.h"

#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/introspect.h>
#include <pulse/stream.h>
#include <pulse/subscribe.h>
#include <pulse/thread-mainloop.h>
#include <pulse/timeval.h>

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcLoopback, "kivo.host.loopback", QtInfoMsg)

namespace kivo::host {

namespace {

const QString kStartFailed = QStringLiteral("SCK_START_FAILED");
const QString kNotFoundMessage = QStringLiteral(
    "Aplikasi rapat target belum berjalan di komputer ini; buka aplikasi rapat terlebih "
    "dahulu.");

// A stream that keeps failing right after it was made (a sink input that refuses to be
// monitored) is not retried for ever; the next new stream of the application tries again.
constexpr int kMaxFailuresInARow = 5;
constexpr pa_usec_t kFragmentUsec = 50 * PA_USEC_PER_MSEC;

// Code 0 is the library's "OK", so a missing context or one without a recorded error is reported
// as a terminated connection instead of as success.
int errorOf(pa_context* context) {
  const int error = context ? pa_context_errno(context) : 0;
  return error != 0 ? error : PA_ERR_CONNECTIONTERMINATED;
}

// Answer to the blocking sink lookup in `startCapture`. It lives on that function's stack, so the
// operation has to be over or cancelled before the function leaves.
struct SinkQuery {
  pa_threaded_mainloop* loop = nullptr;
  bool finished = false;
  int error = 0;
  quint32 index = PA_INVALID_INDEX;
  QByteArray monitorSourceName;
};

// A successful lookup calls this with the sink (eol 0) and once more to end the list (eol > 0); a
// failed one calls it with a negative eol. `finished` is set just by the ending call, so the
// waiter does not act on half an answer. The name is copied because `info` is valid only during
// the call.
void onSinkQueryInfo(pa_context* context, const pa_sink_info* info, int eol, void* userdata) {
  auto* query = static_cast<SinkQuery*>(userdata);
  if (eol < 0) {
    query->error = pa_context_errno(context);
    query->finished = true;
  } else if (eol > 0) {
    query->finished = true;
  } else if (info) {
    query->index = info->index;
    if (info->monitor_source_name) query->monitorSourceName = info->monitor_source_name;
  }
  pa_threaded_mainloop_signal(query->loop, 0);
}

}  // namespace

struct PulseLoopbackStreamCoordinator::Impl {
  PulseAudioSession& session;
  DesktopAudioFrameStream& frames;
  const int rateHz;
  // The match made at start. It is not updated when `decide` moves on to another sink input, so
  // its indexes and pid can be out of date later.
  PulseTargetProcess target;
  bool followByPid = false;

  // Everything below is guarded by the loop lock.
  pa_context* context = nullptr;
  pa_stream* stream = nullptr;
  quint32 streamSinkInput = PA_INVALID_INDEX;
  quint32 streamSink = PA_INVALID_INDEX;
  // The application's sink input being followed; invalid once it ended.
  quint32 currentSinkInput = PA_INVALID_INDEX;
  bool established = false;
  // A decision had to wait for the stream being created to settle.
  bool refreshWhenSettled = false;
  bool stopped = false;
  int observerId = 0;
  // Goes back to 0 when a stream becomes ready or when a new sink input appears while no stream is
  // alive.
  int failuresInARow = 0;
  // Each entry owns one reference, given up in `track` once the operation is over or in
  // `shutDown`.
  std::vector<pa_operation*> pending;
  // List replies arrive in request order, so only the last outstanding one decides.
  int listingsInFlight = 0;
  std::vector<PulseTargetProcess> listed;
  int sinkQueriesInFlight = 0;
  // The sink input the latest sink query was made for. `onSinkInfo` compares it with
  // `currentSinkInput` to notice that the choice changed meanwhile.
  quint32 wantedSinkInput = PA_INVALID_INDEX;
  // Whether the application is playing, as last told to the frame stream, and whether the
  // stream being followed is paused.
  bool reportedPlaying = true;
  bool currentCorked = false;
  std::vector<float> scratch;

  Impl(PulseAudioSession& s, DesktopAudioFrameStream& f, int rate, PulseTargetProcess t, bool byPid)
      : session(s), frames(f), rateHz(rate), target(std::move(t)), followByPid(byPid) {}

  [[nodiscard]] bool sameApplication(const PulseTargetProcess& candidate) const {
    // With pid 4200 chosen by pid, a second process of the same binary does not match here;
    // `decide` reaches it through `sameProgram`, after this test has failed for the whole list.
    return followByPid ? candidate.pid == target.pid : candidate.bundleOrExe == target.bundleOrExe;
  }

  // A meeting application closed and opened again runs as a new process: when none of the
  // chosen process's streams plays, a stream of the same program is the application too.
  [[nodiscard]] bool sameProgram(const PulseTargetProcess& candidate) const {
    return !target.bundleOrExe.isEmpty() && candidate.bundleOrExe == target.bundleOrExe;
  }

  [[nodiscard]] bool contextReady() const {
    return context && pa_context_get_state(context) == PA_CONTEXT_READY;
  }

  [[nodiscard]] bool streamAlive() const {
    return stream && PA_STREAM_IS_GOOD(pa_stream_get_state(stream));
  }

  // Takes over the caller's reference. Finished operations are cleared out on the way, so the list
  // does not grow with each refresh.
  void track(pa_operation* op) {
    if (!op) return;
    std::erase_if(pending, [](pa_operation* o) {
      if (pa_operation_get_state(o) == PA_OPERATION_RUNNING) return false;
      pa_operation_unref(o);
      return true;
    });
    pending.push_back(op);
  }

  // Tells the app when the application stops or starts playing again, once per change.
  void reportPlaying(bool playing) {
    // The flag starts as true, so a target that plays from the outset causes no report, while one
    // that is paused at the start does.
    if (playing == reportedPlaying) return;
    reportedPlaying = playing;
    qCInfo(lcLoopback) << (playing ? "target plays again" : "target stopped playing");
    frames.reportLoopbackStreamPlaying(playing);
  }

  // Works without a stream too. `release` sets the pointer to null and detaches our callbacks, so
  // a stream still being created can settle later without touching this object.
  void dropStream() {
    pulse_record_stream::release(stream);
    streamSinkInput = streamSink = PA_INVALID_INDEX;
  }

  // Loop locked. A record stream on `monitorSource` that hears only `sinkInput`.
  bool openStream(quint32 sinkInput, quint32 sink, const QByteArray& monitorSource) {
    qCDebug(lcLoopback) << "open stream" << sinkInput << sink << monitorSource;
    dropStream();
    stream = pulse_record_stream::create(context, "Kivo AI system audio", rateHz, 2, nullptr);
    if (!stream) return false;
    pa_stream_set_state_callback(stream, &Impl::onStreamState, this);
    pa_stream_set_read_callback(stream, &Impl::onReadable, this);
    // Must come before connecting: the server decides what the stream hears at connect time.
    if (pa_stream_set_monitor_stream(stream, sinkInput) < 0) {
      dropStream();
      return false;
    }
    const pa_sample_spec* format = pa_stream_get_sample_spec(stream);
    pa_buffer_attr attr{};
    attr.maxlength = attr.tlength = attr.prebuf = attr.minreq = static_cast<uint32_t>(-1);
    attr.fragsize = static_cast<uint32_t>(pa_usec_to_bytes(kFragmentUsec, format));
    if (pa_stream_connect_record(stream, monitorSource.constData(), &attr,
                                 pulse_record_stream::kRecordFlags) < 0) {
      dropStream();
      return false;
    }
    streamSinkInput = sinkInput;
    streamSink = sink;
    return true;
  }

  static void onReadable(pa_stream* s, size_t, void* userdata) {
    auto* self = static_cast<Impl*>(userdata);
    pulse_record_stream::drain(
        s, self->scratch,
        [self](std::span<const qint16> samples, int rate, std::optional<qint64> heardAtUs) {
          self->frames.appendSystemLoopback(samples, rate, heardAtUs);
        });
  }

  static void onStreamState(pa_stream* s, void* userdata) {
    auto* self = static_cast<Impl*>(userdata);
    // Signalled ahead of the early return below, because `startCapture` waits for this state
    // change while `established` is still false.
    pa_threaded_mainloop_signal(self->session.mainloop(), 0);
    qCDebug(lcLoopback) << "stream state" << pa_stream_get_state(s) << (s == self->stream)
                        << pa_stream_get_index(s);
    // Until the start has succeeded, a failure belongs to `startCapture`, which throws; reacting
    // here as well would replace the stream it is waiting for.
    if (!self->established || self->stopped || s != self->stream) return;
    const pa_stream_state_t state = pa_stream_get_state(s);
    // If the stream has failed, the branch further down asks for a second listing. That does no
    // harm, since `onListed` lets just the last one decide.
    if (self->refreshWhenSettled && state != PA_STREAM_CREATING) {
      self->refreshWhenSettled = false;
      self->refresh();
    }
    if (state == PA_STREAM_READY) {
      self->failuresInARow = 0;
      self->reportPlaying(!self->currentCorked);
      qCInfo(lcLoopback) << "capturing sink input" << self->streamSinkInput << "on sink"
                         << self->streamSink;
    } else if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) {
      // PulseAudio ends a monitor stream when the sink input it listens to moves or ends.
      // Look again: follow the move, pick up a new stream of the application, or go quiet.
      ++self->failuresInARow;
      // Gives up our reference to `s`, so `s` is not used after this.
      self->dropStream();
      self->refresh();
    }
  }

  void onSinkInputEvent(pa_context* from, int eventType, quint32 index) {
    qCDebug(lcLoopback) << "sink input event" << eventType << index;
    if (stopped || from != context) return;
    const int type = eventType & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
    if (index == currentSinkInput) {
      refresh();  // moved, changed or gone
    } else if (type == PA_SUBSCRIPTION_EVENT_NEW && !streamAlive()) {
      // The new sink input may belong to any application; the listing that follows shows whether
      // it is ours. While a stream is alive, new sink inputs are ignored and the current one is
      // kept.
      failuresInARow = 0;
      refresh();
    }
  }

  void refresh() {
    // Only sends the request. The choice is made in `decide`, once the whole list has arrived.
    if (stopped || !contextReady()) return;
    pa_operation* op = pa_context_get_sink_input_info_list(context, &Impl::onListed, this);
    if (!op) return;
    ++listingsInFlight;
    track(op);
  }

  static void onListed(pa_context*, const pa_sink_input_info* info, int eol, void* userdata) {
    auto* self = static_cast<Impl*>(userdata);
    if (eol == 0) {
      if (info) {
        if (auto candidate = targetFromSinkInput(*info)) self->listed.push_back(*candidate);
      }
      return;
    }
    // Emptied before the check below, so entries of an outdated listing cannot mix with those of
    // the next one.
    std::vector<PulseTargetProcess> listed = std::move(self->listed);
    self->listed.clear();
    // With two listings outstanding, the first end lowers the count to 1 and its entries are
    // thrown away; the second lowers it to 0 and decides. The decrement stands first so that a
    // failed listing is counted off too.
    if (--self->listingsInFlight > 0 || eol < 0) return;
    self->decide(listed);
  }

  void decide(const std::vector<PulseTargetProcess>& playing) {
    if (stopped) return;
    // Three passes set the priority: the sink input already followed, then the chosen application,
    // then the same program. Later passes act only while `choice` is null, so the first match in
    // list order wins there. `choice` points into `playing` and must not outlive this call.
    const PulseTargetProcess* choice = nullptr;
    for (const auto& candidate : playing) {
      if (candidate.sinkInputIndex == currentSinkInput) choice = &candidate;
    }
    for (const auto& candidate : playing) {
      if (!choice && sameApplication(candidate)) choice = &candidate;
    }
    for (const auto& candidate : playing) {
      if (!choice && sameProgram(candidate)) choice = &candidate;
    }
    if (!choice) {
      // The application stopped playing: audio simply stops until it plays again.
      if (currentSinkInput != PA_INVALID_INDEX) {
        qCInfo(lcLoopback) << "target stream ended; waiting for the application to play again";
      }
      // This also voids a sink query still on its way: its `wantedSinkInput` no longer equals the
      // current one, so its answer opens nothing.
      currentSinkInput = PA_INVALID_INDEX;
      dropStream();
      reportPlaying(false);
      return;
    }
    currentSinkInput = choice->sinkInputIndex;
    currentCorked = choice->corked;
    // A paused stream is kept (its audio is back the moment it resumes) but is not playing.
    if (currentCorked) reportPlaying(false);
    // Both indexes have to agree. If sink input 12 moves from sink 1 to sink 3, the input still
    // matches but the sink does not, and a new stream is opened on sink 3's monitor.
    if (streamAlive() && streamSinkInput == choice->sinkInputIndex &&
        streamSink == choice->sinkIndex) {
      if (!currentCorked) reportPlaying(true);
      return;
    }
    if (stream && pa_stream_get_state(stream) == PA_STREAM_CREATING) {
      // Dropping it now would leave the server making a stream nobody ends; decide again
      // once it is up (or has failed).
      refreshWhenSettled = true;
      return;
    }
    // Never two monitor streams at once: the old one goes before the new one is asked for.
    dropStream();
    if (failuresInARow >= kMaxFailuresInARow) {
      qCWarning(lcLoopback) << "giving up on sink input" << currentSinkInput << "for now";
      return;
    }
    // The listing gives just the sink's index, while connecting needs the name of its monitor
    // source, so the stream is opened from the reply to this query.
    wantedSinkInput = choice->sinkInputIndex;
    pa_operation* op =
        pa_context_get_sink_info_by_index(context, choice->sinkIndex, &Impl::onSinkInfo, this);
    if (!op) return;
    ++sinkQueriesInFlight;
    track(op);
  }

  static void onSinkInfo(pa_context*, const pa_sink_info* info, int eol, void* userdata) {
    auto* self = static_cast<Impl*>(userdata);
    if (eol == 0) {
      // An answer counts only when its query is the last one outstanding and the choice has not
      // changed since; otherwise a stream could open on a sink the application has already left.
      if (info && self->sinkQueriesInFlight == 1 && !self->stopped &&
          self->wantedSinkInput == self->currentSinkInput && info->monitor_source_name) {
        if (!self->openStream(self->wantedSinkInput, info->index, info->monitor_source_name)) {
          ++self->failuresInARow;
        }
      }
      return;
    }
    // Counted off at the end of the reply, not at its entry, so the test for 1 above includes the
    // query being answered.
    --self->sinkQueriesInFlight;
  }

  // Blocking part of the start, loop locked: the first stream, waited for until it runs.
  void startCapture(PulseLoopLock& lock) {
    context = session.context();
    if (!context) throw DesktopAudioError(kStartFailed, pulseErrorText(errorOf(nullptr)));
    // Our own reference keeps the context valid until `shutDown` gives it back.
    pa_context_ref(context);

    SinkQuery query;
    query.loop = session.mainloop();
    pa_operation* op =
        pa_context_get_sink_info_by_index(context, target.sinkIndex, &onSinkQueryInfo, &query);
    if (!op) throw DesktopAudioError(kStartFailed, pulseErrorText(errorOf(context)));
    // Ends on an answer, on an operation that ended without one, or on a broken context, so a lost
    // connection does not use up the whole timeout.
    const bool settled = lock.waitUntil(
        [&] {
          return query.finished || pa_operation_get_state(op) != PA_OPERATION_RUNNING ||
                 !PA_CONTEXT_IS_GOOD(pa_context_get_state(context));
        },
        kPulseReplyTimeout);
    // A cancelled operation no longer calls back, which matters because `query` disappears with
    // this function.
    if (pa_operation_get_state(op) == PA_OPERATION_RUNNING) pa_operation_cancel(op);
    pa_operation_unref(op);
    if (!settled) throw DesktopAudioError(kStartFailed, pulseErrorText(PA_ERR_TIMEOUT));
    if (!query.finished || query.error != 0) {
      throw DesktopAudioError(kStartFailed,
                              pulseErrorText(query.error != 0 ? query.error : errorOf(context)));
    }
    if (query.monitorSourceName.isEmpty()) {
      throw DesktopAudioError(kStartFailed, pulseErrorText(PA_ERR_NOENTITY));
    }

    if (!openStream(target.sinkInputIndex, query.index, query.monitorSourceName)) {
      throw DesktopAudioError(kStartFailed, pulseErrorText(errorOf(context)));
    }
    // While `established` is false, the state callback leaves the stream alone, so this pointer
    // stays valid throughout the wait.
    pa_stream* connecting = stream;
    const bool ready = lock.waitUntil(
        [connecting] {
          const pa_stream_state_t state = pa_stream_get_state(connecting);
          return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
        },
        kPulseReplyTimeout);
    if (!ready || pa_stream_get_state(stream) != PA_STREAM_READY) {
      const int error = ready ? errorOf(context) : PA_ERR_TIMEOUT;
      dropStream();
      throw DesktopAudioError(kStartFailed, pulseErrorText(error));
    }
    currentSinkInput = target.sinkInputIndex;
    currentCorked = target.corked;
    // The lock is held from the end of the wait until the observer is registered, so no loop
    // callback can slip in between and go unhandled.
    established = true;
    reportPlaying(!currentCorked);
    observerId = session.addSinkInputObserver(
        [this](pa_context* from, int type, quint32 index) { onSinkInputEvent(from, type, index); });
    qCInfo(lcLoopback) << "capturing" << target.bundleOrExe << "pid" << target.pid << "sink input"
                       << target.sinkInputIndex;
  }

  // Loop locked.
  void shutDown() {
    // Also cleans up after a start that failed halfway: each step copes with an observer, stream
    // or context that was never set. Running operations are cancelled so that their callbacks
    // cannot reach this object once it is destroyed.
    stopped = true;
    if (observerId != 0) {
      session.removeSinkInputObserver(observerId);
      observerId = 0;
    }
    for (pa_operation* op : pending) {
      if (pa_operation_get_state(op) == PA_OPERATION_RUNNING) pa_operation_cancel(op);
      pa_operation_unref(op);
    }
    pending.clear();
    dropStream();
    frames.forgetLoopbackStream();
    if (context) {
      pa_context_unref(context);
      context = nullptr;
    }
  }
};

std::unique_ptr<PulseLoopbackStreamCoordinator> PulseLoopbackStreamCoordinator::start(
    PulseAudioSession& session, DesktopAudioFrameStream& frames, std::optional<qint64> pid,
    std::optional<QString> bundleOrExe, int loopbackRateHz) {
  QString reason;
  if (!session.ensureConnected(&reason)) {
    throw DesktopAudioError(QStringLiteral("SCK_PERMISSION_OR_CONTENT_ERROR"), reason);
  }
  std::vector<PulseTargetProcess> playing;
  try {
    playing = session.listTargetProcesses();
  } catch (const DesktopAudioError& error) {
    throw DesktopAudioError(QStringLiteral("SCK_PERMISSION_OR_CONTENT_ERROR"), error.message());
  }

  // A pid of 0 or below counts as not given. This matters because 0 is also what a listed process
  // has when its pid is unknown.
  const bool havePid = pid && *pid >= 1;
  const bool haveBundle = bundleOrExe && !bundleOrExe->isEmpty();
  const PulseTargetProcess* match = nullptr;
  bool byPid = false;
  // List order decides between the two criteria: an earlier entry that matches by name is taken
  // before a later one that matches by pid, and `byPid` then stays false, so the name is what is
  // followed.
  for (const auto& candidate : playing) {
    if (havePid && candidate.pid == *pid) {
      match = &candidate;
      byPid = true;
      break;
    }
    if (haveBundle && candidate.bundleOrExe == *bundleOrExe) {
      match = &candidate;
      break;
    }
  }
  if (!match) {
    throw DesktopAudioError(QStringLiteral("TARGET_PROCESS_NOT_FOUND"), kNotFoundMessage);
  }

  auto impl = std::make_unique<Impl>(session, frames, loopbackRateHz, *match, byPid);
  {
    // The inner scope releases the lock before `impl` can be destroyed. On failure, `shutDown`
    // runs while the lock is still held, and only then does the exception leave.
    PulseLoopLock lock(session.mainloop());
    try {
      impl->startCapture(lock);
    } catch (...) {
      impl->shutDown();
      throw;
    }
  }
  return std::unique_ptr<PulseLoopbackStreamCoordinator>(
      new PulseLoopbackStreamCoordinator(std::move(impl)));
}

PulseLoopbackStreamCoordinator::PulseLoopbackStreamCoordinator(std::unique_ptr<Impl> impl)
    : m_impl(std::move(impl)) {}

PulseLoopbackStreamCoordinator::~PulseLoopbackStreamCoordinator() {
  stop();
}

void PulseLoopbackStreamCoordinator::stop() {
  // The lock comes before the test of `stopped`, which loop callbacks read as well. The session is
  // used even on a repeated call, so it has to outlive this object.
  PulseLoopLock lock(m_impl->session.mainloop());
  if (m_impl->stopped) return;
  m_impl->shutDown();
  qCInfo(lcLoopback) << "stopped capturing" << m_impl->target.bundleOrExe;
}

const PulseTargetProcess& PulseLoopbackStreamCoordinator::target() const {
  // Needs no lock, because the target does not change after construction.
  return m_impl->target;
}

}  // namespace kivo::host
