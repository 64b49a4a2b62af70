/*
 * Checks what sanitizeFtsQuery makes of raw search text, first as plain strings and then against a
 * real FTS5 table. Qt Test runs each slot once for every row that the slot of the same name plus
 * _data() adds. The last two slot pairs build a new Fts5Table for each row and bind the sanitized
 * text to MATCH, so they depend on the rows its constructor inserts. A failing MATCH comes back as
 * -1 with a message, while a failure to set up the table ends the program through qFatal.
 */
#include "core/database/fts_query_sanitizer.h"
#include "core/errors/kivo_api_exception.h"
#include "test_support.h"

#include <sqlite3.h>

#include <QtTest/QtTest>

#include <memory>

using kivo::sanitizeFtsQuery;

namespace {

// A real in-memory FTS5 table, so the tests see exactly what SQLite makes of an expression.
class Fts5Table {
public:
  // The hit counts in resultFindsTheIndexedWords_data depend on these four rows, so a word added
  // here can change an expected number there.
  Fts5Table() {
    sqlite3* db = nullptr;
    if (sqlite3_open(":memory:", &db) != SQLITE_OK) {
      qFatal("cannot open in-memory sqlite");
    }
    // m_db must own the handle before the next line, because exec() and insert() reach the
    // database through it.
    m_db.reset(db);
    exec("CREATE VIRTUAL TABLE t USING fts5(x, tokenize='unicode61')");
    for (const char* row : {"rapat tim 2024 membahas budget", "ÉTÉ chaud à Paris",
                            "catatan 𝐀bc dan 会议记录", "and or not near NEARBY"}) {
      insert(QString::fromUtf8(row));
    }
  }

