/*
 * Runs the sound server's client loop on its own thread and keeps one context on it, made when
 * first needed. Callers take the loop lock, send a request and sleep; callbacks on the loop thread
 * store the answer and signal the loop to wake them. A context found dead on a later call is
 * dropped and replaced. The context and the observer map are shared under that one lock, and
 * observers outlast the context they were added under.
 */
#include "desktop_audio/pulse_audio_session.h"

#include "desktop_audio/desktop_audio_error.h"
#include "desktop_audio/pulse_loop_lock.h"
#include "desktop_audio/pulse_sink_input_target.h"

#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/introspect.h>
#include <pulse/subscribe.h>
#include <pulse/thread-mainloop.h>

#include <QLoggingCategory>

#include <map>

Q_LOGGING_CATEGORY(lcPulseSession, "kivo.host.pulse", QtInfoMsg)

namespace kivo::host {

struct PulseAudioSession::Impl {
  QByteArray clientName;
  pa_threaded_mainloop* loop = nullptr;
  pa_context* context = nullptr;
  std::map<int, SinkInputObserver> observers;
  int nextObserverId = 1;

  static void onContextState(pa_context* context, void* userdata) {
    auto* self = static_cast<Impl*>(userdata);
    const pa_context_state_t state = pa_context_get_state(context);
    // A context that is not the current one must not subscribe. connect() stores the new context
    // before it registers this callback, so the current one passes.
    if (state == PA_CONTEXT_READY && context == self->context) {
      // Subscribed on every new context, so observers keep hearing after a reconnect.
      pa_operation* op =
          pa_context_subscribe(context, PA_SUBSCRIPTION_MASK_SINK_INPUT, nullptr, nullptr);
      // Gives up only our reference; the request itself goes on.
      if (op) pa_operation_unref(op);
    }
    pa_threaded_mainloop_signal(self->loop, 0);
  }

  static void onSubscription(pa_context* context, pa_subscription_event_type_t type, uint32_t index,
                             void* userdata) {
    auto* self = static_cast<Impl*>(userdata);
    if ((type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) != PA_SUBSCRIPTION_EVENT_SINK_INPUT) return;
    // Observers get the whole type value, so they can still tell new, changed and removed apart.
    // Adding or removing one in here would disturb the running loop over the map.
    for (auto& [id, observer] : self->observers) observer(context, static_cast<int>(type), index);
  }

  // Loop locked. The callbacks come off first, because disconnecting changes the state and would
  // otherwise call back into this object. The null pointer makes the next ensureConnected()
  // connect afresh.
  void dropContext() {
    if (!context) return;
    pa_context_set_state_callback(context, nullptr, nullptr);
    pa_context_set_subscribe_callback(context, nullptr, nullptr);
    pa_context_disconnect(context);
    pa_context_unref(context);
    context = nullptr;
  }

  // Loop locked.
  bool ensureConnected(PulseLoopLock& lock, QString* reason) {
    // Each round looks at the context again, because other threads can change it during the wait.
    // Ready returns, connecting waits, failed is dropped, and none at all leads to connect().
    for (;;) {
      if (context) {
        const pa_context_state_t state = pa_context_get_state(context);
        if (state == PA_CONTEXT_READY) return true;
        if (PA_CONTEXT_IS_GOOD(state)) {
          // Another caller is connecting right now; share its result.
          const bool settled = lock.waitUntil(
              [this] {
                return !context || !PA_CONTEXT_IS_GOOD(pa_context_get_state(context)) ||
                       pa_context_get_state(context) == PA_CONTEXT_READY;
              },
              kPulseReplyTimeout);
          if (!settled) return fail(reason, pulseErrorText(PA_ERR_TIMEOUT));
          // The wait also ends when the other caller's attempt failed. The next round then finds
          // no context or a failed one, and this caller makes its own attempt.
          continue;
        }
        // The server went away (or refused us) since the last call: start over.
        qCInfo(lcPulseSession) << "sound server connection lost:" << pulseErrorText(context);
        dropContext();
      }
      return connect(lock, reason);
    }
  }

  bool connect(PulseLoopLock& lock, QString* reason) {
    context = pa_context_new(pa_threaded_mainloop_get_api(loop), clientName.constData());
    if (!context) return fail(reason, pulseErrorText(PA_ERR_INTERNAL));
    // Registered before connecting, so the change to READY cannot slip by without its
    // subscription.
    pa_context_set_state_callback(context, &Impl::onContextState, this);
    pa_context_set_subscribe_callback(context, &Impl::onSubscription, this);
    // No autospawn: a capture host should find the user's server, never start its own.
    if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
      const QString text = pulseErrorText(context);
      dropContext();
      return fail(reason, text);
    }
    pa_context* connecting = context;
    const bool settled = lock.waitUntil(
        [connecting] {
          const pa_context_state_t state = pa_context_get_state(connecting);
          return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
        },
        kPulseReplyTimeout);
    if (settled && pa_context_get_state(context) == PA_CONTEXT_READY) return true;
    const QString text = settled ? pulseErrorText(context) : pulseErrorText(PA_ERR_TIMEOUT);
    dropContext();
    return fail(reason, text);
  }

  static bool fail(QString* reason, const QString& text) {
    if (reason) *reason = text;
    return false;
  }
};

