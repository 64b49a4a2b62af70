#pragma once

#include "features/home/recorder_sheet/voice_recorder_processing_checklist.h"

#include <QHash>
#include <QWidget>

class QLabel;

namespace kivo {

// The processing stage of the recorder sheet: a running bar, the line of the current stage,
// and below it the steps of the road, each ticked as it ends (the upload with how much of the
// audio has gone out), so a long meeting's processing can be followed step by step.
class VoiceRecorderProcessingView final : public QWidget {
  Q_OBJECT
public:
  explicit VoiceRecorderProcessingView(QWidget* parent = nullptr);

  // The stage's own line ("Memangkas Keheningan (Silero VAD)...").
  void setStageText(const QString& text);
  void showChecklist(const VoiceRecorderProcessingChecklist& checklist);
  // Off once the road stopped at a failure: the steps stay to show how far it got, the
  // running bar and the stage line go.
  void setRunning(bool running);

private:
  struct StepRow {
    QWidget* row = nullptr;
    QLabel* icon = nullptr;
    QLabel* text = nullptr;
  };

  QWidget* m_progress = nullptr;
  QLabel* m_stageText = nullptr;
  QHash<int, StepRow> m_rows;
};

}  // namespace kivo
