// audio_gaps_json comes back from the local store and from older builds: decoding any text
// must give a list or one of our typed errors, and a decoded list must survive a round trip.
#include "core/errors/kivo_error.h"
#include "features/recorder/audio_gap_dto.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const QString text =
      QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  QList<kivo::AudioGapDto> gaps;
  try {
    gaps = kivo::AudioGapDto::decodeList(text);
  } catch (const kivo::KivoError&) {
    return 0;
  }
  const QString encoded = kivo::AudioGapDto::encodeList(gaps);
  if (kivo::AudioGapDto::decodeList(encoded) != gaps ||
      kivo::AudioGapDto::encodeList(kivo::AudioGapDto::decodeList(encoded)) != encoded) {
    std::fprintf(stderr, "audio gaps round trip changed: %s\n", encoded.toUtf8().constData());
    std::abort();
  }
  return 0;
}
