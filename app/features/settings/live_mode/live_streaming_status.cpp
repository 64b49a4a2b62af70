#include "features/settings/live_mode/live_streaming_status.h"

namespace kivo {

QString liveStatusText(LiveStreamingStatus status) {
  switch (status) {
    case LiveStreamingStatus::idle:
      return QStringLiteral("Status: Siap (Idle)");
    case LiveStreamingStatus::requestingToken:
      return QStringLiteral("Status: Meminta Token Live...");
    case LiveStreamingStatus::connectedStreaming:
      return QStringLiteral("Status: Uji Koneksi Berhasil (Tanpa Streaming Audio)");
    case LiveStreamingStatus::fallbackLocalAac:
      return QStringLiteral("Status: Fallback Rekaman Lokal Aktif");
    case LiveStreamingStatus::failed:
      return QStringLiteral("Status: Gagal");
  }
  return QString();
}

QColor liveStatusDotColor(LiveStreamingStatus status) {
  switch (status) {
    case LiveStreamingStatus::idle:
      return QColor(0xFF9E9E9E);
    case LiveStreamingStatus::requestingToken:
      return QColor(0xFFFBC02D);
    case LiveStreamingStatus::connectedStreaming:
      return QColor(0xFF1E8E3E);
    case LiveStreamingStatus::fallbackLocalAac:
      return QColor(0xFFFFA000);
    case LiveStreamingStatus::failed:
      return QColor(0xFFD93025);
  }
  return QColor(0xFF9E9E9E);
}

}  // namespace kivo
