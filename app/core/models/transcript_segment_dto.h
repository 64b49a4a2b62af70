#pragma once

#include <QList>
#include <QString>
#include <QStringView>

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>

namespace kivo {

// One spoken segment of a note's transcript; a transcript is JSONL, one segment per line.
struct TranscriptSegmentDto {
  QString speaker;
  qint64 startMs = 0;
  qint64 endMs = 0;
  QString text;
  std::optional<double> confidence;

  // Keys in this order: speaker, start_ms, end_ms, text, then confidence only when present.
  [[nodiscard]] nlohmann::ordered_json toJson() const;

  // Strict wire read: speaker and text must be strings, start_ms and end_ms numbers
  // (truncated toward zero, within 64 bits); confidence may be absent, else a number.
  // Throws WireTypeError for the first key that is missing or of another type.
  [[nodiscard]] static TranscriptSegmentDto fromJson(const nlohmann::ordered_json& json);

  // Lenient transcript reader: a line that is blank, not a JSON object, without text or with
  // a mistyped field is skipped and never affects the other lines. Every segment returned
  // has non-empty trimmed text and 0 <= startMs <= endMs. File order is kept.
  [[nodiscard]] static QList<TranscriptSegmentDto> parseJsonl(const QString& text);
  // The same reader without collecting: `visit` gets each segment in file order.
  static void forEachJsonlSegment(const QString& text,
                                  const std::function<void(TranscriptSegmentDto&&)>& visit);
  // One line of a transcript (without its line break), read as parseJsonl reads each line;
  // none for a line parseJsonl skips.
  [[nodiscard]] static std::optional<TranscriptSegmentDto> parseJsonlLine(QStringView line);

  bool operator==(const TranscriptSegmentDto&) const = default;
};

}  // namespace kivo
