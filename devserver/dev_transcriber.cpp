#include "dev_transcriber.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <span>
#include <thread>

namespace kivo::devserver {
namespace {

constexpr unsigned kMaxWorkers = 4;

struct Job {
  std::size_t channel = 0;
  SpeechRegion region;
};

std::span<const std::int16_t> regionSamples(const std::vector<std::int16_t>& channel,
                                            const SpeechRegion& region, int sampleRate) {
  const auto toSample = [&](std::int64_t ms) {
    const auto index = static_cast<std::size_t>(std::max<std::int64_t>(0, ms) * sampleRate / 1000);
    return std::min(index, channel.size());
  };
  const std::size_t begin = toSample(region.startMs);
  const std::size_t end = std::max(begin, toSample(region.endMs));
  return std::span<const std::int16_t>(channel).subspan(begin, end - begin);
}

}  // namespace

unsigned transcriberWorkerCount(const TranscribeOptions& options, std::size_t regions) {
  unsigned wanted = options.workers;
  if (wanted == 0)
    wanted = std::min(kMaxWorkers, std::max(1U, std::thread::hardware_concurrency()));
  return static_cast<unsigned>(std::min<std::size_t>(wanted, std::max<std::size_t>(1, regions)));
}

std::vector<TranscriptSegment> transcribeAudio(const DecodedAudio& audio,
                                               const TranscribeOptions& options) {
  std::vector<Job> jobs;
  const std::size_t channels = std::min<std::size_t>(audio.channels.size(), 2);
  for (std::size_t c = 0; c < channels; ++c) {
    for (const SpeechRegion& region :
         detectSpeechRegions(audio.channels[c], audio.sampleRate, options.voiceActivity)) {
      jobs.push_back({c, region});
    }
  }
  if (jobs.empty()) return {};

  // A missing model is reported here, on the caller's thread, before any work starts.
  checkRecognizerModel(options.model);
  const unsigned workers = transcriberWorkerCount(options, jobs.size());

  // Results are written by job index, so their order never depends on thread timing.
  std::vector<Recognition> results(jobs.size());
  std::atomic<std::size_t> next{0};
  std::mutex failureMutex;
  std::exception_ptr failure;
  // Each worker loads its own recogniser: loading takes about as long as recognising a few
  // seconds of speech, so it is done in parallel too.
  const auto work = [&] {
    try {
      SpeechRecognizer recognizer(options.model);
      for (std::size_t i = next++; i < jobs.size(); i = next++) {
        const auto samples =
            regionSamples(audio.channels[jobs[i].channel], jobs[i].region, audio.sampleRate);
        results[i] = recognizer.recognize(samples.data(), samples.size());
      }
    } catch (...) {
      const std::lock_guard lock(failureMutex);
      if (!failure) failure = std::current_exception();
      next = jobs.size();
    }
  };
  {
    std::vector<std::jthread> threads;
    for (unsigned w = 1; w < workers; ++w) threads.emplace_back(work);
    work();
  }
  if (failure) std::rethrow_exception(failure);

  std::vector<TranscriptSegment> segments;
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    if (results[i].text.empty()) continue;
    TranscriptSegment segment;
    segment.speaker = jobs[i].channel == 0 ? kLeftSpeaker : kRightSpeaker;
    segment.startMs = jobs[i].region.startMs;
    segment.endMs = jobs[i].region.endMs;
    segment.text = std::move(results[i].text);
    segment.confidence = results[i].confidence;
    segments.push_back(std::move(segment));
  }
  // Jobs are grouped by channel, so a stable sort on time alone keeps the left channel first
  // on ties.
  std::stable_sort(
      segments.begin(), segments.end(),
      [](const TranscriptSegment& a, const TranscriptSegment& b) { return a.startMs < b.startMs; });
  return segments;
}

std::vector<TranscriptSegment> transcribeAudioFile(const std::string& path,
                                                   const TranscribeOptions& options) {
  // A server without its model should say so before spending minutes decoding an upload.
  checkRecognizerModel(options.model);
  return transcribeAudio(decodeAudioFile(path, options.maxDuration), options);
}

}  // namespace kivo::devserver
