// Any text the user types must give either the "no searchable word" error or an expression
// that SQLite's FTS5 parses; a syntax error in MATCH would surface as a database failure.
#include "core/database/fts_query_sanitizer.h"
#include "core/errors/kivo_api_exception.h"

#include <sqlite3.h>

#include <QRegularExpression>
#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>

namespace {

[[noreturn]] void fail(const char* what, const QString& input, const QString& detail) {
  std::fprintf(stderr, "%s\n  input:  %s\n  detail: %s\n", what, input.toUtf8().constData(),
               detail.toUtf8().constData());
  std::abort();
}

sqlite3* database() {
  static sqlite3* db = [] {
    sqlite3* handle = nullptr;
    if (sqlite3_open(":memory:", &handle) != SQLITE_OK ||
        sqlite3_exec(handle,
                     "CREATE VIRTUAL TABLE t USING fts5(x, tokenize='unicode61');"
                     "INSERT INTO t(x) VALUES ('rapat tim 2024 budget'), ('ÉTÉ 会议 near');",
                     nullptr, nullptr, nullptr) != SQLITE_OK) {
      std::abort();
    }
    return handle;
  }();
  return db;
}

// Runs the expression through MATCH; returns SQLite's message when it is refused.
std::optional<QString> matchError(const QString& expression) {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(database(), "SELECT rowid FROM t WHERE t MATCH ?1", -1, &stmt, nullptr) !=
      SQLITE_OK) {
    std::abort();
  }
  const QByteArray utf8 = expression.toUtf8();
  sqlite3_bind_text(stmt, 1, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
  int rc = SQLITE_ROW;
  while (rc == SQLITE_ROW) {
    rc = sqlite3_step(stmt);
  }
  std::optional<QString> error;
  if (rc != SQLITE_DONE) {
    error = QString::fromUtf8(sqlite3_errmsg(database()));
  }
  sqlite3_finalize(stmt);
  return error;
}

bool isAscii(const QString& text) {
  for (QChar c : text) {
    if (c.unicode() >= 0x80) {
      return false;
    }
  }
  return true;
}

// On ASCII text the rule reads the same with or without Unicode properties, so the literal
// regular expressions are an independent oracle for the hand-written NEAR matcher.
QString referenceForAscii(const QString& text) {
  static const QRegularExpression nearOperator(QStringLiteral(R"(\bNEAR(?:/\d+)?\b)"));
  static const QRegularExpression word(QStringLiteral("[A-Za-z0-9]+"));
  QString stripped = text;
  stripped.replace(nearOperator, QStringLiteral(" "));
  QStringList phrases;
  auto it = word.globalMatch(stripped);
  while (it.hasNext()) {
    const QString token = it.next().captured();
    if (token != QLatin1String("AND") && token != QLatin1String("OR") &&
        token != QLatin1String("NOT") && token != QLatin1String("NEAR")) {
      phrases.append(u'"' + token + u'"');
    }
  }
  return phrases.join(u' ');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QString input =
      QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  QString expression;
  try {
    expression = kivo::sanitizeFtsQuery(input);
  } catch (const kivo::KivoApiException& e) {
    if (e.code() != kivo::ErrorCode::ftsSyntaxInvalid || e.requestId() != u"local_fts") {
      fail("unexpected error code", input, e.toString());
    }
  }
  if (isAscii(input)) {
    const QString expected = referenceForAscii(input);
    if (expression != expected) {
      fail("differs from the reference", input, expression + QStringLiteral(" vs ") + expected);
    }
  }
  if (expression.isEmpty()) {
    return 0;
  }
  if (const auto error = matchError(expression)) {
    fail("FTS5 refused the expression", input, expression + QStringLiteral(": ") + *error);
  }
  return 0;
}
