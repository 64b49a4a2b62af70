/*
 * Turns a note's summary, mind map and transcript segments into the strings that get shared or
 * saved. Each function depends only on its arguments, so they can be called in any order.
 * Subtitles take the longest path: cueText cleans each segment's text and speaker, the times are
 * clamped, and srtTimestamp prints them.
 */
#include "features/note_detail/note_export_formats.h"

#include <QRegularExpression>
#include <QStringList>

#include <algorithm>

namespace kivo::note_export {

QString summaryMarkdown(const std::optional<QString>& summaryText) {
  return summaryText.value_or(QString());
}

QString mindmapJson(const std::optional<QString>& mindmapJson) {
  return mindmapJson.value_or(QStringLiteral("{}"));
}

QString transcriptJsonl(const QList<TranscriptSegmentDto>& segments) {
  QStringList lines;
  lines.reserve(segments.size());
  for (const TranscriptSegmentDto& segment : segments) {
    // Indent -1 keeps each object on one line, as JSONL needs; line breaks inside a text come out
    // escaped. The replace handler substitutes invalid UTF-8 instead of throwing.
    lines.append(QString::fromStdString(
        segment.toJson().dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace)));
  }
  return lines.join(QLatin1Char('\n'));
}

QString srtTimestamp(qint64 ms) {
  const qint64 t = std::clamp<qint64>(ms, 0, kMaxSrtMs);
  // 3725042 ms gives 1 h, 62 % 60 = 2 min, 3725 % 60 = 5 s and 42 ms: "01:02:05,042".
  return QStringLiteral("%1:%2:%3,%4")
      .arg(t / 3'600'000, 2, 10, QLatin1Char('0'))
      .arg(t / 60'000 % 60, 2, 10, QLatin1Char('0'))
      .arg(t / 1000 % 60, 2, 10, QLatin1Char('0'))
      .arg(t % 1000, 3, 10, QLatin1Char('0'));
}

namespace {

// The text's lines without empty ones, so the cue's text cannot end the cue early.
QString cueText(const QString& text) {
  static const QRegularExpression lineBreak(QStringLiteral("\\r\\n|\\r|\\n|\\x{2028}|\\x{2029}"));
  QStringList lines;
  for (const QString& line : text.split(lineBreak)) {
    const QString trimmed = line.trimmed();
    if (!trimmed.isEmpty()) {
      lines.append(trimmed);
    }
  }
  return lines.join(QLatin1Char('\n'));
}

}  // namespace

QString srtSubtitles(const QList<TranscriptSegmentDto>& segments) {
  QString out;
  int cue = 0;
  for (const TranscriptSegmentDto& segment : segments) {
    const QString text = cueText(segment.text);
    // Skipped before the counter moves, so cue numbers have no gaps.
    if (text.isEmpty()) {
      continue;
    }
    const qint64 start = std::clamp<qint64>(segment.startMs, 0, kMaxSrtMs);
    // The clamped start is the lower bound: 5000 to 3000 becomes 5000 to 5000.
    const qint64 end = std::clamp<qint64>(segment.endMs, start, kMaxSrtMs);
    const QString speaker = cueText(segment.speaker).replace(QLatin1Char('\n'), QLatin1Char(' '));
    if (cue > 0) {
      out += QLatin1Char('\n');
    }
    ++cue;
    out += QString::number(cue) + QLatin1Char('\n') + srtTimestamp(start) +
           QStringLiteral(" --> ") + srtTimestamp(end) + QLatin1Char('\n') +
           (speaker.isEmpty() ? text : speaker + QStringLiteral(": ") + text) + QLatin1Char('\n');
  }
  return out;
}

}  // namespace kivo::note_export
