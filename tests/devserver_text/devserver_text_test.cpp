/*
 * Checks the text functions of kivo::devserver (tokenizing, sentence splitting, summarizing,
 * embedding, chunking and snippets) by running them on small hand-written inputs and comparing the
 * results with fixed expectations. Most cases are table rows: Qt Test runs a slot ending in _data
 * first, then calls the slot of the same name without that suffix once per row, and QFETCH reads
 * the columns by name and type. The code under test works on std::string, so the helpers at the
 * top convert to and from QString, which compares and prints readably. The test class has no
 * fields; each test builds its own input, so the tests do not depend on each other's order.
 */
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <cmath>
#include <string>
#include <vector>

#include "dev_embedding.h"
#include "dev_summarizer.h"
#include "dev_text_tokens.h"
#include "test_support.h"

using kivo::devserver::TranscriptSegment;

namespace {

// Reads the bytes as UTF-8. A stray byte that leaked into a result would turn into a replacement
// character and make the comparison fail instead of passing unnoticed.
QString q(const std::string& s) {
  return QString::fromStdString(s);
}
std::string s(const QString& q) {
  return q.toStdString();
}

// Flattens a word list into one string, so a table row can hold the expected list as plain text.
// An empty list gives an empty string, which the "no words" row relies on.
QString joined(const std::vector<std::string>& parts) {
  QStringList list;
  for (const std::string& p : parts) list << q(p);
  return list.join('|');
}

TranscriptSegment seg(const char* speaker, std::int64_t startMs, std::int64_t endMs,
                      std::string text) {
  return TranscriptSegment{speaker, startMs, endMs, std::move(text), std::nullopt};
}

// "w0 w1 ... w(n-1)" with a distinct word each, prefixed so different calls do not share words.
std::string numberedWords(int count, const std::string& prefix = "w") {
  // Words are joined by single spaces with none at the ends: a count of 3 gives "w0 w1 w2", and a
  // count of 0 gives an empty string.
  std::string text;
  for (int k = 0; k < count; ++k) {
    if (k > 0) text += ' ';
    text += prefix + std::to_string(k);
  }
  return text;
}

// True when the excerpt, its "…" removed, is a run of whole words of the text (whitespace
// collapsed): no word was cut in half at either end.
bool isWordAlignedExcerpt(const QString& excerpt, const QString& text) {
  // The ellipsis is one UTF-16 unit in a QString, so removing one character at each end is enough.
  QString core = excerpt;
  if (core.startsWith(QStringLiteral("…"))) core.remove(0, 1);
  if (core.endsWith(QStringLiteral("…"))) core.chop(1);
  // The spaces added around both strings turn a substring search into a whole-word search. For the
  // text "we call legal", the core "call" is found as " call ", while "all" is not, because no
  // space stands before it.
  const QString padded = ' ' + text.simplified() + ' ';
  return !core.isEmpty() && padded.contains(' ' + core + ' ');
}

QJsonObject parsedRoot(const std::string& json) {
  QJsonParseError error;
  const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(json), &error);
  // Broken JSON, or JSON whose top level is not an object, gives an empty object. The callers'
  // checks on the label or the children then fail, so they need no separate parse check.
  if (error.error != QJsonParseError::NoError || !doc.isObject()) return {};
  return doc.object().value("root").toObject();
}

double norm(const std::vector<float>& v) {
  double sum = 0.0;
  // Sums in double so that adding up many small squares does not lose precision before the result
  // is compared with a tight tolerance.
  for (float x : v) sum += static_cast<double>(x) * x;
  return std::sqrt(sum);
}

// A meeting where three sentences carry the content and the rest is filler.
std::vector<TranscriptSegment> meetingFixture() {
  // The segments touch end to end from 0 to 30000 ms. Saya holds 2000 + 1000 + 8000 + 7000 = 18000
  // ms and Peserta 12000 ms, and the speaker shares expected below depend on these times. The lone
  // "budget" is a fourth sentence with content, which separates the plain summary from the deep
  // one.
  return {
      seg("Saya", 0, 2000, "yeah okay so"),
      seg("Peserta", 2000, 9000, "the quarterly budget report needs the marketing numbers"),
      seg("Saya", 9000, 10000, "budget"),
      seg("Peserta", 10000, 12000, "uh yes i think that is right"),
      seg("Saya", 12000, 20000, "marketing launch moves to march because the budget report slips"),
      seg("Peserta", 20000, 21000, "okay"),
      seg("Saya", 21000, 28000, "finance reviews the quarterly budget report on thursday"),
      seg("Peserta", 28000, 30000, "so yeah that is it"),
  };
}

}  // namespace

