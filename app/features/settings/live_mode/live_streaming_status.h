#pragma once

#include <QColor>
#include <QString>

namespace kivo {

// Where the live mode screen stands, in the order a session moves through.
enum class LiveStreamingStatus {
  idle,
  requestingToken,
  connectedStreaming,
  fallbackLocalAac,
  failed,
};

// "Status: …" as the status card shows it. The live handler opens no socket and streams
// nothing, so a received token reads as the connection test it is.
[[nodiscard]] QString liveStatusText(LiveStreamingStatus status);
// The 12 px dot beside the status text.
[[nodiscard]] QColor liveStatusDotColor(LiveStreamingStatus status);

}  // namespace kivo