  // Number of rows matching `expression`, or -1 with the SQLite message in `error`.
  int matchCount(const QString& expression, QString* error) {
    // The expression is a bound parameter, so FTS5 parses it while stepping, not while preparing.
    // A failed prepare therefore means a broken fixture, and a failed step means a rejected
    // expression.
    sqlite3_stmt* raw = nullptr;
    const char* sql = "SELECT count(*) FROM t WHERE t MATCH ?1";
    if (sqlite3_prepare_v2(m_db.get(), sql, -1, &raw, nullptr) != SQLITE_OK) {
      qFatal("prepare failed: %s", sqlite3_errmsg(m_db.get()));
    }
    // Finalizes the statement on both return paths. sqlite3_close refuses to close a connection
    // that still has open statements.
    std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)> stmt(raw, &sqlite3_finalize);
    const QByteArray utf8 = expression.toUtf8();
    // The byte length is passed explicitly, so a NUL inside the text does not end it early.
    sqlite3_bind_text(stmt.get(), 1, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
    // count(*) yields one row even when nothing matches, so 0 is a valid answer and a step without
    // a row is an error.
    if (sqlite3_step(stmt.get()) != SQLITE_ROW) {
      *error = QString::fromUtf8(sqlite3_errmsg(m_db.get()));
      return -1;
    }
    return sqlite3_column_int(stmt.get(), 0);
  }

private:
  void exec(const char* sql) {
    if (sqlite3_exec(m_db.get(), sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
      qFatal("%s failed: %s", sql, sqlite3_errmsg(m_db.get()));
    }
  }

  void insert(const QString& text) {
    sqlite3_stmt* raw = nullptr;
    sqlite3_prepare_v2(m_db.get(), "INSERT INTO t(x) VALUES (?1)", -1, &raw, nullptr);
    std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)> stmt(raw, &sqlite3_finalize);
    const QByteArray utf8 = text.toUtf8();
    sqlite3_bind_text(stmt.get(), 1, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
    if (sqlite3_step(stmt.get()) != SQLITE_DONE) {
      qFatal("insert failed: %s", sqlite3_errmsg(m_db.get()));
    }
  }

  // The deleter is a function pointer, so the member needs this initializer; such a unique_ptr has
  // no default constructor.
  std::unique_ptr<sqlite3, decltype(&sqlite3_close)> m_db{nullptr, &sqlite3_close};
};

// Takes the surrogate as a UTF-16 unit because valid UTF-8 cannot carry an unpaired one, which
// rules out the u8 helpers used for the other rows.
QString withLoneSurrogate(const QString& before, char16_t surrogate, const QString& after) {
  return before + QChar(surrogate) + after;
}

}  // namespace

class FtsQuerySanitizerTest final : public QObject {
  Q_OBJECT

private slots:
  void sanitizes_data();
  void sanitizes();
  void rejectsTextWithoutWords_data();
  void rejectsTextWithoutWords();
  void sqliteAcceptsEveryResult_data();
  void sqliteAcceptsEveryResult();
  void resultFindsTheIndexedWords_data();
  void resultFindsTheIndexedWords();
};

// The expected form is each kept word in double quotes, joined by single spaces. FTS5 reads a
// quoted word as a string, never as an operator, and joins neighbouring strings with an implicit
// AND.
void FtsQuerySanitizerTest::sanitizes_data() {
  QTest::addColumn<QString>("input");
  QTest::addColumn<QString>("expected");

  auto row = [](const char* name, const QString& input, const char* expected) {
    QTest::newRow(name) << input << QString::fromUtf8(expected);
  };
  auto u8 = [](const char* s) { return QString::fromUtf8(s); };

  // The distance goes together with its operator; otherwise 3 would become a word that the note
  // must contain.
  row("NEAR/3 between words", u8("budget NEAR/3 rapat"), R"("budget" "rapat")");
  row("hyphen and underscore split", u8("rapat-tim_2024"), R"("rapat" "tim" "2024")");
  row("accented word is one token", u8("ÉTÉ"), R"("ÉTÉ")");
  // FTS5 operators are case-sensitive, so these three are ordinary words and have to survive.
  row("lower-case operators stay", u8("and or not"), R"("and" "or" "not")");
  row("upper-case operators dropped", u8("rapat AND tim OR NOT budget"),
      R"("rapat" "tim" "budget")");
  row("operator prefix of a word stays", u8("ANDROID ORDER NOTE NEARBY"),
      R"("ANDROID" "ORDER" "NOTE" "NEARBY")");
  row("lower-case near stays", u8("near Near"), R"("near" "Near")");
  row("NEAR with two digits", u8("a NEAR/12 b"), R"("a" "b")");
  // Without a slash the 5 is not a distance attached to NEAR, so it stays as a word of its own.
  row("NEAR call syntax", u8("NEAR(a b, 5)"), R"("a" "b" "5")");
  row("NEAR/ without digits", u8("a NEAR/ b"), R"("a" "b")");
  // The digits belong to the word 12abc, so just NEAR is dropped. In the next row the underscore
  // likewise keeps 3 from counting as a distance, and then splits it from x.
  row("NEAR/digits glued to a word", u8("NEAR/12abc"), R"("12abc")");
  row("NEAR/digits then underscore", u8("NEAR/3_x"), R"("3" "x")");
  row("digit before NEAR", u8("2NEAR x"), R"("2NEAR" "x")");
  // The x in front makes xNEAR a plain word, so the slash is a mere separator and 3 is kept.
  row("letter before NEAR/3", u8("xNEAR/3"), R"("xNEAR" "3")");
  row("underscore after NEAR", u8("NEAR_x"), R"("x")");
  // An accented letter does not protect NEAR the way the digit in 2NEAR does: the four letters go
  // and É remains.
  row("non-ASCII letter before NEAR", u8("ÉNEAR"), R"("É")");
  row("non-ASCII letter after NEAR", u8("NEARé"), R"("é")");
  // Here é ends the distance, so /2 is dropped with NEAR, unlike the 3 in NEAR/3_x.
  row("non-ASCII letter after NEAR/2", u8("NEAR/2é"), R"("é")");
  // The first NEAR goes, then the one before the slash; 1NEAR stays because its digit is glued to
  // the letters.
  row("consecutive NEARs", u8("NEAR NEAR/1NEAR x"), R"("1NEAR" "x")");
  row("FTS5 syntax characters dropped",
      u8(R"("rapat" * ^ : (tim) -2024 +x {a} col:val 'q' ; . , \ / | & = < >)"),
      R"("rapat" "tim" "2024" "x" "a" "col" "val" "q")");
  row("prefix star dropped", u8("rap*"), R"("rap")");
  row("white space of every kind separates", u8("a\tb\u00A0c\nd\u3000e"), R"("a" "b" "c" "d" "e")");
  row("case is kept", u8("Budget RAPAT"), R"("Budget" "RAPAT")");
  row("CJK run is one token", u8("会议记录"), R"("会议记录")");
  // These letters take two UTF-16 units each, so a check of single units would tear them apart.
  row("supplementary-plane letters", u8("\U0001D400bc \U00020000\U00020001"), R"("𝐀bc" "𠀀𠀁")");
  row("emoji separates", u8("x\U0001F600y"), R"("x" "y")");
  // The input is not composed first: e followed by U+0301 loses the mark and splits, whereas the
  // precomposed ÉTÉ above stays whole.
  row("combining mark separates", u8("e\u0301te"), R"("e" "te")");
  row("decimal digits of other scripts", u8("٣٤ ۵"), R"("٣٤" "۵")");
  row("letter and other numbers", u8("Ⅻ ½ x²"), R"("Ⅻ" "½" "x²")");
  row("title-case and modifier letters", u8("ǅx ʰa"), R"("ǅx" "ʰa")");
  row("lone high surrogate separates", withLoneSurrogate(u8("a"), 0xD835, u8("b")), R"("a" "b")");
  row("lone low surrogate separates", withLoneSurrogate(u8("a"), 0xDC00, u8("b")), R"("a" "b")");
  // A low unit before a high one forms no pair, so both act as separators.
  row("reversed surrogate pair separates",
      u8("a") + QChar(char16_t(0xDC00)) + QChar(char16_t(0xD835)) + u8("b"), R"("a" "b")");
  // Octal escapes stop after three digits. A hex escape would swallow the b, c or d that follows,
  // since those are hex digits too.
  row("control characters separate", u8("a\001b\177c\033d"), R"("a" "b" "c" "d")");
  // Built from QChar because fromUtf8 on a C string stops at the first NUL.
  row("NUL separates", QString(u8("a")) + QChar(u'\0') + u8("b"), R"("a" "b")");
}

void FtsQuerySanitizerTest::sanitizes() {
  QFETCH(QString, input);
  QFETCH(QString, expected);
  QCOMPARE(sanitizeFtsQuery(input), expected);
}

void FtsQuerySanitizerTest::rejectsTextWithoutWords_data() {
  QTest::addColumn<QString>("input");
  QTest::newRow("empty") << QString();
  QTest::newRow("white space") << QStringLiteral(" \t\r\n\u00A0");
  QTest::newRow("operators only") << QStringLiteral("AND OR NOT");
  QTest::newRow("NEAR alone") << QStringLiteral("NEAR");
  QTest::newRow("NEAR/5 alone") << QStringLiteral("NEAR/5");
  QTest::newRow("NEAR glued to underscore") << QStringLiteral("NEAR_");
  // Quotes, parentheses or a star around an operator do not turn it into a word, so nothing is
  // left to search for.
  QTest::newRow("operators and punctuation") << QStringLiteral("(AND) \"OR\" NOT* NEAR/2:");
  QTest::newRow("punctuation only") << QStringLiteral("\"*^:()-_+{}");
  QTest::newRow("emoji only") << QString::fromUtf8("😀🎉 👍🏽");
  QTest::newRow("combining marks only") << QString::fromUtf8("\u0301\u0308");
  QTest::newRow("lone surrogates") << withLoneSurrogate({}, 0xD800, QString(QChar(0xDFFF)));
}

// The message is checked alone and again inside toString(), so a change to its wording has to be
// made in both places.
void FtsQuerySanitizerTest::rejectsTextWithoutWords() {
  QFETCH(QString, input);
  try {
    const QString result = sanitizeFtsQuery(input);
    QFAIL(qPrintable(QStringLiteral("expected a failure, got %1").arg(result)));
  } catch (const kivo::KivoApiException& e) {
    QCOMPARE(e.code(), kivo::ErrorCode::ftsSyntaxInvalid);
    QCOMPARE(e.status(), 400);
    QCOMPARE(
        e.message(),
        QStringLiteral("Kata kunci pencarian tidak valid; masukkan minimal 1 kata alfanumerik."));
    QCOMPARE(e.requestId(), QStringLiteral("local_fts"));
    QCOMPARE(e.retryable(), false);
    QVERIFY(!e.details().has_value());
    QCOMPARE(e.toString(),
             QStringLiteral("KivoApiException(FTS_SYNTAX_INVALID, status=400, retryable=false, "
                            "requestId=local_fts): Kata kunci pencarian tidak valid; masukkan "
                            "minimal 1 kata alfanumerik."));
  }
}

void FtsQuerySanitizerTest::sqliteAcceptsEveryResult_data() {
  QTest::addColumn<QString>("input");
  // Whether SQLite rejects the text when it is used raw: proves the harness sees errors.
  QTest::addColumn<bool>("rawIsAnError");

  auto u8 = [](const char* s) { return QString::fromUtf8(s); };
  QTest::newRow("unbalanced quote") << u8(R"("rapat)") << true;
  QTest::newRow("trailing OR") << u8("rapat OR") << true;
  QTest::newRow("leading NOT") << u8("NOT rapat") << true;
  QTest::newRow("unbalanced parenthesis") << u8("rapat AND (tim") << true;
  // Valid FTS5 when raw. Sanitized, it becomes three required words, rapat, tim and 2, which still
  // parse.
  QTest::newRow("NEAR group") << u8("NEAR(rapat tim, 2)") << false;
  QTest::newRow("NEAR with bad distance") << u8("NEAR(rapat tim, x)") << true;
  // The table has the single column x, so the filter names judul and, in the next row, y cannot be
  // resolved.
  QTest::newRow("unknown column filter") << u8("judul:rapat") << true;
  QTest::newRow("column set") << u8("{x y}:rapat") << true;
  QTest::newRow("caret and star") << u8("^rapat* tim*") << false;
  QTest::newRow("leading star") << u8("* rapat") << true;
  QTest::newRow("plus and minus") << u8("rapat + - tim") << true;
  // The hyphen alone causes the raw error; an underscore is allowed in an unquoted FTS5 word.
  QTest::newRow("hyphenated words") << u8("rapat-tim_2024") << true;
  QTest::newRow("SQL injection") << u8("'); DROP TABLE t; --") << true;
  QTest::newRow("accented") << u8("ÉTÉ à Paris") << false;
  QTest::newRow("supplementary letters") << u8("\U0001D400bc \U00020000") << false;
  QTest::newRow("title-case letter") << u8("ǅ") << false;
  QTest::newRow("other numbers") << u8("½ ² Ⅻ") << false;
  QTest::newRow("control characters") << u8("a\x01\x02 b\x1b[0m") << true;
  // toUtf8() turns the unpaired unit into a question mark, which FTS5 does not accept in an
  // unquoted word.
  QTest::newRow("lone surrogate") << withLoneSurrogate(u8("rapat"), 0xD800, u8("tim")) << true;
  // Each repeat leaves one "rapat", so SQLite must also cope with an expression of 5000 strings.
  QTest::newRow("long input") << u8("rapat OR (").repeated(5000) << true;
}

void FtsQuerySanitizerTest::sqliteAcceptsEveryResult() {
  QFETCH(QString, input);
  QFETCH(bool, rawIsAnError);
  Fts5Table table;
  QString error;
  QCOMPARE(table.matchCount(input, &error) < 0, rawIsAnError);

  const QString expression = sanitizeFtsQuery(input);
  // The raw query above may have left its own message here, which must not show up in a failure of
  // the sanitized one.
  error.clear();
  const int hits = table.matchCount(expression, &error);
  // Zero hits pass, because this test is about syntax and not about finding anything.
  QVERIFY2(hits >= 0, qPrintable(QStringLiteral("%1 -> %2").arg(expression, error)));
}

void FtsQuerySanitizerTest::resultFindsTheIndexedWords_data() {
  QTest::addColumn<QString>("input");
  QTest::addColumn<int>("hits");
  auto u8 = [](const char* s) { return QString::fromUtf8(s); };
  // The words occur in the opposite order in the first row; an implicit AND does not care about
  // order.
  QTest::newRow("NEAR/3 between words") << u8("budget NEAR/3 rapat") << 1;
  QTest::newRow("hyphenated words") << u8("rapat-tim_2024") << 1;
  QTest::newRow("accented word") << u8("ÉTÉ") << 1;
  // rapat is in the first row and chaud in the second. Joined by OR they would give 2 hits, joined
  // by AND they give 0.
  QTest::newRow("every word must occur") << u8("rapat chaud") << 0;
  QTest::newRow("lower-case operators are words") << u8("and or not near") << 1;
  QTest::newRow("NEAR inside a word") << u8("NEARBY") << 1;
  QTest::newRow("CJK token") << u8("会议记录") << 1;
}

// matchCount returns -1 on a syntax error, which equals none of the expected counts, so the
// message needs no check of its own.
void FtsQuerySanitizerTest::resultFindsTheIndexedWords() {
  QFETCH(QString, input);
  QFETCH(int, hits);
  Fts5Table table;
  QString error;
  QCOMPARE(table.matchCount(sanitizeFtsQuery(input), &error), hits);
}

KIVO_TEST_MAIN_CORE(FtsQuerySanitizerTest)
#include "fts_query_sanitizer_test.moc"