// Qt finds the private slots by name through the meta-object, so a data slot whose name does not
// match its test exactly would leave that test without rows.
class DevserverTextTest final : public QObject {
  Q_OBJECT

private slots:
  void tokenize_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("tokens");
    // Apostrophes and points separate words even between letters or digits, so "It's" becomes "it"
    // and "s", and 3.5 becomes "3" and "5".
    QTest::newRow("punctuation") << "Hello, world! It's 3.5 o'clock."
                                 << "hello|world|it|s|3|5|o|clock";
    QTest::newRow("mixed case") << "KiVo MeetING notes"
                                << "kivo|meeting|notes";
    QTest::newRow("indonesian") << "Rapat besok, tolong siapkan laporan-nya."
                                << "rapat|besok|tolong|siapkan|laporan|nya";
    // A digit followed directly by a letter stays in one word, so "42b" is kept whole while 10:30
    // splits at the colon.
    QTest::newRow("digits") << "room 42b at 10:30"
                            << "room|42b|at|10|30";
    // Lowercasing has to reach beyond ASCII, as in "ÉCOLE" to "école", while the multi-byte dash,
    // curly quotes and ellipsis must act as separators and not as letters.
    QTest::newRow("utf8 letters and marks") << "Café naïve ÉCOLE — “quoted” résumé…"
                                            << "café|naïve|école|quoted|résumé";
    QTest::newRow("no words") << "... !! -- “”"
                              << "";
  }
  void tokenize() {
    QFETCH(QString, text);
    QFETCH(QString, tokens);
    QCOMPARE(joined(kivo::devserver::tokenize(s(text))), tokens);
  }

  void tokenizeEdges() {
    // Offsets point at the word in the original text, so excerpts can quote around it.
    const std::string text = "  “Budget” über-plan";
    const auto tokens = kivo::devserver::tokenizeWithOffsets(text);
    QCOMPARE(tokens.size(), std::size_t{3});
    // Offset and length count bytes, not characters. Two spaces and a three-byte quote put
    // "Budget" at byte 5, and "über" starts at byte 15 and spans 5 bytes because of its "ü".
    QCOMPARE(q(text.substr(tokens[0].offset, tokens[0].length)), QString("Budget"));
    QCOMPARE(q(text.substr(tokens[1].offset, tokens[1].length)), QString("über"));
    QCOMPARE(q(tokens[2].word), QString("plan"));
    // A byte that is not UTF-8 separates words instead of joining or breaking them.
    QCOMPARE(joined(kivo::devserver::tokenize("abc\xff"
                                              "def \xc3")),
             QString("abc|def"));
    QCOMPARE(joined(kivo::devserver::contentWords("The budget dan laporan yang akan, I'll a 7")),
             QString("budget|laporan"));
  }

  void sentenceSplit_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("sentences");
    // Holds one character per expected sentence, with "-" standing for a sentence that ends
    // without a mark.
    QTest::addColumn<QString>("terminators");
    QTest::newRow("punctuated") << "We start now. Is the budget ready?  Yes!"
                                << "We start now|Is the budget ready|Yes"
                                << ".?!";
    // A point with a letter or digit straight after it, as in 3.5 or kivo.id, does not end a
    // sentence.
    QTest::newRow("points inside words") << "version 3.5 ships on kivo.id today"
                                         << "version 3.5 ships on kivo.id today"
                                         << "-";
    // A run of marks ends one sentence and is reported by its first mark, so "?!" counts as "?".
    QTest::newRow("runs count once") << "wait... what?! ok"
                                     << "wait|what|ok"
                                     << ".?-";
    QTest::newRow("unpunctuated speech") << "so we go with the blue one then"
                                         << "so we go with the blue one then"
                                         << "-";
    // A line break counts as ordinary whitespace here and does not end the sentence.
    QTest::newRow("whitespace collapsed") << "\tone\n two  "
                                          << "one two"
                                          << "-";
    QTest::newRow("no words") << " ... ?! "
                              << ""
                              << "";
  }
  void sentenceSplit() {
    QFETCH(QString, text);
    QFETCH(QString, sentences);
    QFETCH(QString, terminators);
    QStringList texts;
    QString ends;
    for (const auto& sentence : kivo::devserver::splitSentences(s(text))) {
      texts << q(sentence.text);
      // A zero terminator is mapped to "-" so that it stays visible and keeps the string the same
      // length as the sentence list.
      ends += sentence.terminator == 0 ? QChar('-') : QChar(sentence.terminator);
    }
    QCOMPARE(texts.join('|'), sentences);
    QCOMPARE(ends, terminators);
  }

  void longSegmentSplit_data() {
    QTest::addColumn<int>("words");
    QTest::addColumn<QList<int>>("pieces");
    QTest::newRow("at the limit") << 40 << QList<int>{40};
    QTest::newRow("just over") << 41 << QList<int>{21, 20};
    // The sizes match halving until no piece is longer than 40 words: 100 goes to 50 and 50, then
    // to four pieces of 25. Cutting into the fewest pieces would give three. With 41 words, the
    // odd word goes to the first half.
    QTest::newRow("hundred") << 100 << QList<int>{25, 25, 25, 25};
    QTest::newRow("uneven") << 62 << QList<int>{31, 31};
  }
  void longSegmentSplit() {
    QFETCH(int, words);
    QFETCH(QList<int>, pieces);
    const std::string text = numberedWords(words) + ".";
    const auto sentences = kivo::devserver::splitSentences(text);
    QList<int> sizes;
    QStringList rejoined;
    for (const auto& sentence : sentences) {
      sizes << static_cast<int>(kivo::devserver::tokenize(sentence.text).size());
      rejoined << q(sentence.text);
    }
    QCOMPARE(sizes, pieces);
    // Nothing lost or reordered, and only the last piece keeps the closing point.
    QCOMPARE(rejoined.join(' '), q(numberedWords(words)));
    // Calling back() is valid here because the sizes were compared first: every row expects at
    // least one piece, and a failed QCOMPARE leaves the function.
    QCOMPARE(sentences.back().terminator, '.');
    // A piece cut off for length did not end on a mark, so its terminator is zero, just as for
    // unpunctuated speech.
    if (sentences.size() > 1) QCOMPARE(sentences.front().terminator, '\0');
  }

  void sentencesKeepTheirSegment() {
    // The first segment gives two sentences and the second, having no words, gives none. "three"
    // must therefore report index 2, its segment's place in the input and not a count of segments
    // that produced sentences.
    const auto sentences = kivo::devserver::splitSentences(std::vector<TranscriptSegment>{
        seg("Saya", 0, 1, "one. two"), seg("Peserta", 1, 2, "..."), seg("Saya", 2, 3, "three")});
    QCOMPARE(sentences.size(), std::size_t{3});
    QCOMPARE(sentences[1].segmentIndex, std::size_t{0});
    QCOMPARE(sentences[2].segmentIndex, std::size_t{2});
  }

  void summaryPicksContentSentencesInOrder() {
    // Empty braces for the options mean no deep analysis and an empty title.
    const auto result = kivo::devserver::summarize(meetingFixture(), {});
    // Each line is the speaker, a colon and the sentence with a capital first letter. These
    // sentences have no closing mark, so a point is added.
    QCOMPARE(q(result.summaryText),
             QString("Peserta: The quarterly budget report needs the marketing numbers.\n"
                     "Saya: Marketing launch moves to march because the budget report slips.\n"
                     "Saya: Finance reviews the quarterly budget report on thursday."));
    QCOMPARE(q(result.modelUsed), QString("kivo-dev-extractive"));
    // The same input always gives the same output.
    QCOMPARE(kivo::devserver::summarize(meetingFixture(), {}).summaryText, result.summaryText);

    // Deep analysis has room for six but filler never fills a slot.
    const auto deep = kivo::devserver::summarize(meetingFixture(), {true, {}});
    // Deep output goes on after a blank line with topics and speaker shares, so only the part
    // before the first blank line is compared here.
    QCOMPARE(q(deep.summaryText).split("\n\n").front(),
             QString("Peserta: The quarterly budget report needs the marketing numbers.\n"
                     "Saya: Budget.\n"
                     "Saya: Marketing launch moves to march because the budget report slips.\n"
                     "Saya: Finance reviews the quarterly budget report on thursday."));
    // Saya spoke for 18000 of 30000 ms, which is 60%.
    QVERIFY(q(deep.summaryText).endsWith("\nPembicara: Saya 60%, Peserta 40%"));
    // A transcript of filler alone still shows what was said.
    const auto filler = kivo::devserver::summarize(
        {seg("Saya", 0, 1000, "yeah okay"), seg("Peserta", 1000, 2000, "uh yes i think so!")}, {});
    // The closing "!" is kept where a point would otherwise be added, and a lone "i" inside the
    // sentence becomes "I".
    QCOMPARE(q(filler.summaryText), QString("Saya: Yeah okay.\nPeserta: Uh yes I think so!"));
  }

  void summaryRespectsCount_data() {
    QTest::addColumn<int>("sentences");
    QTest::addColumn<bool>("deep");
    QTest::addColumn<int>("lines");
    // A plain summary has at most three lines and a deep one six. With fewer sentences than that,
    // each one gets its line.
    QTest::newRow("plain, many") << 10 << false << 3;
    QTest::newRow("deep, many") << 10 << true << 6;
    QTest::newRow("plain, fewer than N") << 2 << false << 2;
    QTest::newRow("deep, fewer than N") << 4 << true << 4;
  }
  void summaryRespectsCount() {
    QFETCH(int, sentences);
    QFETCH(bool, deep);
    QFETCH(int, lines);
    std::vector<TranscriptSegment> segments;
    for (int k = 0; k < sentences; ++k) {
      // For k = 3 the text is "topic t3x0 t3x1 t3x2 t3x3 ends". Sentences share only the first and
      // last word, so none is a repeat of another, and the number between "t" and "x" tells which
      // segment a summary line came from.
      segments.push_back(seg("Saya", k * 1000, k * 1000 + 900,
                             "topic " + numberedWords(4, "t" + std::to_string(k) + "x") + " ends"));
    }
    const auto result = kivo::devserver::summarize(segments, {deep, {}});
    const QString firstParagraph = q(result.summaryText).split("\n\n").front();
    const QStringList summaryLines = firstParagraph.split('\n');
    QCOMPARE(summaryLines.size(), lines);
    // Transcript order: the numbered words rise from line to line.
    int previous = -1;
    for (const QString& line : summaryLines) {
      QVERIFY(line.startsWith("Saya: Topic t"));
      QVERIFY(line.endsWith(" ends."));
      const int index = QRegularExpression("t(\\d+)x").match(line).captured(1).toInt();
      // The previous index starts at -1 so that sentence 0 is accepted as the first line. The
      // strict comparison also rejects a sentence that was picked twice.
      QVERIFY2(index > previous, qPrintable(line));
      previous = index;
    }
  }

  void deepAnalysisAddsTopicsAndShares_data() {
    QTest::addColumn<int>("sayaMs");
    QTest::addColumn<int>("pesertaMs");
    QTest::addColumn<int>("sayaPercent");
    QTest::newRow("three to one") << 3000 << 1000 << 75;
    // 1000 of 3000 ms is 33.3%, shown as 33, which leaves 67 for the other side. The next row
    // mirrors it: 66.7% is shown as 67.
    QTest::newRow("thirds round") << 1000 << 2000 << 33;
    QTest::newRow("two thirds round") << 2000 << 1000 << 67;
    // Saya's segment has words but lasts 0 ms, so the speaker must still be listed, with 0%.
    QTest::newRow("only the other side") << 0 << 5000 << 0;
  }
  void deepAnalysisAddsTopicsAndShares() {
    QFETCH(int, sayaMs);
    QFETCH(int, pesertaMs);
    QFETCH(int, sayaPercent);
    std::vector<TranscriptSegment> segments = {
        seg("Saya", 0, sayaMs, "budget budget forecast for the budget"),
        seg("Peserta", sayaMs, sayaMs + pesertaMs, "the budget needs approval from finance")};
    const auto result = kivo::devserver::summarize(segments, {true, "Rapat"});
    QCOMPARE(q(result.modelUsed), QString("kivo-dev-extractive-deep"));
    const QStringList paragraphs = q(result.summaryText).split("\n\n");
    QCOMPARE(paragraphs.size(), 2);
    const QStringList extra = paragraphs[1].split('\n');
    QCOMPARE(extra.size(), 2);
    // "budget" comes first because it occurs four times over both segments, while words such as
    // "forecast" and "finance" occur once.
    QVERIFY2(extra[0].startsWith("Topik utama: budget, "), qPrintable(extra[0]));
    // Four separators at most means no more than five topics.
    QVERIFY(extra[0].count(", ") <= 4);
    const auto match =
        QRegularExpression("^Pembicara: Saya (\\d+)%, Peserta (\\d+)%$").match(extra[1]);
    QVERIFY2(match.hasMatch(), qPrintable(extra[1]));
    QCOMPARE(match.captured(1).toInt(), sayaPercent);
    // The two shares must add up to exactly 100 after rounding as well.
    QCOMPARE(match.captured(1).toInt() + match.captured(2).toInt(), 100);
    // Without deep analysis neither paragraph appears.
    QVERIFY(!q(kivo::devserver::summarize(segments, {}).summaryText).contains("Pembicara"));
  }

  void emptyTranscript_data() {
    QTest::addColumn<QStringList>("texts");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("rootLabel");
    // A title that is empty falls back to "Catatan" as the root label, while the next row shows a
    // given title losing its outer spaces.
    QTest::newRow("no segments") << QStringList{} << ""
                                 << "Catatan";
    QTest::newRow("no words") << QStringList{"", "  ", "... ?"} << " Sprint review "
                              << "Sprint review";
  }
  void emptyTranscript() {
    QFETCH(QStringList, texts);
    QFETCH(QString, title);
    QFETCH(QString, rootLabel);
    std::vector<TranscriptSegment> segments;
    for (const QString& text : texts) segments.push_back(seg("Saya", 0, 1000, s(text)));
    // Both modes must return the same fixed sentence, so deep analysis adds no topic or share
    // lines when nothing was said.
    for (const bool deep : {false, true}) {
      const auto result = kivo::devserver::summarize(segments, {deep, s(title)});
      QCOMPARE(q(result.summaryText), QString("Tidak ada ucapan yang dikenali dalam rekaman ini."));
      QVERIFY(result.actionItems.empty());
      const QJsonObject root = parsedRoot(result.mindmapJson);
      QCOMPARE(root.value("label").toString(), rootLabel);
      // Checked separately because toArray() also returns an empty array for a missing key, and
      // the key has to be there.
      QVERIFY(root.value("children").isArray());
      QVERIFY(root.value("children").toArray().isEmpty());
    }
  }

  void actionItems_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("items");
    // Items get a capital first letter and lose their closing mark, as the rows with punctuation
    // below show.
    QTest::newRow("i'll") << "i'll send the report tomorrow"
                          << QStringList{"I'll send the report tomorrow"};
    QTest::newRow("need to") << "we need to book the room"
                             << QStringList{"We need to book the room"};
    QTest::newRow("let's") << "let's meet again next week"
                           << QStringList{"Let's meet again next week"};
    QTest::newRow("follow up") << "ok. follow up with legal."
                               << QStringList{"Follow up with legal"};
    QTest::newRow("akan") << "saya akan kirim laporan besok"
                          << QStringList{"Saya akan kirim laporan besok"};
    QTest::newRow("tolong") << "tolong cek anggaran" << QStringList{"Tolong cek anggaran"};
    QTest::newRow("tindak lanjut")
        << "ada tindak lanjut dari klien" << QStringList{"Ada tindak lanjut dari klien"};
    QTest::newRow("only the committing sentence")
        << "nice weather. the team must fix the login bug. thanks"
        << QStringList{"The team must fix the login bug"};
    QTest::newRow("willow is not will") << "the willow tree is nice" << QStringList{};
    // Each of these words begins with a trigger or contains one, such as "must" in "mustard" and
    // "akan" in "akankah", but none of them is the trigger itself.
    QTest::newRow("whole words only")
        << "mustard and shoulder pain, harusnya akankah" << QStringList{};
    // Repeats are matched without regard to case or closing mark, and the first occurrence is the
    // one that remains.
    QTest::newRow("repeat in other case and punctuation")
        << "we will ship it. We WILL ship it! we will ship it?" << QStringList{"We will ship it"};
  }
  void actionItems() {
    QFETCH(QString, text);
    QFETCH(QStringList, items);
    const auto result = kivo::devserver::summarize({seg("Peserta", 0, 1000, s(text))}, {});
    QStringList found;
    for (const std::string& item : result.actionItems) found << q(item);
    QCOMPARE(found, items);
  }

  void actionItemCutAndLimits() {
    const std::string longSentence =
        "we will prepare the complete quarterly financial statements together with the "
        "supporting schedules for the auditors and the regional managers before the end of "
        "the month";
    // The sentence has 26 words, below the 40 at which long sentences are split, so it arrives as
    // a single item and only the length limit shortens it.
    const auto cut = kivo::devserver::summarize({seg("Saya", 0, 1000, longSentence)}, {});
    QCOMPARE(cut.actionItems.size(), std::size_t{1});
    const QString item = q(cut.actionItems[0]);
    QVERIFY(item.size() <= 120);
    // The lower bound catches a cut made much earlier than the limit requires. Both bounds count
    // the ellipsis.
    QVERIFY(item.size() >= 100);
    QVERIFY(item.endsWith(QStringLiteral("…")));
    // The item starts with a capital letter, so the source is rebuilt with "We" in place of its
    // first two characters before the two are compared.
    QVERIFY2(isWordAlignedExcerpt(item, "We" + q(longSentence).mid(2)), qPrintable(item));

    std::vector<TranscriptSegment> many;
    for (int k = 0; k < 25; ++k) {
      many.push_back(seg("Saya", k, k + 1, "we will handle item" + std::to_string(k)));
    }
    const auto plain = kivo::devserver::summarize(many, {});
    // All 25 sentences differ, so nothing is merged. The first ten in transcript order are kept,
    // and deep analysis keeps twenty.
    QCOMPARE(plain.actionItems.size(), std::size_t{10});
    QCOMPARE(q(plain.actionItems.front()), QString("We will handle item0"));
    QCOMPARE(q(plain.actionItems.back()), QString("We will handle item9"));
    QCOMPARE(kivo::devserver::summarize(many, {true, {}}).actionItems.size(), std::size_t{20});
  }

  void mindmapShape_data() {
    QTest::addColumn<QString>("title");
    QTest::addColumn<bool>("deep");
    QTest::addColumn<int>("terms");
    QTest::newRow("plain") << "Weekly sync" << false << 5;
    QTest::newRow("deep") << "Weekly sync" << true << 8;
    // Quotes, a backslash, a tab and a control character must all be escaped for the JSON to
    // parse. The final line break is outer whitespace and is trimmed from the label.
    QTest::newRow("hostile title") << "Say \"hi\" \\ to\ttab\x01\n" << false << 5;
  }
  void mindmapShape() {
    QFETCH(QString, title);
    QFETCH(bool, deep);
    QFETCH(int, terms);
    auto segments = meetingFixture();
    // Puts the same kinds of characters into the transcript, since the snippets in the map are
    // quoted from it and need escaping just like the title.
    segments.push_back(seg("Peserta", 30000, 31000,
                           "he said \"ship it\" \\ then left\x02 the roadmap\tslides behind"));
    segments.push_back(seg("Saya", 31000, 32000, "roadmap slides need review from design"));
    const auto result = kivo::devserver::summarize(segments, {deep, s(title)});
    const QJsonObject root = parsedRoot(result.mindmapJson);
    QCOMPARE(root.value("label").toString(), title.trimmed());
    const QJsonArray children = root.value("children").toArray();
    QCOMPARE(children.size(), terms);
    // "budget" occurs four times in the fixture, ahead of "report" with three.
    QCOMPARE(children[0].toObject().value("label").toString(), QString("budget"));
    for (const auto& child : children) {
      const QString term = child.toObject().value("label").toString();
      QVERIFY(!term.isEmpty());
      const QJsonArray snippets = child.toObject().value("children").toArray();
      QVERIFY(!snippets.isEmpty() && snippets.size() <= 2);
      for (const auto& snippet : snippets) {
        const QString label = snippet.toObject().value("label").toString();
        QVERIFY2(label.size() <= 60, qPrintable(label));
        // The comparison ignores case because terms are in lower case while snippets may keep or
        // add capitals.
        QVERIFY2(label.contains(term, Qt::CaseInsensitive), qPrintable(term + " / " + label));
      }
    }
    // Bytes that are not UTF-8 in the title still give JSON.
    const auto broken = kivo::devserver::summarize(segments, {false, "bad\xff title"});
    QVERIFY(!parsedRoot(broken.mindmapJson).value("label").toString().isEmpty());
  }

  void embeddingShape_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<double>("expectedNorm");
    QTest::newRow("words") << "quarterly budget review with finance" << 1.0;
    QTest::newRow("repeated word") << "budget budget budget" << 1.0;
    QTest::newRow("indonesian") << "laporan anggaran rapat besok" << 1.0;
    // With no content words left there is nothing to scale to length one, so the vector stays all
    // zeros.
    QTest::newRow("stop words only") << "the and of yang dan itu i'll" << 0.0;
    QTest::newRow("empty") << "" << 0.0;
  }
  void embeddingShape() {
    QFETCH(QString, text);
    QFETCH(double, expectedNorm);
    const auto v = kivo::devserver::embedText(s(text));
    QCOMPARE(v.size(), std::size_t{kivo::devserver::kEmbeddingDimensions});
    QVERIFY(std::abs(norm(v) - expectedNorm) < 1e-5);
    if (expectedNorm == 0.0) {
      // Dividing by a zero length would give NaN, so the cosine has to treat a zero vector as a
      // case of its own and return 0, even against itself.
      QCOMPARE(kivo::devserver::cosine(v, kivo::devserver::embedText("budget")), 0.0);
      QCOMPARE(kivo::devserver::cosine(v, v), 0.0);
    }
  }

  void embeddingSimilarity() {
    using kivo::devserver::cosine;
    using kivo::devserver::embedText;
    const auto budget = embedText("Quarterly budget review with finance");
    QVERIFY(std::abs(cosine(budget, embedText("quarterly BUDGET review, with finance!")) - 1.0) <
            1e-6);
    // The bound applies to the size of the score, so a small value of either sign is accepted for
    // texts with no word in common.
    QVERIFY(std::abs(cosine(budget, embedText("puppy playground sunshine garden"))) < 0.3);
    // Word order does not matter, word choice does.
    QVERIFY(std::abs(cosine(budget, embedText("finance review budget quarterly")) - 1.0) < 1e-6);

    const std::vector<std::string> chunks = {"the dog walked in the park near the river",
                                             "budget forecast for the marketing campaign"};
    const auto query = embedText("marketing budget");
    QVERIFY(cosine(query, embedText(chunks[1])) > 0.5);
    // The query shares both of its words with the second chunk and none with the first. The margin
    // of 0.3 asks for a clear lead, not just a correct order.
    QVERIFY(cosine(query, embedText(chunks[1])) > cosine(query, embedText(chunks[0])) + 0.3);
    // Vectors of different lengths score 0 and are not compared over their common part.
    QCOMPARE(cosine(budget, std::vector<float>(10, 1.0F)), 0.0);
  }

  void packRoundTrip() {
    auto v = kivo::devserver::embedText("roadmap slides need review from design");
    v[0] = 1.0F;  // a known bit pattern: 0x3F800000
    const std::string blob = kivo::devserver::packVector(v);
    QCOMPARE(blob.size(), std::size_t{1024});
    // The bytes are expected lowest first, whatever the machine's own order. The explicit length
    // is needed because the first byte is zero and would otherwise end the literal at once.
    QCOMPARE(QByteArray::fromStdString(blob.substr(0, 4)), QByteArray("\x00\x00\x80\x3f", 4));
    const auto back = kivo::devserver::unpackVector(blob);
    QVERIFY(back.has_value());
    // Compared exactly, without a tolerance, because packing copies bit patterns and must not
    // round.
    QVERIFY(*back == v);
    // Only the exact size is accepted. Whole numbers of floats that are too few or too many (4,
    // 1020, 2048) are refused just like sizes that cut a float in two (1023, 1025).
    for (const std::size_t size : {0, 4, 1020, 1023, 1025, 2048}) {
      QVERIFY(!kivo::devserver::unpackVector(std::string(size, '\x01')).has_value());
    }
  }

  void chunking() {
    std::vector<TranscriptSegment> segments;
    for (int k = 0; k < 5; ++k) {
      // The spaces around each text must not reach the chunks, whose expected text joins segments
      // with exactly one space.
      segments.push_back(seg(k % 2 ? "Peserta" : "Saya", k * 10000, k * 10000 + 9000,
                             " " + numberedWords(20, "s" + std::to_string(k) + "w") + " "));
    }
    // A blank segment in the middle must not form a chunk of its own.
    segments.insert(segments.begin() + 4, seg("Saya", 40000, 40500, "   "));
    segments.push_back(seg("Saya", 50000, 80000, numberedWords(70, "long")));
    segments.push_back(seg("Peserta", 80000, 81000, "short closing remark"));
    const auto chunks = kivo::devserver::chunkTranscript(segments);
    // Whole segments are gathered until the next would make the chunk too long. Three of 20 words
    // fit, but a fourth would make 80, so the other two form the second chunk. The 70-word segment
    // stays uncut and alone, and even three more words go into a new chunk.
    QCOMPARE(chunks.size(), std::size_t{4});
    QCOMPARE(chunks[0].startMs, std::int64_t{0});
    QCOMPARE(chunks[0].endMs, std::int64_t{29000});
    QCOMPARE(q(chunks[0].text), q(numberedWords(20, "s0w") + " " + numberedWords(20, "s1w") + " " +
                                  numberedWords(20, "s2w")));
    QCOMPARE(chunks[1].startMs, std::int64_t{30000});
    QCOMPARE(chunks[1].endMs, std::int64_t{49000});
    QCOMPARE(q(chunks[2].text), q(numberedWords(70, "long")));
    QCOMPARE(chunks[2].startMs, std::int64_t{50000});
    QCOMPARE(chunks[2].endMs, std::int64_t{80000});
    QCOMPARE(q(chunks[3].text), QString("short closing remark"));
    QVERIFY(kivo::devserver::chunkTranscript({}).empty());
  }

  void snippet_data() {
    // These 30 words take 169 characters, so one filler alone is already longer than the 120 a
    // snippet may have.
    const QString filler = q(numberedWords(30, "pad"));
    QTest::addColumn<QString>("chunk");
    QTest::addColumn<QString>("query");
    QTest::addColumn<QString>("mustContain");
    QTest::addColumn<bool>("cutBefore");
    QTest::newRow("match in the middle") << filler + " the BUDGET slips again " + filler << "budget"
                                         << "BUDGET slips" << true;
    // "recalling" and "callback" contain the query and come earlier, so a plain substring search
    // would quote the wrong place.
    QTest::newRow("whole words") << "recalling the callback " + filler + " we Call legal " + filler
                                 << "call"
                                 << "Call legal" << true;
    QTest::newRow("no match gives the start") << filler + " " + filler << "giraffe"
                                              << "pad0 pad1" << false;
    // The word is present in the chunk, but as a stop word it is not searched for, and the result
    // is the same as for no match.
    QTest::newRow("stop words do not match") << filler + " the end " + filler << "the"
                                             << "pad0" << false;
    QTest::newRow("short chunk whole") << "we will call legal"
                                       << "legal"
                                       << "we will call legal" << false;
  }
  void snippet() {
    QFETCH(QString, chunk);
    QFETCH(QString, query);
    QFETCH(QString, mustContain);
    QFETCH(bool, cutBefore);
    const QString snippet = q(kivo::devserver::matchSnippet(s(chunk), s(query)));
    QVERIFY2(snippet.size() <= 120, qPrintable(snippet));
    QVERIFY2(snippet.contains(mustContain), qPrintable(snippet));
    QCOMPARE(snippet.startsWith(QStringLiteral("…")), cutBefore);
    // This holds for every row because each match in a long chunk is followed by a full filler, so
    // the end of the chunk is cut off.
    QCOMPARE(snippet.endsWith(QStringLiteral("…")), chunk.size() > 120);
    QVERIFY2(isWordAlignedExcerpt(snippet, chunk), qPrintable(snippet));
    // Without a leading ellipsis the snippet must be the very start of the chunk. The closing
    // ellipsis, if there is one, is chopped off before the comparison.
    if (!cutBefore)
      QVERIFY(chunk.startsWith(snippet.chopped(snippet.endsWith(QStringLiteral("…")) ? 1 : 0)));
  }
};

// The moc output is included after this because a Q_OBJECT class defined in a source file has no
// header from which its meta-object code could be compiled separately.
KIVO_TEST_MAIN_CORE(DevserverTextTest)
#include "devserver_text_test.moc"
