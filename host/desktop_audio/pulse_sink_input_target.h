#pragma once

#include "desktop_audio/pulse_audio_session.h"

#include <optional>

struct pa_sink_input_info;

namespace kivo::host {

// The application behind one sink input, or nothing when it is not offered for capture:
// this process's own sounds, event sounds (media.role "event") and streams that name
// neither a binary nor an application id.
std::optional<PulseTargetProcess> targetFromSinkInput(const pa_sink_input_info& info);

// "application.process.id" as a number; 0 when absent or not a positive integer.
qint64 parseProcessId(const char* text);

}  // namespace kivo::host
