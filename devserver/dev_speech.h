#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace kivo::devserver {

// The speech engine could not be started at all (not installed, not executable).
class SpeechEngineMissing final : public std::runtime_error {
public:
  explicit SpeechEngineMissing(const std::string& message) : std::runtime_error(message) {}
};

// The engine ran but gave no usable speech: it failed, took too long, or said too much.
class SpeechError final : public std::runtime_error {
public:
  explicit SpeechError(const std::string& message) : std::runtime_error(message) {}
};

// Signed 16-bit mono PCM.
struct SpokenPcm {
  std::vector<std::int16_t> samples;
  int sampleRate = 0;
};

struct SpeechOptions {
  // Program name (looked up on PATH) or path of espeak-ng.
  std::string engine = "espeak-ng";
  std::chrono::milliseconds timeout = std::chrono::seconds(60);
  // The most WAV bytes the engine may write before it is stopped.
  std::size_t maxWavBytes = 64U * 1024 * 1024;
  // Where the engine's text file is written (a folder only this server writes to).
  std::filesystem::path scratchDir;
};

// The most bytes of text one request speaks; longer text is cut at a word boundary.
inline constexpr std::size_t kMaxSpokenTextBytes = 4000;

// `text` cut to at most maxBytes without splitting a UTF-8 character, preferring the last
// whitespace before the limit, and trimmed.
[[nodiscard]] std::string speakableText(const std::string& text,
                                        std::size_t maxBytes = kMaxSpokenTextBytes);

// "id" when the text reads as Indonesian, otherwise "en".
[[nodiscard]] std::string speechVoiceFor(const std::string& text);

// Mono PCM of a RIFF/WAVE file's 16-bit PCM data. A data chunk that claims more than the
// buffer holds (espeak-ng writing to a pipe cannot fill in the size) ends at the buffer's end.
// Throws SpeechError for anything else.
[[nodiscard]] SpokenPcm parseWav(const std::string& bytes);

// Runs espeak-ng on `text` with `voice` (argv only, no shell; the text goes through a private
// file) and returns the speech. Throws SpeechEngineMissing or SpeechError.
[[nodiscard]] SpokenPcm synthesizeSpeech(const std::string& text, const std::string& voice,
                                         const SpeechOptions& options);

// Encodes mono PCM as AAC-LC (libavcodec's own encoder) into an MP4 (M4A) file at `path`,
// created 0600. Throws SpeechError.
void writeAacM4a(const SpokenPcm& pcm, const std::filesystem::path& path);

}  // namespace kivo::devserver
