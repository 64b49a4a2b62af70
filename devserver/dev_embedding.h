#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dev_transcript.h"

namespace kivo::devserver {

inline constexpr int kEmbeddingDimensions = 256;

// Search chunks hold about this many words; characters of a search-result snippet.
inline constexpr std::size_t kChunkTargetWords = 60;
inline constexpr std::size_t kSnippetMaxChars = 120;

// A bag-of-words vector: each content word (stop words removed) is hashed with 64-bit FNV-1a;
// the top 8 bits pick one of the 256 dimensions, the next bit the sign, and log(1 + count) is
// added there. The result is L2-normalised, or all zero when the text has no content word.
// The hash is fixed: stored vectors stay comparable across builds and runs.
[[nodiscard]] std::vector<float> embedText(std::string_view text);

// Consecutive segments of a transcript that are searched and shown together.
struct TranscriptChunk {
  std::string text;  // the segments' texts joined by single spaces
  std::int64_t startMs = 0;
  std::int64_t endMs = 0;
};

// Groups consecutive segments into chunks of about kChunkTargetWords words without ever
// splitting a segment: a segment of kChunkTargetWords words or more is a chunk of its own.
// Segments without words are left out.
[[nodiscard]] std::vector<TranscriptChunk> chunkTranscript(
    const std::vector<TranscriptSegment>& segments);

// Cosine similarity; 0 when either vector is all zero or their sizes differ.
[[nodiscard]] double cosine(const std::vector<float>& a, const std::vector<float>& b);

// The vector as little-endian float32 bytes, for a SQLite BLOB.
[[nodiscard]] std::string packVector(const std::vector<float>& vector);

// Reads what packVector wrote; nothing unless the blob holds exactly kEmbeddingDimensions
// floats.
[[nodiscard]] std::optional<std::vector<float>> unpackVector(std::string_view blob);

// Up to kSnippetMaxChars characters of the chunk around the first of its words that is a
// content word of the query (whole words, any case), cut between words with "…" at each cut
// end; the chunk's start when no word matches.
[[nodiscard]] std::string matchSnippet(std::string_view chunkText, std::string_view query);

}  // namespace kivo::devserver
