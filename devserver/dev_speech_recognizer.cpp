#include "dev_speech_recognizer.h"

#include <pocketsphinx.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <stdexcept>

#include <sphinxbase/err.h>
#include <sphinxbase/logmath.h>

namespace kivo::devserver {
namespace {

bool isFile(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);
}

void requireFile(const std::filesystem::path& path, const char* what) {
  if (!isFile(path)) {
    throw std::runtime_error(std::string("speech recognition model is incomplete: ") + what + " " +
                             path.string() + " is missing");
  }
}

// PocketSphinx logs through one process-wide file handle, and a decoder configured with its
// own log file closes whatever handle other decoders are writing to at that moment. Decoders
// here run side by side, so logging is switched off once, for all of them, before the first
// decoder exists, instead of per decoder.
void silenceSphinxLogging() {
  static std::once_flag once;
  std::call_once(once, [] { err_set_logfp(nullptr); });
}

bool isFillerToken(const std::string& token) {
  if (token.empty()) return true;
  const char first = token.front();
  // <s>, </s>, <sil> are silences; [NOISE], ++NOISE++ and the like are fillers.
  return first == '<' || first == '[' || first == '+';
}

}  // namespace

RecognizerModel RecognizerModel::defaults() {
  const std::string dir = KIVO_POCKETSPHINX_MODEL_DIR;
  return {dir + "/en-us", dir + "/cmudict-en-us.dict", dir + "/en-us.lm.bin"};
}

void checkRecognizerModel(const RecognizerModel& model) {
  const std::filesystem::path hmm = model.acousticModelDir;
  std::error_code ec;
  if (!std::filesystem::is_directory(hmm, ec)) {
    throw std::runtime_error("speech recognition model is incomplete: acoustic model folder " +
                             hmm.string() + " is missing");
  }
  for (const char* name : {"mdef", "means", "variances", "transition_matrices", "noisedict"}) {
    requireFile(hmm / name, "acoustic model file");
  }
  // The mixture weights come either in full or in the compact "sendump" form.
  if (!isFile(hmm / "mixture_weights")) requireFile(hmm / "sendump", "acoustic model file");
  requireFile(model.dictionaryPath, "pronunciation dictionary");
  requireFile(model.languageModelPath, "language model");
}

SpeechRecognizer::SpeechRecognizer(const RecognizerModel& model) {
  checkRecognizerModel(model);
  silenceSphinxLogging();
  // -bestpath makes the decoder compute the lattice posterior that ps_get_prob reports;
  // without it every hypothesis would claim certainty.
  cmd_ln_t* config =
      cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", model.acousticModelDir.c_str(), "-dict",
                  model.dictionaryPath.c_str(), "-lm", model.languageModelPath.c_str(), "-samprate",
                  "16000", "-bestpath", "yes", static_cast<const char*>(nullptr));
  if (!config) throw std::runtime_error("speech recogniser configuration was rejected");
  decoder_ = ps_init(config);
  // The decoder holds its own reference to the configuration.
  cmd_ln_free_r(config);
  if (!decoder_) throw std::runtime_error("speech recogniser could not load its model");
}

SpeechRecognizer::~SpeechRecognizer() {
  if (decoder_) ps_free(decoder_);
}

Recognition SpeechRecognizer::recognize(const std::int16_t* samples, std::size_t count) {
  Recognition result;
  if (!samples || count == 0) return result;
  // A new stream per utterance: the decoder otherwise carries its noise estimate over from the
  // previous utterance, and a piece's words would depend on which pieces the same recogniser
  // happened to decode before it (and so on the number of workers).
  if (ps_start_stream(decoder_) < 0 || ps_start_utt(decoder_) < 0) {
    throw std::runtime_error("speech recogniser failed to start");
  }
  if (ps_process_raw(decoder_, samples, count, FALSE, TRUE) < 0) {
    ps_end_utt(decoder_);
    throw std::runtime_error("speech recogniser failed on the audio");
  }
  if (ps_end_utt(decoder_) < 0) throw std::runtime_error("speech recogniser failed to finish");
  int32 score = 0;
  const char* hypothesis = ps_get_hyp(decoder_, &score);
  if (!hypothesis) return result;
  result.text = cleanHypothesis(hypothesis);
  if (result.text.empty()) return result;
  logmath_t* logmath = ps_get_logmath(decoder_);
  if (logmath) {
    const double probability = logmath_exp(logmath, ps_get_prob(decoder_));
    if (std::isfinite(probability)) result.confidence = std::clamp(probability, 0.0, 1.0);
  }
  return result;
}

std::string cleanHypothesis(const std::string& hypothesis) {
  std::istringstream in(hypothesis);
  std::string token;
  std::string text;
  while (in >> token) {
    if (isFillerToken(token)) continue;
    // "word(2)" is the second pronunciation of "word".
    if (const auto paren = token.find('('); paren != std::string::npos && paren > 0) {
      token.erase(paren);
    }
    std::transform(token.begin(), token.end(), token.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (!text.empty()) text += ' ';
    text += token;
  }
  return text;
}

}  // namespace kivo::devserver
