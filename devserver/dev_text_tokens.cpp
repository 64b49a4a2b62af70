#include "dev_text_tokens.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string_view>
#include <unordered_set>

namespace kivo::devserver {

namespace {

bool isAsciiAlnum(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool isSpace(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Decodes one UTF-8 sequence at text[i]. Returns its byte length (0 when the bytes there are
// not a well-formed sequence) and stores the code point.
std::size_t decodeUtf8(std::string_view text, std::size_t i, char32_t& cp) {
  const auto b0 = static_cast<unsigned char>(text[i]);
  std::size_t len = 0;
  char32_t min = 0;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
    cp = b0 & 0x1F;
    min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    cp = b0 & 0x0F;
    min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    cp = b0 & 0x07;
    min = 0x10000;
  } else {
    return 0;
  }
  if (i + len > text.size()) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(text[i + k]);
    if ((b & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

// Non-ASCII characters are letters of some script unless they sit in the blocks of spaces,
// punctuation and symbols; curly quotes, dashes and "…" must split words like their ASCII kin.
bool isWordCodePoint(char32_t cp) {
  if (cp <= 0xBF) return false;  // C1 controls, no-break space, Latin-1 punctuation and signs
  if (cp == 0xD7 || cp == 0xF7) return false;      // × ÷
  if (cp >= 0x2000 && cp <= 0x2BFF) return false;  // punctuation, currency, symbols
  if (cp >= 0x3000 && cp <= 0x303F) return false;  // CJK punctuation
  if (cp >= 0xFE00 && cp <= 0xFE0F) return false;  // variation selectors
  if (cp >= 0xFE30 && cp <= 0xFE4F) return false;  // CJK compatibility forms
  if (cp == 0xFEFF) return false;                  // byte order mark
  if (cp >= 0xFF00 && cp <= 0xFF0F) return false;  // full-width punctuation
  if (cp >= 0xFF1A && cp <= 0xFF20) return false;
  if (cp >= 0xFF3B && cp <= 0xFF40) return false;
  if (cp >= 0xFF5B && cp <= 0xFF65) return false;
  if (cp >= 0x1F000 && cp <= 0x1FAFF) return false;  // emoji and pictographs
  return true;
}

// Byte at i starts or continues a word (ASCII letter/digit or any non-ASCII byte); used where
// only a rough "is this next to a word" test is needed.
bool isWordByte(std::string_view text, std::size_t i) {
  const auto c = static_cast<unsigned char>(text[i]);
  return isAsciiAlnum(c) || c >= 0x80;
}

const std::unordered_set<std::string_view>& stopWords() {
  static const std::unordered_set<std::string_view> words = {
      // English function words.
      "a", "about", "above", "after", "again", "against", "all", "also", "am", "an", "and", "any",
      "are", "as", "at", "be", "because", "been", "before", "being", "below", "between", "both",
      "but", "by", "can", "could", "did", "do", "does", "doing", "down", "during", "each", "few",
      "for", "from", "further", "had", "has", "have", "having", "he", "her", "here", "hers",
      "herself", "him", "himself", "his", "how", "i", "if", "in", "into", "is", "it", "its",
      "itself", "just", "may", "me", "might", "more", "most", "must", "my", "myself", "no", "nor",
      "not", "now", "of", "off", "on", "once", "only", "or", "other", "our", "ours", "ourselves",
      "out", "over", "own", "same", "shall", "she", "should", "so", "some", "such", "than", "that",
      "the", "their", "theirs", "them", "themselves", "then", "there", "these", "they", "this",
      "those", "through", "to", "too", "under", "until", "up", "us", "very", "was", "we", "were",
      "what", "when", "where", "which", "while", "who", "whom", "why", "will", "with", "would",
      "you", "your", "yours", "yourself", "yourselves",
      // What contractions leave once the apostrophe splits them.
      "ll", "re", "ve", "s", "t", "d", "m", "don", "didn", "doesn", "isn", "wasn", "won", "aren",
      "weren", "couldn", "shouldn", "wouldn", "haven", "hasn", "hadn",
      // Speech fillers and backchannel words.
      "um", "uh", "hmm", "mm", "oh", "ah", "eh", "yeah", "yes", "okay", "ok", "well", "like",
      "really", "actually", "gonna", "wanna", "got", "get", "let", "lets", "think", "know", "mean",
      "right", "going", "thing", "things", "maybe", "sure", "thanks", "thank",
      // Indonesian function words.
      "ada", "adalah", "agar", "aja", "akan", "aku", "anda", "antara", "apa", "atas", "atau",
      "bagaimana", "bagi", "bahwa", "banyak", "baru", "begitu", "belum", "beliau", "bisa", "bukan",
      "dalam", "dan", "dapat", "dari", "deh", "dengan", "di", "dia", "dong", "emang", "engkau",
      "enggak", "gak", "gimana", "gitu", "hal", "iya", "kayak", "memang", "nggak", "oke", "terus",
      "udah", "hanya", "harus", "hingga", "ia", "ialah", "ini", "itu", "jadi", "jika", "juga",
      "kah", "kalau", "kalian", "kami", "kamu", "kapan", "karena", "ke", "kemudian", "kenapa",
      "kita", "kok", "lagi", "lah", "lalu", "lebih", "maka", "mana", "masih", "mau", "mengapa",
      "mereka", "merupakan", "nah", "namun", "nya", "oleh", "pada", "para", "per", "perlu", "pula",
      "pun", "saja", "sama", "sana", "sangat", "saya", "sebagai", "sebelum", "sebuah", "secara",
      "sedang", "sehingga", "semua", "seperti", "setelah", "setiap", "sih", "sini", "siapa", "situ",
      "suatu", "sudah", "supaya", "tak", "tapi", "telah", "tentang", "tersebut", "tetapi", "tidak",
      "untuk", "ya", "yaitu", "yakni", "yang"};
  return words;
}

}  // namespace

std::vector<TextToken> tokenizeWithOffsets(std::string_view text) {
  std::vector<TextToken> tokens;
  TextToken current;
  bool inWord = false;
  const auto finish = [&](std::size_t end) {
    if (!inWord) return;
    current.length = end - current.offset;
    tokens.push_back(std::move(current));
    current = TextToken{};
    inWord = false;
  };
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    std::size_t len = 1;
    bool word = false;
    std::string bytes;
    if (c < 0x80) {
      word = isAsciiAlnum(c);
      if (word) bytes.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
    } else {
      char32_t cp = 0;
      const std::size_t seq = decodeUtf8(text, i, cp);
      if (seq > 0) {
        len = seq;
        word = isWordCodePoint(cp);
        if (word) {
          bytes.assign(text.substr(i, seq));
          // Latin-1 capitals À..Þ (but not ×) sit 0x20 below their small letters, and both
          // take two bytes, so lowering keeps offsets valid.
          if (cp >= 0xC0 && cp <= 0xDE && cp != 0xD7) bytes[1] = static_cast<char>(bytes[1] + 0x20);
        }
      }
    }
    if (word) {
      if (!inWord) {
        current.offset = i;
        inWord = true;
      }
      current.word += bytes;
    } else {
      finish(i);
    }
    i += len;
  }
  finish(text.size());
  return tokens;
}

std::vector<std::string> tokenize(std::string_view text) {
  std::vector<std::string> words;
  for (TextToken& t : tokenizeWithOffsets(text)) words.push_back(std::move(t.word));
  return words;
}

bool isStopWord(std::string_view word) {
  return utf8Length(word) <= 1 || stopWords().contains(word);
}

std::vector<std::string> contentWords(std::string_view text) {
  std::vector<std::string> words = tokenize(text);
  std::erase_if(words, [](const std::string& w) { return isStopWord(w); });
  return words;
}

namespace {

std::vector<std::string_view> whitespaceWords(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && isSpace(static_cast<unsigned char>(text[i]))) ++i;
    const std::size_t begin = i;
    while (i < text.size() && !isSpace(static_cast<unsigned char>(text[i]))) ++i;
    if (i > begin) words.push_back(text.substr(begin, i - begin));
  }
  return words;
}

std::string joinWords(const std::vector<std::string_view>& words, std::size_t begin,
                      std::size_t end) {
  std::string out;
  for (std::size_t k = begin; k < end; ++k) {
    if (!out.empty()) out += ' ';
    out += words[k];
  }
  return out;
}

// Adds one piece of text ending at a terminator (or at the end of the text), cutting it when
// it is a long unpunctuated stretch.
void addPiece(std::string_view piece, char terminator, std::vector<TextSentence>& out) {
  if (tokenizeWithOffsets(piece).empty()) return;
  const std::vector<std::string_view> words = whitespaceWords(piece);
  if (words.size() <= kLongSentenceWords) {
    out.push_back(TextSentence{joinWords(words, 0, words.size()), terminator, 0});
    return;
  }
  // Even pieces: 41 words give 21 + 20 rather than 25 + 16.
  const std::size_t count = std::max<std::size_t>(
      2, static_cast<std::size_t>(std::lround(static_cast<double>(words.size()) /
                                              static_cast<double>(kSentencePieceWords))));
  const std::size_t base = words.size() / count;
  const std::size_t extra = words.size() % count;
  std::size_t begin = 0;
  for (std::size_t p = 0; p < count; ++p) {
    const std::size_t end = begin + base + (p < extra ? 1 : 0);
    const std::string text = joinWords(words, begin, end);
    if (!tokenizeWithOffsets(text).empty()) {
      out.push_back(TextSentence{text, p + 1 == count ? terminator : '\0', 0});
    }
    begin = end;
  }
}

bool isTerminator(char c) {
  return c == '.' || c == '!' || c == '?';
}

}  // namespace

std::vector<TextSentence> splitSentences(std::string_view text) {
  std::vector<TextSentence> out;
  std::size_t pieceBegin = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    if (!isTerminator(text[i])) {
      ++i;
      continue;
    }
    const std::size_t runBegin = i;
    char terminator = '.';
    while (i < text.size() && isTerminator(text[i])) {
      if (text[i] == '?') terminator = '?';
      if (text[i] == '!' && terminator != '?') terminator = '!';
      ++i;
    }
    // "3.5", "kivo.id" and "e.g" keep going: only a run followed by a space, a closing mark or
    // the end of the text ends a sentence.
    const bool ends = i == text.size() || isSpace(static_cast<unsigned char>(text[i])) ||
                      text[i] == '"' || text[i] == '\'' || text[i] == ')' || text[i] == ']';
    if (!ends) continue;
    addPiece(text.substr(pieceBegin, runBegin - pieceBegin), terminator, out);
    pieceBegin = i;
  }
  if (pieceBegin < text.size()) addPiece(text.substr(pieceBegin), '\0', out);
  return out;
}

std::vector<TextSentence> splitSentences(const std::vector<TranscriptSegment>& segments) {
  std::vector<TextSentence> out;
  for (std::size_t s = 0; s < segments.size(); ++s) {
    for (TextSentence& sentence : splitSentences(segments[s].text)) {
      sentence.segmentIndex = s;
      out.push_back(std::move(sentence));
    }
  }
  return out;
}

std::size_t utf8Length(std::string_view text) {
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

std::string capitalizeSentence(std::string_view text) {
  std::string out(text);
  // Recognised English speech writes the pronoun in lower case ("i think", "i'll").
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (out[i] != 'i') continue;
    const bool startsWord = i == 0 || !isWordByte(out, i - 1);
    const bool endsWord = i + 1 == out.size() || !isWordByte(out, i + 1);
    if (startsWord && endsWord) out[i] = 'I';
  }
  for (std::size_t i = 0; i < out.size(); ++i) {
    const auto c = static_cast<unsigned char>(out[i]);
    if (c >= 'a' && c <= 'z') {
      out[i] = static_cast<char>(c - 'a' + 'A');
      break;
    }
    if (isAsciiAlnum(c)) break;
    if (c >= 0x80) {
      char32_t cp = 0;
      // Latin-1 small letters à..þ (not ÷) have their capitals 0x20 below.
      if (decodeUtf8(out, i, cp) == 2 && cp >= 0xE0 && cp <= 0xFE && cp != 0xF7) {
        out[i + 1] = static_cast<char>(static_cast<unsigned char>(out[i + 1]) - 0x20);
      }
      break;
    }
  }
  return out;
}

namespace {

constexpr std::string_view kEllipsis = "…";

// The first maxChars characters of a word, never splitting a UTF-8 sequence.
std::string_view utf8Prefix(std::string_view word, std::size_t maxChars) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < word.size(); ++i) {
    if ((static_cast<unsigned char>(word[i]) & 0xC0) == 0x80) continue;
    if (chars == maxChars) return word.substr(0, i);
    ++chars;
  }
  return word;
}

}  // namespace

