/*
 * Converts audio gaps to and from JSON text. The list functions build on the single-gap ones, so
 * the field names and their checks live there alone.
 */
#include "features/recorder/audio_gap_dto.h"

#include "core/errors/kivo_error.h"
#include "core/models/wire_json.h"

namespace kivo {

using wire::Json;

Json AudioGapDto::toJson() const {
  Json json = Json::object();
  json["start_ms"] = startMs;
  json["end_ms"] = endMs;
  json["reason"] = wire::toStd(reason);
  return json;
}

AudioGapDto AudioGapDto::fromJson(const Json& json) {
  wire::requireObjectValue(json, "gap");
  AudioGapDto gap;
  gap.startMs = wire::requireInt(json, "start_ms");
  gap.endMs = wire::requireInt(json, "end_ms");
  gap.reason = wire::optString(json, "reason").value_or(kDefaultReason);
  return gap;
}

QString AudioGapDto::encodeList(const QList<AudioGapDto>& gaps) {
  Json array = Json::array();
  for (const AudioGapDto& gap : gaps) array.push_back(gap.toJson());
  return wire::toQString(array.dump());
}

QList<AudioGapDto> AudioGapDto::decodeList(const QString& text) {
  QList<AudioGapDto> gaps;
  if (text.trimmed().isEmpty()) return gaps;
  // With exceptions off, a syntax error gives a discarded value instead of nlohmann's own
  // exception, and the check below turns it into FormatException.
  Json json = Json::parse(wire::toStd(text), nullptr, /*allow_exceptions=*/false);
  if (json.is_discarded()) {
    throw FormatException(QStringLiteral("Invalid audio gaps JSON"));
  }
  if (!json.is_array()) return gaps;
  for (const Json& item : json) {
    if (!item.is_object()) continue;
    // An object that fromJson rejects ends the whole call; gaps already read are not returned.
    gaps.append(fromJson(item));
  }
  return gaps;
}

}  // namespace kivo
