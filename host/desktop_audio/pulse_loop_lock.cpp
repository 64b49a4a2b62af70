#include "desktop_audio/pulse_loop_lock.h"

#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/thread-mainloop.h>
#include <pulse/timeval.h>

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcPulseErrors, "kivo.host.pulse.errors", QtInfoMsg)

namespace kivo::host {

namespace {

struct Deadline {
  pa_threaded_mainloop* loop = nullptr;
  bool passed = false;
};

void onDeadline(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* userdata) {
  auto* deadline = static_cast<Deadline*>(userdata);
  deadline->passed = true;
  pa_threaded_mainloop_signal(deadline->loop, 0);
}

}  // namespace

PulseLoopLock::PulseLoopLock(pa_threaded_mainloop* loop) : m_loop(loop) {
  pa_threaded_mainloop_lock(m_loop);
}

PulseLoopLock::~PulseLoopLock() {
  pa_threaded_mainloop_unlock(m_loop);
}

bool PulseLoopLock::waitUntil(const std::function<bool()>& done,
                              std::chrono::milliseconds timeout) {
  if (done()) return true;
  Deadline deadline{m_loop, false};
  pa_mainloop_api* api = pa_threaded_mainloop_get_api(m_loop);
  timeval when{};
  pa_gettimeofday(&when);
  pa_timeval_add(&when, static_cast<pa_usec_t>(timeout.count()) * PA_USEC_PER_MSEC);
  // pa_threaded_mainloop_wait has no timeout of its own, so this timer's signal is what wakes the
  // loop below when the server stays silent.
  pa_time_event* timer = api->time_new(api, &when, onDeadline, &deadline);
  while (!done() && !deadline.passed) pa_threaded_mainloop_wait(m_loop);
  // Freed with the lock held, so the callback cannot run on a dead `deadline`.
  api->time_free(timer);
  // Tested afresh, so a condition that came true together with the timeout still counts as
  // success.
  return done();
}

QString pulseErrorText(pa_context* context) {
  return pulseErrorText(context ? pa_context_errno(context) : PA_ERR_CONNECTIONREFUSED);
}

QString pulseErrorText(int error) {
  qCInfo(lcPulseErrors) << "sound server error" << error << pa_strerror(error);
  switch (error) {
    case PA_ERR_CONNECTIONREFUSED:
    case PA_ERR_CONNECTIONTERMINATED:
    case PA_ERR_KILLED:
    case PA_ERR_NODATA:
      return QStringLiteral(
          "Layanan suara desktop (PulseAudio/PipeWire) tidak dapat dihubungi. Pastikan layanan "
          "suara berjalan, lalu coba lagi.");
    case PA_ERR_TIMEOUT:
      return QStringLiteral("Layanan suara desktop tidak menjawab tepat waktu. Coba lagi.");
    case PA_ERR_NOENTITY:
      return QStringLiteral(
          "Perangkat atau aplikasi audio yang dipilih sudah tidak tersedia. Muat ulang daftar, "
          "lalu coba lagi.");
    case PA_ERR_ACCESS:
    case PA_ERR_AUTHKEY:
      return QStringLiteral("Layanan suara desktop menolak akses perekaman.");
    default:
      return QStringLiteral("Layanan suara desktop menolak permintaan perekaman. Coba lagi.");
  }
}

}  // namespace kivo::host
