#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "dev_audio_decoder.h"
#include "dev_speech_recognizer.h"
#include "dev_transcript.h"
#include "dev_voice_activity.h"

namespace kivo::devserver {

struct TranscribeOptions {
  // Longer uploads are refused with DecodeError.
  std::chrono::seconds maxDuration = kDefaultMaxDecodedDuration;
  // Recognisers working at once; 0 means min(4, hardware threads). Each loads its own model
  // (about 1 s and some tens of MB), so more workers pay off only for longer recordings.
  unsigned workers = 0;
  RecognizerModel model = RecognizerModel::defaults();
  VoiceActivityOptions voiceActivity;
};

// The number of recognisers transcribeAudioFile runs for `regions` speech regions.
[[nodiscard]] unsigned transcriberWorkerCount(const TranscribeOptions& options,
                                              std::size_t regions);

// Recognises each region of each channel: channel 0 (the user's microphone) is kLeftSpeaker,
// channel 1 (the meeting's audio) kRightSpeaker. Regions with no recognised words are left out.
// Segments come sorted by startMs, the left channel first on ties.
[[nodiscard]] std::vector<TranscriptSegment> transcribeAudio(const DecodedAudio& audio,
                                                             const TranscribeOptions& options = {});

// Decodes the file and transcribes it. Throws DecodeError for an undecodable (or too long)
// file and std::runtime_error, naming the missing file, when the recogniser's model is missing.
[[nodiscard]] std::vector<TranscriptSegment> transcribeAudioFile(
    const std::string& path, const TranscribeOptions& options = {});

}  // namespace kivo::devserver
