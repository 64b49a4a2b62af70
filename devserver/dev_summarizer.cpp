#include "dev_summarizer.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "dev_text_tokens.h"

namespace kivo::devserver {

namespace {

// Sentences shorter than this many words are scored as if they had this many, so "budget."
// alone cannot outrank a sentence that says something about the budget.
constexpr double kScoreLengthFloor = 8.0;

struct Sentence {
  TextSentence source;
  std::vector<TextToken> tokens;     // every word, offsets into source.text
  std::vector<std::string> content;  // the words that are not stop words
  double score = 0.0;
};

struct Analysis {
  std::vector<Sentence> sentences;
  std::vector<std::string> keyTerms;  // most characteristic first
};

bool allDigits(const std::string& word) {
  return std::all_of(word.begin(), word.end(), [](char c) { return c >= '0' && c <= '9'; });
}

Analysis analyse(const std::vector<TranscriptSegment>& segments) {
  Analysis a;
  for (TextSentence& s : splitSentences(segments)) {
    Sentence sentence;
    sentence.tokens = tokenizeWithOffsets(s.text);
    for (const TextToken& t : sentence.tokens) {
      if (!isStopWord(t.word)) sentence.content.push_back(t.word);
    }
    sentence.source = std::move(s);
    a.sentences.push_back(std::move(sentence));
  }

  // Each sentence is a document: a word that recurs across the meeting weighs more, a word
  // said in every sentence weighs less.
  std::unordered_map<std::string, double> termFrequency;
  std::unordered_map<std::string, double> documentFrequency;
  std::unordered_map<std::string, std::size_t> firstSeen;
  for (const Sentence& s : a.sentences) {
    std::unordered_set<std::string_view> seen;
    for (const std::string& w : s.content) {
      termFrequency[w] += 1.0;
      firstSeen.try_emplace(w, firstSeen.size());
      if (seen.insert(w).second) documentFrequency[w] += 1.0;
    }
  }
  const auto documents = static_cast<double>(a.sentences.size());
  std::unordered_map<std::string, double> weight;
  for (const auto& [term, tf] : termFrequency) {
    weight[term] = tf * std::log(1.0 + documents / documentFrequency[term]);
  }
  for (Sentence& s : a.sentences) {
    double sum = 0.0;
    for (const std::string& w : s.content) sum += weight[w];
    s.score = sum / std::max(kScoreLengthFloor, static_cast<double>(s.tokens.size()));
  }

  for (const auto& [term, w] : weight) {
    if (!allDigits(term)) a.keyTerms.push_back(term);
  }
  std::sort(a.keyTerms.begin(), a.keyTerms.end(), [&](const std::string& x, const std::string& y) {
    if (weight.at(x) != weight.at(y)) return weight.at(x) > weight.at(y);
    return firstSeen.at(x) < firstSeen.at(y);
  });
  return a;
}

std::string sentenceLine(const Sentence& s, const std::vector<TranscriptSegment>& segments) {
  const std::string& speaker = segments[s.source.segmentIndex].speaker;
  std::string line = speaker.empty() ? std::string() : speaker + ": ";
  line += capitalizeSentence(s.source.text);
  line += s.source.terminator == '?' || s.source.terminator == '!' ? s.source.terminator : '.';
  return line;
}

std::vector<std::size_t> topSentences(const Analysis& a, std::size_t count) {
  // Filler ("yeah okay so") has no content word and scores 0: it never fills a slot, unless
  // the whole transcript is filler and there is nothing else to show.
  std::vector<std::size_t> order;
  for (std::size_t k = 0; k < a.sentences.size(); ++k) {
    if (a.sentences[k].score > 0.0) order.push_back(k);
  }
  if (order.empty()) {
    order.resize(a.sentences.size());
    std::iota(order.begin(), order.end(), 0);
  }
  // Stable: on equal scores the earlier sentence wins, so the result never depends on the sort.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) {
    return a.sentences[x].score > a.sentences[y].score;
  });
  order.resize(std::min(count, order.size()));
  std::sort(order.begin(), order.end());
  return order;
}

// "Saya N%, Peserta M%" by speaking time; anyone not labelled as the user is the other side
// of the call. Segments without durations fall back to word counts.
std::string speakerShares(const std::vector<TranscriptSegment>& segments) {
  double mine = 0.0;
  double total = 0.0;
  for (const TranscriptSegment& s : segments) {
    const auto duration = static_cast<double>(std::max<std::int64_t>(0, s.endMs - s.startMs));
    total += duration;
    if (s.speaker == kLeftSpeaker) mine += duration;
  }
  if (total <= 0.0) {
    for (const TranscriptSegment& s : segments) {
      const auto words = static_cast<double>(tokenize(s.text).size());
      total += words;
      if (s.speaker == kLeftSpeaker) mine += words;
    }
  }
  const long long minePercent = total > 0.0 ? std::llround(100.0 * mine / total) : 0;
  return std::string("Pembicara: ") + kLeftSpeaker + " " + std::to_string(minePercent) + "%, " +
         kRightSpeaker + " " + std::to_string(total > 0.0 ? 100 - minePercent : 0) + "%";
}