std::string excerptAround(std::string_view text, std::size_t matchOffset, std::size_t maxChars) {
  maxChars = std::max<std::size_t>(maxChars, 3);
  const std::vector<std::string_view> words = whitespaceWords(text);
  if (words.empty()) return {};
  const std::size_t n = words.size();
  std::vector<std::size_t> lengths(n);
  std::size_t total = n - 1;
  for (std::size_t k = 0; k < n; ++k) {
    lengths[k] = utf8Length(words[k]);
    total += lengths[k];
  }
  if (total <= maxChars) return joinWords(words, 0, n);

  // The word holding the match, or the first word after it when it points at a space.
  std::size_t anchor = n - 1;
  for (std::size_t k = 0; k < n; ++k) {
    const auto begin = static_cast<std::size_t>(words[k].data() - text.data());
    if (begin + words[k].size() > matchOffset) {
      anchor = k;
      break;
    }
  }
  const auto width = [&](std::size_t lo, std::size_t hi) {
    std::size_t w = hi - lo + (lo > 0 ? 1 : 0) + (hi + 1 < n ? 1 : 0);
    for (std::size_t k = lo; k <= hi; ++k) w += lengths[k];
    return w;
  };
  if (width(anchor, anchor) > maxChars) {
    const std::size_t room = maxChars - 1 - (anchor > 0 ? 1 : 0);
    std::string out = anchor > 0 ? std::string(kEllipsis) : std::string();
    out += utf8Prefix(words[anchor], room);
    out += kEllipsis;
    return out;
  }
  // Some words before the match give it context, but most of the room goes after it, where
  // the rest of the thought is.
  const std::size_t leftBudget = maxChars / 3;
  std::size_t lo = anchor;
  std::size_t hi = anchor;
  std::size_t leftUsed = 0;
  while (true) {
    if (lo > 0 && leftUsed + lengths[lo - 1] + 1 <= leftBudget && width(lo - 1, hi) <= maxChars) {
      --lo;
      leftUsed += lengths[lo] + 1;
      continue;
    }
    if (hi + 1 < n && width(lo, hi + 1) <= maxChars) {
      ++hi;
      continue;
    }
    if (lo > 0 && width(lo - 1, hi) <= maxChars) {
      --lo;
      continue;
    }
    break;
  }
  std::string out;
  if (lo > 0) out += kEllipsis;
  out += joinWords(words, lo, hi + 1);
  if (hi + 1 < n) out += kEllipsis;
  return out;
}

std::string truncateAtWord(std::string_view text, std::size_t maxChars) {
  return excerptAround(text, 0, maxChars);
}

}  // namespace kivo::devserver
