#pragma once

#include "core/sync/note_sync_engine.h"

#include <QList>
#include <QString>

#include <array>
#include <optional>

namespace kivo {

// The steps a stopped recording goes through before it is a note, in the order they run.
enum class RecorderProcessingStep {
  trimming,
  packing,
  uploading,
  transcribing,
  summarizing,
  embedding,
};

// The processing road as a list the user can follow: which steps have ended, which one runs
// now, which one failed, and how much of the audio has gone out. Fed by the finishing road's
// announcements, the upload's progress and the sync engine's stage events; it never goes
// back, so a retry keeps what an earlier attempt finished.
class VoiceRecorderProcessingChecklist final {
public:
  [[nodiscard]] static const QList<RecorderProcessingStep>& steps();
  // "trim", "pack", "upload", "transcribe", "summarize", "embed": object name suffixes.
  [[nodiscard]] static QString key(RecorderProcessingStep step);

  // "Memangkas keheningan", "Mengemas audio", "Mengunggah audio" (with " (42%)" once the
  // upload reported its progress), "Transkripsi", "Ringkasan", "Embedding".
  [[nodiscard]] QString label(RecorderProcessingStep step) const;

  [[nodiscard]] bool isDone(RecorderProcessingStep step) const;
  [[nodiscard]] bool allDone() const;
  // The first step not done yet; none once all are.
  [[nodiscard]] std::optional<RecorderProcessingStep> current() const;
  // The step whose last attempt failed, until it is tried again.
  [[nodiscard]] std::optional<RecorderProcessingStep> failedStep() const { return m_failed; }
  // 0 … 100, once the upload reported how far it got.
  [[nodiscard]] std::optional<int> uploadPercent() const { return m_uploadPercent; }

  // Marks `step` and every step before it as done. Returns whether anything changed.
  bool markDone(RecorderProcessingStep step);
  void markAllDone();
  // A new attempt begins: the failed mark goes, what is done stays done.
  void clearFailure() { m_failed.reset(); }
  bool applyStageEvent(const SyncStageEvent& event);
  bool applyUploadProgress(qint64 sent, qint64 total);

private:
  std::array<bool, 6> m_done{};
  std::optional<RecorderProcessingStep> m_failed;
  std::optional<int> m_uploadPercent;
};

}  // namespace kivo
