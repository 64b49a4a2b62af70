#pragma once

#include <QString>
#include <cstdint>
#include <optional>
#include <vector>

namespace kivo::test::transcriber {

// Speech placed on one channel of a fixture: a WAV from speak(), starting at startMs.
struct Placement {
  QString wav;
  std::int64_t startMs = 0;
};

// espeak-ng's US English voice at 150 words a minute; fails the current test on error.
// Returns the WAV's path and sets durationMs to its length.
QString speak(const QString& dir, const QString& name, const QString& text,
              std::int64_t* durationMs);

// A stereo AAC M4A at 48000 Hz of totalMs, each channel either silent or holding one placement.
QString makeStereoM4a(const QString& dir, const QString& name, const std::optional<Placement>& left,
                      const std::optional<Placement>& right, std::int64_t totalMs,
                      bool indexFirst = false);

// A mono AAC M4A of the WAV as it is, at sampleRate.
QString makeMonoM4a(const QString& dir, const QString& name, const QString& wav,
                    int sampleRate = 48000);

// Runs a tool to completion; false (with its error output logged) when it failed.
bool runTool(const QString& program, const QStringList& arguments);

// Synthetic 16 kHz PCM for the voice-activity cases.
std::vector<std::int16_t> silencePcm(std::int64_t ms);
void addTone(std::vector<std::int16_t>& pcm, std::int64_t startMs, std::int64_t ms, double dbfs);
void addHiss(std::vector<std::int16_t>& pcm, std::int64_t startMs, std::int64_t ms, double dbfs);

}  // namespace kivo::test::transcriber
