#pragma once

#include "features/recorder/vad_offset_map.h"

#include <QFile>
#include <QString>
#include <QtTest/QtTest>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <utility>
#include <vector>

namespace kivo::test {

// What tests/voice_activity/make_fixture.py knows about one fixture file, on that file's
// ADTS timeline (ms): the pauses of a second or longer and the runs of voiced 20 ms windows.
struct TrimTruth {
  int sampleRate = 0;
  int channels = 0;
  double windowMs = 20;
  std::vector<std::pair<double, double>> pausesMs;
  std::vector<std::pair<double, double>> voicedRunsMs;
};

inline QString vadFixturePath(const QString& name) {
  return QStringLiteral(KIVO_VAD_FIXTURE_DIR "/") + name;
}

inline TrimTruth loadTrimTruth(const QString& fileName) {
  QFile file(vadFixturePath(QStringLiteral("truth.json")));
  if (!file.open(QIODevice::ReadOnly)) qFatal("cannot read the fixture truth");
  const auto truth = nlohmann::json::parse(file.readAll().toStdString());
  const auto& entry = truth.at("files").at(fileName.toStdString());
  TrimTruth out;
  out.sampleRate = entry.at("sample_rate").get<int>();
  out.channels = entry.at("channels").get<int>();
  out.windowMs = truth.at("window_ms").get<double>();
  for (const auto& p : entry.at("pauses_ms")) out.pausesMs.emplace_back(p[0], p[1]);
  for (const auto& v : entry.at("voiced_windows_ms")) out.voicedRunsMs.emplace_back(v[0], v[1]);
  return out;
}

struct TrimQuality {
  // Share of the pause time (pauses of 1 s or longer) that was cut.
  double pauseCut = 0;
  // Share of the voiced 20 ms windows that lie wholly in kept audio.
  double voicedKept = 0;
  double pauseMs = 0;
  int voicedWindows = 0;
};

inline TrimQuality measureTrim(const TrimTruth& truth, const VadOffsetMap& map) {
  TrimQuality quality;
  double cut = 0;
  for (const auto& [start, end] : truth.pausesMs) {
    quality.pauseMs += end - start;
    for (const VadDroppedInterval& d : map.droppedIntervals()) {
      cut += std::max(
          0.0, std::min(end, double(d.originalEndMs)) - std::max(start, double(d.originalStartMs)));
    }
  }
  int kept = 0;
  for (const auto& [runStart, runEnd] : truth.voicedRunsMs) {
    for (double w = runStart; w + truth.windowMs <= runEnd + 1e-6; w += truth.windowMs) {
      ++quality.voicedWindows;
      const bool touched = std::any_of(map.droppedIntervals().begin(), map.droppedIntervals().end(),
                                       [&](const VadDroppedInterval& d) {
                                         return double(d.originalStartMs) < w + truth.windowMs &&
                                                w < double(d.originalEndMs);
                                       });
      if (!touched) ++kept;
    }
  }
  quality.pauseCut = quality.pauseMs > 0 ? cut / quality.pauseMs : 0;
  quality.voicedKept = quality.voicedWindows > 0 ? double(kept) / quality.voicedWindows : 0;
  return quality;
}

}  // namespace kivo::test
