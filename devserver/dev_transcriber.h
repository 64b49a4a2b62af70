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
  // Recognisers working at once; 0 means one per hardware thread, as far as the amount of
  // speech makes them worth their start-up. Never more than there are pieces to recognise:
  // each worker loads its own model (1-2 s and about 100 MB).
  unsigned workers = 0;
  RecognizerModel model = RecognizerModel::defaults();
  VoiceActivityOptions voiceActivity;
};

// The number of recognisers transcribeAudio runs for `pieces` pieces holding speechMs of audio
// in all.
[[nodiscard]] unsigned transcriberWorkerCount(const TranscribeOptions& options, std::size_t pieces,
                                              std::int64_t speechMs);

// What one transcribeAudio call did.
struct TranscribeStats {
  std::size_t pieces = 0;
  std::int64_t speechMs = 0;
  unsigned workers = 0;
};

// Recognises each speech region of each channel (long ones cut into pieces of at most
// voiceActivity.maxRegionMs) on several workers at once: channel 0 (the user's microphone) is
// kLeftSpeaker, channel 1 (the meeting's audio) kRightSpeaker. Pieces with no recognised words
// are left out. Segments come sorted by startMs, the left channel first on ties, and are the
// same whatever the number of workers.
[[nodiscard]] std::vector<TranscriptSegment> transcribeAudio(const DecodedAudio& audio,
                                                             const TranscribeOptions& options = {},
                                                             TranscribeStats* stats = nullptr);

// Decodes the file and transcribes it. Throws DecodeError for an undecodable (or too long)
// file and std::runtime_error, naming the missing file, when the recogniser's model is missing.
[[nodiscard]] std::vector<TranscriptSegment> transcribeAudioFile(
    const std::string& path, const TranscribeOptions& options = {});

}  // namespace kivo::devserver
