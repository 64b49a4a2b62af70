#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "dev_transcript.h"

namespace kivo::devserver {

// One word of a text and where it sits in that text, so callers can quote around it.
struct TextToken {
  std::string word;        // lower-cased
  std::size_t offset = 0;  // byte offset of the word in the original text
  std::size_t length = 0;  // byte length in the original text (same as word.size())
};

// Words of a text, lower-cased: runs of ASCII letters and digits, with any UTF-8 letters
// kept inside the word as their bytes (Latin-1 capitals are lowered too). Everything else
// separates words, including apostrophes, so "I'll" gives "i" and "ll".
[[nodiscard]] std::vector<TextToken> tokenizeWithOffsets(std::string_view text);

// The words alone, as tokenizeWithOffsets finds them.
[[nodiscard]] std::vector<std::string> tokenize(std::string_view text);

// True for the usual English and Indonesian function words, the pieces contractions leave
// behind ("ll", "s", "t"...), speech fillers and any single-character word. Expects a
// lower-cased word as tokenize gives.
[[nodiscard]] bool isStopWord(std::string_view word);

// The words of a text that carry meaning: tokenize without the stop words.
[[nodiscard]] std::vector<std::string> contentWords(std::string_view text);

// A sentence of a transcript, with whitespace collapsed and its closing punctuation removed.
struct TextSentence {
  std::string text;
  char terminator = 0;           // '.', '!' or '?' when the text gave one, 0 otherwise
  std::size_t segmentIndex = 0;  // which segment of the transcript it came from
};

// Above this many words a sentence is cut into pieces of about kSentencePieceWords words:
// recognised speech has no punctuation, so a long stretch would otherwise be one sentence.
inline constexpr std::size_t kLongSentenceWords = 40;
inline constexpr std::size_t kSentencePieceWords = 25;

// Splits one text at . ! ? (a run of them counts once; a point inside "3.5" or "kivo.id" does
// not split) and cuts pieces longer than kLongSentenceWords words. Pieces without any word
// are dropped. segmentIndex is left at 0.
[[nodiscard]] std::vector<TextSentence> splitSentences(std::string_view text);

// Sentences of every segment in transcript order, each tagged with its segment's index.
[[nodiscard]] std::vector<TextSentence> splitSentences(
    const std::vector<TranscriptSegment>& segments);

// The number of Unicode characters in UTF-8 text (stray continuation bytes are not counted).
[[nodiscard]] std::size_t utf8Length(std::string_view text);

// The text with its first letter upper-cased and the English pronoun "i" written "I".
[[nodiscard]] std::string capitalizeSentence(std::string_view text);

// At most maxChars characters of the text around the word at byte matchOffset (or the next
// word when that byte is a space), cut only between words; "…" marks each end that was cut
// and counts toward maxChars. Whitespace runs become single spaces. A word longer than the
// room left is cut inside. maxChars below 3 is treated as 3.
[[nodiscard]] std::string excerptAround(std::string_view text, std::size_t matchOffset,
                                        std::size_t maxChars);

// At most maxChars characters from the text's start, cut between words with a closing "…".
[[nodiscard]] std::string truncateAtWord(std::string_view text, std::size_t maxChars);

}  // namespace kivo::devserver
