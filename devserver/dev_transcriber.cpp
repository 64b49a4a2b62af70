#include "dev_transcriber.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <numeric>
#include <span>
#include <thread>

namespace kivo::devserver {
namespace {

// Loading a recogniser's model costs about as much as recognising 4 s of speech, and loading
// several at once slows each of them down: a worker beyond the first is started only for each
// further 8 s of speech it can take over.
constexpr std::int64_t kSpeechMsPerExtraWorker = 8000;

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

unsigned transcriberWorkerCount(const TranscribeOptions& options, std::size_t pieces,
                                std::int64_t speechMs) {
  std::size_t wanted = options.workers;
  if (wanted == 0) {
    wanted = std::max(1U, std::thread::hardware_concurrency());
    const auto worthIt =
        static_cast<std::size_t>(std::max<std::int64_t>(0, speechMs) / kSpeechMsPerExtraWorker) + 1;
    wanted = std::min(wanted, worthIt);
  }
  return static_cast<unsigned>(std::min(wanted, std::max<std::size_t>(1, pieces)));
}

std::vector<TranscriptSegment> transcribeAudio(const DecodedAudio& audio,
                                               const TranscribeOptions& options,
                                               TranscribeStats* stats) {
  std::vector<Job> jobs;
  const std::size_t channels = std::min<std::size_t>(audio.channels.size(), 2);
  for (std::size_t c = 0; c < channels; ++c) {
    for (const SpeechRegion& region :
         detectSpeechRegions(audio.channels[c], audio.sampleRate, options.voiceActivity)) {
      jobs.push_back({c, region});
    }
  }
  std::int64_t speechMs = 0;
  for (const Job& job : jobs) speechMs += job.region.endMs - job.region.startMs;
  const unsigned workers = transcriberWorkerCount(options, jobs.size(), speechMs);
  if (stats) *stats = {jobs.size(), speechMs, jobs.empty() ? 0U : workers};
  if (jobs.empty()) return {};

  // A missing model is reported here, on the caller's thread, before any work starts.
  checkRecognizerModel(options.model);

  // Longest pieces are handed out first. Pieces are at most maxRegionMs long but otherwise
  // vary a lot; taking the long ones first leaves only short ones for the end, so no worker is
  // still busy with a long piece while the others have nothing left.
  std::vector<std::size_t> schedule(jobs.size());
  std::iota(schedule.begin(), schedule.end(), std::size_t{0});
  std::stable_sort(schedule.begin(), schedule.end(), [&](std::size_t a, std::size_t b) {
    return jobs[a].region.endMs - jobs[a].region.startMs >
           jobs[b].region.endMs - jobs[b].region.startMs;
  });

  // Results are written by job index, so their order never depends on thread timing; each
  // piece is a whole utterance to the recogniser (its own cepstral mean), so neither does
  // its text.
  std::vector<Recognition> results(jobs.size());
  std::atomic<std::size_t> next{0};
  std::mutex failureMutex;
  std::exception_ptr failure;
  // Each worker loads its own recogniser: loading takes about as long as recognising a few
  // seconds of speech, so it is done in parallel too.
  const auto work = [&] {
    try {
      SpeechRecognizer recognizer(options.model);
      for (std::size_t n = next++; n < jobs.size(); n = next++) {
        const std::size_t i = schedule[n];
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
