#pragma once

#include <QList>
#include <QString>

#include <nlohmann/json.hpp>

namespace kivo {

// A stretch of wall-clock time without captured audio (a pause, an OS interruption, a device
// switch), placed on the recording's own timeline: both ends are milliseconds of recorded
// audio before the gap.
struct AudioGapDto {
  qint64 startMs = 0;
  qint64 endMs = 0;
  QString reason;

  // Reason given to a gap whose stored form has none.
  static inline const QString kDefaultReason = QStringLiteral("interruption");

  // Exactly start_ms, end_ms, reason, in this order.
  [[nodiscard]] nlohmann::ordered_json toJson() const;

  // start_ms and end_ms must be numbers (truncated toward zero, within 64 bits); a missing or
  // null reason becomes "interruption". Throws WireTypeError for a non-object, a missing or
  // non-numeric position, or a reason of another type than string.
  [[nodiscard]] static AudioGapDto fromJson(const nlohmann::ordered_json& json);

  // The audio_gaps_json text: a compact array in gap order; no gaps is "[]".
  [[nodiscard]] static QString encodeList(const QList<AudioGapDto>& gaps);

  // Null, empty or blank text and any JSON value other than an array give no gaps; items that
  // are not objects are skipped. Throws FormatException for text that is not JSON at all and
  // WireTypeError for an object item that fromJson rejects.
  [[nodiscard]] static QList<AudioGapDto> decodeList(const QString& text);

  bool operator==(const AudioGapDto&) const = default;
};

}  // namespace kivo
