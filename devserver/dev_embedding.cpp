/*
 * Makes transcripts searchable by word overlap, using hashing instead of a trained model. Segments
 * are grouped into chunks, text becomes a fixed-length vector, and two vectors are compared by
 * angle; packing and unpacking carry a vector through a byte string unchanged. Vectors and
 * snippets draw on the same contentWords, so a query is reduced to words the same way in both. The
 * functions share no mutable state.
 */
#include "dev_embedding.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <map>
#include <unordered_set>

#include "dev_text_tokens.h"

namespace kivo::devserver {

namespace {

std::uint64_t fnv1a64(std::string_view bytes) {
  std::uint64_t h = 14695981039346656037ULL;
  for (char c : bytes) {
    // Without the cast, bytes above 127 would sign-extend where char is signed, and the hash would
    // differ between platforms.
    h ^= static_cast<unsigned char>(c);
    h *= 1099511628211ULL;
  }
  return h;
}

}  // namespace

std::vector<float> embedText(std::string_view text) {
  // Sorted order makes the sums below add up in the same order each time, so equal word counts
  // give identical vectors.
  std::map<std::string, int> counts;
  for (std::string& word : contentWords(text)) ++counts[std::move(word)];
  std::vector<double> sums(kEmbeddingDimensions, 0.0);
  for (const auto& [word, count] : counts) {
    // FNV-1a's low bits only ever see the low bits of each step, so the well-mixed top bits
    // choose the dimension and the sign.
    const std::uint64_t h = fnv1a64(word);
    // The shift leaves 0 to 255, which fits only while kEmbeddingDimensions is at least 256.
    const auto dimension = static_cast<std::size_t>(h >> 56);
    const double sign = ((h >> 55) & 1U) != 0 ? -1.0 : 1.0;
    // Repeats count for less and less: one use adds about 0.69, three about 1.39.
    sums[dimension] += sign * std::log1p(static_cast<double>(count));
  }
  double norm = 0.0;
  for (double v : sums) norm += v * v;
  norm = std::sqrt(norm);
  std::vector<float> out(kEmbeddingDimensions, 0.0F);
  // Words whose signed weights cancel in one dimension can leave nothing: stays all zero.
  if (norm < 1e-12) return out;
  for (std::size_t k = 0; k < out.size(); ++k) out[k] = static_cast<float>(sums[k] / norm);
  return out;
}

std::vector<TranscriptChunk> chunkTranscript(const std::vector<TranscriptSegment>& segments) {
  std::vector<TranscriptChunk> chunks;
  TranscriptChunk current;
  std::size_t currentWords = 0;
  const auto flush = [&] {
    if (currentWords == 0) return;
    chunks.push_back(std::move(current));
    current = TranscriptChunk{};
    currentWords = 0;
  };
  for (const TranscriptSegment& segment : segments) {
    const std::vector<std::string> words = tokenize(segment.text);
    if (words.empty()) continue;
    // A chunk already half full is closed rather than pushed well past the target; a smaller
    // one takes the segment so that short remarks do not each become a chunk.
    if (words.size() >= kChunkTargetWords || (currentWords >= kChunkTargetWords / 2 &&
                                              currentWords + words.size() > kChunkTargetWords)) {
      // With 30 words held, a segment of 31 starts a new chunk; with 29 held, one of 59 still
      // joins, making 88. A segment of 60 or more closes what came before and is itself closed at
      // the end of this round.
      flush();
    }
    // Has a word, so it has something that is not whitespace.
    const auto begin = segment.text.find_first_not_of(" \t\r\n\f\v");
    const auto end = segment.text.find_last_not_of(" \t\r\n\f\v");
    if (currentWords == 0) {
      current.startMs = segment.startMs;
      current.endMs = segment.endMs;
    } else {
      current.text += ' ';
      current.startMs = std::min(current.startMs, segment.startMs);
      current.endMs = std::max(current.endMs, segment.endMs);
    }
    current.text.append(segment.text, begin, end - begin + 1);
    currentWords += words.size();
    if (currentWords >= kChunkTargetWords) flush();
  }
  flush();
  return chunks;
}

double cosine(const std::vector<float>& a, const std::vector<float>& b) {
  if (a.size() != b.size()) return 0.0;
  double dot = 0.0;
  double na = 0.0;
  double nb = 0.0;
  for (std::size_t k = 0; k < a.size(); ++k) {
    dot += static_cast<double>(a[k]) * b[k];
    na += static_cast<double>(a[k]) * a[k];
    nb += static_cast<double>(b[k]) * b[k];
  }
  if (na <= 0.0 || nb <= 0.0) return 0.0;
  // Rounding can push the quotient slightly past 1, hence the clamp.
  return std::clamp(dot / (std::sqrt(na) * std::sqrt(nb)), -1.0, 1.0);
}

std::string packVector(const std::vector<float>& vector) {
  std::string blob;
  blob.reserve(vector.size() * 4);
  for (float v : vector) {
    const auto bits = std::bit_cast<std::uint32_t>(v);
    // Lowest byte first, whatever the machine's own order: 1.0 is 0x3F800000 and is stored as 00
    // 00 80 3F.
    for (int shift = 0; shift < 32; shift += 8) blob.push_back(static_cast<char>(bits >> shift));
  }
  return blob;
}

std::optional<std::vector<float>> unpackVector(std::string_view blob) {
  if (blob.size() != static_cast<std::size_t>(kEmbeddingDimensions) * 4) return std::nullopt;
  std::vector<float> out(kEmbeddingDimensions);
  for (std::size_t k = 0; k < out.size(); ++k) {
    std::uint32_t bits = 0;
    for (std::size_t b = 0; b < 4; ++b) {
      bits |= static_cast<std::uint32_t>(static_cast<unsigned char>(blob[k * 4 + b])) << (8 * b);
    }
    out[k] = std::bit_cast<float>(bits);
  }
  return out;
}

std::string matchSnippet(std::string_view chunkText, std::string_view query) {
  const std::vector<std::string> wanted = contentWords(query);
  // The set holds views into wanted, which must stay alive and unchanged while the set is used.
  const std::unordered_set<std::string_view> queryWords(wanted.begin(), wanted.end());
  for (const TextToken& token : tokenizeWithOffsets(chunkText)) {
    if (queryWords.contains(token.word)) {
      return excerptAround(chunkText, token.offset, kSnippetMaxChars);
    }
  }
  return truncateAtWord(chunkText, kSnippetMaxChars);
}

}  // namespace kivo::devserver