std::string summaryText(const Analysis& a, const std::vector<TranscriptSegment>& segments,
                        bool deep) {
  std::string text;
  for (std::size_t index : topSentences(a, deep ? kDeepSummarySentences : kSummarySentences)) {
    if (!text.empty()) text += '\n';
    text += sentenceLine(a.sentences[index], segments);
  }
  if (!deep) return text;
  text += "\n\nTopik utama: ";
  const std::size_t terms = std::min<std::size_t>(5, a.keyTerms.size());
  if (terms == 0) text += "-";
  for (std::size_t k = 0; k < terms; ++k) {
    if (k > 0) text += ", ";
    text += a.keyTerms[k];
  }
  text += '\n';
  text += speakerShares(segments);
  return text;
}

// Commitment markers as word sequences, tokenized the way sentences are, so "i'll" is
// {"i", "ll"} and a marker only matches whole words ("willow" is not "will").
const std::vector<std::vector<std::string>>& commitmentMarkers() {
  static const std::vector<std::vector<std::string>> markers = [] {
    const char* phrases[] = {
        "will",        "i'll",          "we'll",     "you'll",   "going to",  "need to",
        "needs to",    "have to",       "must",      "should",   "let's",     "todo",
        "action item", "action items",  "follow up", "deadline", "by monday", "by friday",
        "by tomorrow", "by next week",  "akan",      "harus",    "perlu",     "tolong",
        "segera",      "tindak lanjut", "tenggat"};
    std::vector<std::vector<std::string>> out;
    for (const char* p : phrases) out.push_back(tokenize(p));
    return out;
  }();
  return markers;
}

bool hasCommitment(const std::vector<TextToken>& tokens) {
  for (const std::vector<std::string>& marker : commitmentMarkers()) {
    if (marker.size() > tokens.size()) continue;
    for (std::size_t i = 0; i + marker.size() <= tokens.size(); ++i) {
      bool match = true;
      for (std::size_t k = 0; k < marker.size() && match; ++k) {
        match = tokens[i + k].word == marker[k];
      }
      if (match) return true;
    }
  }
  return false;
}

std::vector<std::string> actionItems(const Analysis& a, bool deep) {
  const std::size_t limit = deep ? kDeepMaxActionItems : kMaxActionItems;
  std::vector<std::string> items;
  std::unordered_set<std::string> seen;
  for (const Sentence& s : a.sentences) {
    if (items.size() == limit) break;
    if (!hasCommitment(s.tokens)) continue;
    // The same request said twice, in another case or with other punctuation, is one item.
    std::string key;
    for (const TextToken& t : s.tokens) key += t.word + ' ';
    if (!seen.insert(key).second) continue;
    items.push_back(truncateAtWord(capitalizeSentence(s.source.text), kActionItemMaxChars));
  }
  return items;
}

std::string trimmed(const std::string& text) {
  const auto begin = text.find_first_not_of(" \t\r\n\f\v");
  if (begin == std::string::npos) return {};
  const auto end = text.find_last_not_of(" \t\r\n\f\v");
  return text.substr(begin, end - begin + 1);
}

std::string mindmapJson(const Analysis& a, const std::string& title, bool deep) {
  using Json = nlohmann::ordered_json;
  Json terms = Json::array();
  const std::size_t count = std::min(deep ? kDeepMindmapTerms : kMindmapTerms, a.keyTerms.size());
  for (std::size_t k = 0; k < count; ++k) {
    const std::string& term = a.keyTerms[k];
    Json snippets = Json::array();
    std::vector<std::string> used;
    for (const Sentence& s : a.sentences) {
      if (used.size() == kMindmapSnippetsPerTerm) break;
      const auto hit = std::find_if(s.tokens.begin(), s.tokens.end(),
                                    [&](const TextToken& t) { return t.word == term; });
      if (hit == s.tokens.end()) continue;
      std::string snippet = excerptAround(s.source.text, hit->offset, kMindmapSnippetMaxChars);
      if (std::find(used.begin(), used.end(), snippet) != used.end()) continue;
      snippets.push_back(Json{{"label", snippet}});
      used.push_back(std::move(snippet));
    }
    terms.push_back(Json{{"label", term}, {"children", std::move(snippets)}});
  }
  const std::string label = trimmed(title);
  Json root;
  root["root"] = Json{{"label", label.empty() ? std::string(kMindmapDefaultLabel) : label},
                      {"children", std::move(terms)}};
  // Titles come from users and may hold bytes that are not UTF-8: replace them rather than
  // fail the whole analysis.
  return root.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

SummaryResult summarize(const std::vector<TranscriptSegment>& segments,
                        const SummaryOptions& options) {
  SummaryResult result;
  result.modelUsed = options.deepAnalysis ? kExtractiveDeepModel : kExtractiveModel;
  const Analysis analysis = analyse(segments);
  if (analysis.sentences.empty()) {
    result.summaryText = kEmptySummaryText;
    result.mindmapJson = mindmapJson(analysis, options.title, options.deepAnalysis);
    return result;
  }
  result.summaryText = summaryText(analysis, segments, options.deepAnalysis);
  result.actionItems = actionItems(analysis, options.deepAnalysis);
  result.mindmapJson = mindmapJson(analysis, options.title, options.deepAnalysis);
  return result;
}

}  // namespace kivo::devserver
