// Staged recordings and the connection status come from the watch companion over a channel:
// whatever map the codec yields, reading it must give a record or one of our typed errors, and
// a staged recording that reads must read back the same from the map it writes.
#include "core/channels/standard_message_codec.h"
#include "core/errors/kivo_error.h"
#include "features/watch_companion/staged_watch_recording.h"
#include "features/watch_companion/watch_connection_status_dto.h"

#include <QVariant>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  QVariant value;
  try {
    value = kivo::StandardMessageCodec::decode(
        QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)));
  } catch (const kivo::KivoError&) {
    return 0;
  }
  if (value.typeId() != QMetaType::QVariantMap) return 0;
  const QVariantMap map = value.toMap();
  try {
    (void)kivo::WatchConnectionStatusDto::fromMap(map);
  } catch (const kivo::KivoError&) {
  }
  try {
    const kivo::StagedWatchRecording recording = kivo::StagedWatchRecording::fromMap(map);
    const kivo::StagedWatchRecording again = kivo::StagedWatchRecording::fromMap(recording.toMap());
    if (!(again == recording)) {
      std::fprintf(stderr, "staged recording round trip changed\n");
      std::abort();
    }
  } catch (const kivo::KivoError&) {
  }
  return 0;
}
