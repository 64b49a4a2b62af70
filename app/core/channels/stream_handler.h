#pragma once

#include "core/channels/event_sink.h"
#include "core/errors/kivo_error.h"

#include <QVariant>

#include <functional>
#include <optional>

namespace kivo {

// The serving side of an event channel.
struct StreamHandler {
  // A listener subscribed with `arguments`; events go through `sink` until onCancel. A
  // returned (or thrown) PlatformException fails the listen call with that error; any other
  // exception fails it with code "error" and the exception's text.
  std::function<std::optional<PlatformException>(const QVariant& arguments, EventSink sink)>
      onListen;
  // The listener cancelled, the stream ended, or a new listener takes over. May be empty.
  std::function<std::optional<PlatformException>(const QVariant& arguments)> onCancel;
};

}  // namespace kivo
