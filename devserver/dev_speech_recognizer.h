#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

// PocketSphinx's decoder type, kept opaque so users of this header need no sphinx headers.
struct ps_decoder_s;

namespace kivo::devserver {

// Where the acoustic model, pronunciation dictionary and language model live.
struct RecognizerModel {
  std::string acousticModelDir;
  std::string dictionaryPath;
  std::string languageModelPath;

  // The US English model installed with pocketsphinx-en-us.
  [[nodiscard]] static RecognizerModel defaults();
};

// Throws std::runtime_error naming the first file of the model that is missing, so a broken
// install is reported as such instead of as a failed recognition (or a decoder abort).
void checkRecognizerModel(const RecognizerModel& model);

struct Recognition {
  // Lower-case words separated by single spaces; empty when nothing was recognised.
  std::string text;
  // Posterior probability of the hypothesis, 0..1; absent when the decoder gave none.
  std::optional<double> confidence;
};

// One PocketSphinx decoder for 16 kHz mono 16-bit speech. A decoder keeps per-utterance state,
// so an instance must be used by one thread at a time; run several for parallel work.
class SpeechRecognizer final {
public:
  // Throws std::runtime_error when the model is missing or the decoder cannot be created.
  explicit SpeechRecognizer(const RecognizerModel& model = RecognizerModel::defaults());
  ~SpeechRecognizer();
  SpeechRecognizer(const SpeechRecognizer&) = delete;
  SpeechRecognizer& operator=(const SpeechRecognizer&) = delete;

  // Decodes one utterance, on its own: the result does not depend on earlier utterances.
  // Throws std::runtime_error when the decoder fails.
  [[nodiscard]] Recognition recognize(const std::int16_t* samples, std::size_t count);

private:
  ps_decoder_s* decoder_ = nullptr;
};

// The words of a PocketSphinx hypothesis as transcript text: lower case, without silence and
// filler tokens (<s>, </s>, <sil>, [NOISE], ++NOISE++) and without alternate-pronunciation
// markers ("read(2)" becomes "read").
[[nodiscard]] std::string cleanHypothesis(const std::string& hypothesis);

}  // namespace kivo::devserver
