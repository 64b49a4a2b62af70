#pragma once

#include "features/recorder/vad_offset_map.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <memory>

namespace kivo {

class HybridSileroVadClassifier;

struct SileroVadTrimResult {
  // Always the path the caller asked for.
  QString outputPath;
  VadOffsetMap offsetMap;
  qsizetype keptFrameCount = 0;
};

// Cuts long stretches without speech out of ADTS recordings before they are packed and
// uploaded. Works on whole compressed frames (never decodes) and records every cut in a
// VadOffsetMap so transcript times and player times can be translated.
class SileroVadService final {
public:
  // A frame is speech from this probability on.
  static constexpr double kSpeechThreshold = 0.5;
  // Shorter pauses are part of speaking and stay.
  static constexpr qint64 kMinDroppedRunMs = 500;

  explicit SileroVadService(std::shared_ptr<HybridSileroVadClassifier> classifier);

  // Joins the valid frames of `inputPaths` (in playing order; bytes after a file's last whole
  // frame are ignored), drops every run of non-speech frames lasting at least 500 ms and writes
  // the rest unchanged to `outputPath` (parents created, any file replaced). Silence throughout
  // is kept whole; no frame at all writes an empty file. Files are read and written on the
  // thread pool. Throws FileSystemException "Cannot read <path>: <reason>" or
  // "Cannot write <path>: <reason>".
  QCoro::Task<SileroVadTrimResult> trimSilence(QStringList inputPaths, QString outputPath);

  // Speech probability of a block of signed 16-bit PCM samples: 0.0 for an empty block; loud
  // blocks (mean absolute amplitude at least 256) score as speech without a native detector.
  QCoro::Task<double> scorePcm16SpeechProbability(QList<qint16> samples);

private:
  std::shared_ptr<HybridSileroVadClassifier> m_classifier;
};

}  // namespace kivo