namespace {

struct SinkInputListing {
  pa_threaded_mainloop* loop = nullptr;
  std::vector<PulseTargetProcess> targets;
  bool finished = false;
  int error = 0;
};

// Runs once for each sink input and once more to close the list; only that last call, or a failure
// with a negative eol, sets finished.
void onSinkInputInfo(pa_context* context, const pa_sink_input_info* info, int eol, void* userdata) {
  auto* listing = static_cast<SinkInputListing*>(userdata);
  if (eol < 0) {
    listing->error = pa_context_errno(context);
    listing->finished = true;
  } else if (eol > 0) {
    listing->finished = true;
  } else if (info) {
    if (auto target = targetFromSinkInput(*info)) listing->targets.push_back(std::move(*target));
  }
  pa_threaded_mainloop_signal(listing->loop, 0);
}

}  // namespace

// Starts the loop thread but opens no connection; that waits for the first call that needs one. A
// null loop marks a failed start.
PulseAudioSession::PulseAudioSession(QString clientName) : m_impl(new Impl) {
  m_impl->clientName = clientName.toUtf8();
  m_impl->loop = pa_threaded_mainloop_new();
  if (m_impl->loop && pa_threaded_mainloop_start(m_impl->loop) < 0) {
    pa_threaded_mainloop_free(m_impl->loop);
    m_impl->loop = nullptr;
  }
  // Without a loop every call reports the failure instead of waiting on a dead thread.
  if (!m_impl->loop) qCWarning(lcPulseSession) << "could not start the pulse main loop thread";
}

PulseAudioSession::~PulseAudioSession() {
  if (m_impl->loop) {
    {
      PulseLoopLock lock(m_impl->loop);
      m_impl->observers.clear();
      m_impl->dropContext();
    }
    // The lock must be given up before this: stopping waits for the loop thread, which needs the
    // lock to finish.
    pa_threaded_mainloop_stop(m_impl->loop);
    pa_threaded_mainloop_free(m_impl->loop);
  }
  delete m_impl;
}

bool PulseAudioSession::ensureConnected(QString* reason) {
  if (!m_impl->loop) return Impl::fail(reason, pulseErrorText(PA_ERR_INTERNAL));
  PulseLoopLock lock(m_impl->loop);
  return m_impl->ensureConnected(lock, reason);
}

std::vector<PulseTargetProcess> PulseAudioSession::listTargetProcesses() {
  if (!m_impl->loop) {
    throw DesktopAudioError(QStringLiteral("SCK_ENUM_ERROR"), pulseErrorText(PA_ERR_INTERNAL));
  }
  PulseLoopLock lock(m_impl->loop);
  QString reason;
  if (!m_impl->ensureConnected(lock, &reason)) {
    throw DesktopAudioError(QStringLiteral("SCK_ENUM_ERROR"), reason);
  }
  pa_context* context = m_impl->context;
  SinkInputListing listing;
  listing.loop = m_impl->loop;
  pa_operation* op = pa_context_get_sink_input_info_list(context, &onSinkInputInfo, &listing);
  if (!op) throw DesktopAudioError(QStringLiteral("SCK_ENUM_ERROR"), pulseErrorText(context));
  const bool settled = lock.waitUntil(
      [&] {
        return listing.finished || pa_operation_get_state(op) != PA_OPERATION_RUNNING ||
               !PA_CONTEXT_IS_GOOD(pa_context_get_state(context));
      },
      kPulseReplyTimeout);
  // Cancelled before `listing` leaves scope, so a late reply cannot write into it.
  if (pa_operation_get_state(op) == PA_OPERATION_RUNNING) pa_operation_cancel(op);
  pa_operation_unref(op);
  if (!settled) {
    throw DesktopAudioError(QStringLiteral("SCK_ENUM_ERROR"), pulseErrorText(PA_ERR_TIMEOUT));
  }
  // The wait can also end because the connection broke, without the closing callback. If neither
  // the listing nor the context has an error code, a lost connection is reported, since code 0
  // would read as success.
  if (!listing.finished || listing.error != 0) {
    const int error = listing.error != 0 ? listing.error : pa_context_errno(context);
    throw DesktopAudioError(QStringLiteral("SCK_ENUM_ERROR"),
                            pulseErrorText(error != 0 ? error : PA_ERR_CONNECTIONTERMINATED));
  }
  // A member is not moved from by itself on return, so std::move saves copying the list.
  return std::move(listing.targets);
}

pa_threaded_mainloop* PulseAudioSession::mainloop() const {
  return m_impl->loop;
}

// Null before the first connection and a new pointer after a reconnect, so fetch it again under
// the lock for each use.
pa_context* PulseAudioSession::context() const {
  return m_impl->context;
}

// Ids count up from 1 and are not reused, so a late removal cannot hit a newer observer. Events
// reach observers in the order of their ids.
int PulseAudioSession::addSinkInputObserver(SinkInputObserver observer) {
  const int id = m_impl->nextObserverId++;
  m_impl->observers.emplace(id, std::move(observer));
  return id;
}

void PulseAudioSession::removeSinkInputObserver(int id) {
  m_impl->observers.erase(id);
}

}  // namespace kivo::host
