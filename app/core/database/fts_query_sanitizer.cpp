#include "core/database/fts_query_sanitizer.h"

#include "core/errors/kivo_api_exception.h"

#include <QStringList>

namespace kivo {

namespace {

// The NEAR operator is recognised with ASCII word boundaries, as `\b` reads without
// Unicode properties: only [A-Za-z0-9_] counts as a word character, so "ÉNEAR" still has a
// boundary before the N while "NEARBY", "2NEAR" and "NEAR_x" do not.
bool isAsciiWordChar(QChar c) {
  const char16_t u = c.unicode();
  return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') ||
         u == u'_';
}

bool isAsciiDigit(QChar c) {
  return c.unicode() >= u'0' && c.unicode() <= u'9';
}

bool asciiBoundaryAt(const QString& s, qsizetype pos) {
  const bool before = pos > 0 && isAsciiWordChar(s.at(pos - 1));
  const bool after = pos < s.size() && isAsciiWordChar(s.at(pos));
  return before != after;
}

// Length of the `\bNEAR(?:/\d+)?\b` match starting at `pos`, or 0 when there is none.
// Only the whole run of digits can be followed by a boundary (a shorter run is followed by
// another digit), so backtracking reduces to "all digits, else bare NEAR".
qsizetype nearOperatorLengthAt(const QString& s, qsizetype pos) {
  static const QString kNear = QStringLiteral("NEAR");
  if (!QStringView(s).sliced(pos).startsWith(kNear) || !asciiBoundaryAt(s, pos)) {
    return 0;
  }
  const qsizetype afterWord = pos + kNear.size();
  if (afterWord < s.size() && s.at(afterWord) == u'/') {
    qsizetype end = afterWord + 1;
    while (end < s.size() && isAsciiDigit(s.at(end))) {
      ++end;
    }
    if (end > afterWord + 1 && asciiBoundaryAt(s, end)) {
      return end - pos;
    }
  }
  return asciiBoundaryAt(s, afterWord) ? afterWord - pos : 0;
}

QString blankOutNearOperators(const QString& text) {
  QString out;
  out.reserve(text.size());
  qsizetype i = 0;
  while (i < text.size()) {
    const qsizetype length = nearOperatorLengthAt(text, i);
    if (length > 0) {
      out.append(u' ');
      i += length;
    } else {
      out.append(text.at(i));
      ++i;
    }
  }
  return out;
}

// Maximal runs of Unicode letters (L*) and numbers (N*), judged per code point so that a
// letter outside the BMP (U+1D400, U+20000) is one letter and a lone surrogate is a separator.
QStringList letterDigitRuns(const QString& text) {
  QStringList runs;
  QString current;
  const qsizetype n = text.size();
  qsizetype i = 0;
  while (i < n) {
    char32_t codePoint = text.at(i).unicode();
    qsizetype width = 1;
    if (text.at(i).isHighSurrogate() && i + 1 < n && text.at(i + 1).isLowSurrogate()) {
      codePoint = QChar::surrogateToUcs4(text.at(i), text.at(i + 1));
      width = 2;
    }
    if (QChar::isLetterOrNumber(codePoint)) {
      current.append(QStringView(text).sliced(i, width));
    } else if (!current.isEmpty()) {
      runs.append(current);
      current.clear();
    }
    i += width;
  }
  if (!current.isEmpty()) {
    runs.append(current);
  }
  return runs;
}

bool isOperatorWord(const QString& token) {
  return token == QLatin1String("AND") || token == QLatin1String("OR") ||
         token == QLatin1String("NOT") || token == QLatin1String("NEAR");
}

}  // namespace

QString sanitizeFtsQuery(const QString& text) {
  QStringList phrases;
  for (const QString& token : letterDigitRuns(blankOutNearOperators(text))) {
    if (isOperatorWord(token)) {
      continue;
    }
    QString escaped = token;
    escaped.replace(u'"', QStringLiteral("\"\""));
    phrases.append(u'"' + escaped + u'"');
  }
  if (phrases.isEmpty()) {
    throw KivoApiException(
        ErrorCode::ftsSyntaxInvalid, 400,
        QStringLiteral("Kata kunci pencarian tidak valid; masukkan minimal 1 kata alfanumerik."),
        QStringLiteral("local_fts"), false);
  }
  return phrases.join(u' ');
}

}  // namespace kivo
