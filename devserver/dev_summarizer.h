#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "dev_transcript.h"

namespace kivo::devserver {

struct SummaryOptions {
  bool deepAnalysis = false;
  std::string title;  // the recording's title; names the mind map's root
};

struct SummaryResult {
  std::string summaryText;
  std::vector<std::string> actionItems;
  std::string mindmapJson;
  std::string modelUsed;
};

inline constexpr const char* kEmptySummaryText =
    "Tidak ada ucapan yang dikenali dalam rekaman ini.";
inline constexpr const char* kExtractiveModel = "kivo-dev-extractive";
inline constexpr const char* kExtractiveDeepModel = "kivo-dev-extractive-deep";
inline constexpr const char* kMindmapDefaultLabel = "Catatan";

// Sentences in the summary, action items kept, key terms in the mind map and characters per
// action item or mind-map snippet.
inline constexpr std::size_t kSummarySentences = 3;
inline constexpr std::size_t kDeepSummarySentences = 6;
inline constexpr std::size_t kMaxActionItems = 10;
inline constexpr std::size_t kDeepMaxActionItems = 20;
inline constexpr std::size_t kMindmapTerms = 5;
inline constexpr std::size_t kDeepMindmapTerms = 8;
inline constexpr std::size_t kMindmapSnippetsPerTerm = 2;
inline constexpr std::size_t kActionItemMaxChars = 120;
inline constexpr std::size_t kMindmapSnippetMaxChars = 60;

// Extractive analysis of a transcript without any model, the same output for the same input:
//  - summaryText: the highest-weighted sentences in transcript order, one per line as
//    "<speaker>: <Sentence>."; deepAnalysis doubles them and adds a paragraph with the main
//    terms ("Topik utama: ...") and the speaking-time shares ("Pembicara: Saya N%, Peserta M%").
//  - actionItems: sentences with an English or Indonesian commitment word, capitalised,
//    at most kActionItemMaxChars characters, without repeats.
//  - mindmapJson: {"root":{"label":...,"children":[{"label":term,"children":[{"label":
//    snippet}]}]}}.
// A transcript without any word gives kEmptySummaryText, no action items and a mind map with
// the root alone.
[[nodiscard]] SummaryResult summarize(const std::vector<TranscriptSegment>& segments,
                                      const SummaryOptions& options);

}  // namespace kivo::devserver
