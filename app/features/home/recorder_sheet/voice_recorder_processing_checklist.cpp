#include "features/home/recorder_sheet/voice_recorder_processing_checklist.h"

#include <algorithm>

namespace kivo {

namespace {

std::size_t indexOf(RecorderProcessingStep step) {
  return std::size_t(step);
}

std::optional<RecorderProcessingStep> stepOfStage(const QString& stage) {
  if (stage == SyncStageEvent::kUploadStage) return RecorderProcessingStep::uploading;
  if (stage == NoteSyncEngine::kTranscribe) return RecorderProcessingStep::transcribing;
  if (stage == NoteSyncEngine::kSummarize) return RecorderProcessingStep::summarizing;
  if (stage == NoteSyncEngine::kEmbed) return RecorderProcessingStep::embedding;
  return std::nullopt;
}

}  // namespace

const QList<RecorderProcessingStep>& VoiceRecorderProcessingChecklist::steps() {
  static const QList<RecorderProcessingStep> kSteps{
      RecorderProcessingStep::trimming,    RecorderProcessingStep::packing,
      RecorderProcessingStep::uploading,   RecorderProcessingStep::transcribing,
      RecorderProcessingStep::summarizing, RecorderProcessingStep::embedding};
  return kSteps;
}

QString VoiceRecorderProcessingChecklist::key(RecorderProcessingStep step) {
  switch (step) {
    case RecorderProcessingStep::trimming:
      return QStringLiteral("trim");
    case RecorderProcessingStep::packing:
      return QStringLiteral("pack");
    case RecorderProcessingStep::uploading:
      return QStringLiteral("upload");
    case RecorderProcessingStep::transcribing:
      return QStringLiteral("transcribe");
    case RecorderProcessingStep::summarizing:
      return QStringLiteral("summarize");
    case RecorderProcessingStep::embedding:
      return QStringLiteral("embed");
  }
  return QString();
}

QString VoiceRecorderProcessingChecklist::label(RecorderProcessingStep step) const {
  switch (step) {
    case RecorderProcessingStep::trimming:
      return QStringLiteral("Memangkas keheningan");
    case RecorderProcessingStep::packing:
      return QStringLiteral("Mengemas audio");
    case RecorderProcessingStep::uploading:
      return m_uploadPercent ? QStringLiteral("Mengunggah audio (%1%)").arg(*m_uploadPercent)
                             : QStringLiteral("Mengunggah audio");
    case RecorderProcessingStep::transcribing:
      return QStringLiteral("Transkripsi");
    case RecorderProcessingStep::summarizing:
      return QStringLiteral("Ringkasan");
    case RecorderProcessingStep::embedding:
      return QStringLiteral("Embedding");
  }
  return QString();
}

bool VoiceRecorderProcessingChecklist::isDone(RecorderProcessingStep step) const {
  return m_done[indexOf(step)];
}

bool VoiceRecorderProcessingChecklist::allDone() const {
  return !current().has_value();
}

std::optional<RecorderProcessingStep> VoiceRecorderProcessingChecklist::current() const {
  for (RecorderProcessingStep step : steps()) {
    if (!isDone(step)) return step;
  }
  return std::nullopt;
}

bool VoiceRecorderProcessingChecklist::markDone(RecorderProcessingStep step) {
  bool changed = false;
  // A later step cannot end before the ones it builds on.
  for (std::size_t i = 0; i <= indexOf(step); ++i) {
    changed = changed || !m_done[i];
    m_done[i] = true;
  }
  if (m_failed && indexOf(*m_failed) <= indexOf(step)) {
    m_failed.reset();
    changed = true;
  }
  return changed;
}

void VoiceRecorderProcessingChecklist::markAllDone() {
  markDone(RecorderProcessingStep::embedding);
}

bool VoiceRecorderProcessingChecklist::applyStageEvent(const SyncStageEvent& event) {
  const std::optional<RecorderProcessingStep> step = stepOfStage(event.stage);
  if (!step) return false;
  if (event.outcome == NoteSyncEngine::kCompleted) return markDone(*step);
  if (isDone(*step)) return false;
  m_failed = step;
  return true;
}

bool VoiceRecorderProcessingChecklist::applyUploadProgress(qint64 sent, qint64 total) {
  if (total <= 0) return false;
  const int percent = int(std::clamp<qint64>(sent * 100 / total, 0, 100));
  if (m_uploadPercent && *m_uploadPercent >= percent) return false;
  m_uploadPercent = percent;
  return true;
}

}  // namespace kivo
