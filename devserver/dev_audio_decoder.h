#pragma once

#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace kivo::devserver {

// The upload could not be turned into audio: unreadable, not a media file, no audio stream,
// broken beyond decoding, or longer than the server accepts. The message is plain English and
// safe to show to the uploader.
class DecodeError final : public std::runtime_error {
public:
  explicit DecodeError(const std::string& message) : std::runtime_error(message) {}
};

// Signed 16-bit PCM, one vector per channel (at most two: left then right), all at sampleRate.
struct DecodedAudio {
  std::vector<std::vector<std::int16_t>> channels;
  int sampleRate = 16000;
};

// The longest recording decodeAudioFile accepts unless told otherwise.
inline constexpr std::chrono::seconds kDefaultMaxDecodedDuration = std::chrono::hours(4);

// Decodes the first audio stream of any file libavformat can open to 16 kHz PCM per channel.
// A mono file gives one channel; more than two channels keep the first two. Throws DecodeError
// when the file cannot be opened, has no audio stream, fails to decode or yields more than
// maxDuration of audio (checked while decoding, so a hostile file cannot exhaust memory).
[[nodiscard]] DecodedAudio decodeAudioFile(
    const std::string& path, std::chrono::seconds maxDuration = kDefaultMaxDecodedDuration);

}  // namespace kivo::devserver
