#pragma once

#include "features/home/recorder_sheet/voice_recorder_bottom_sheet_controller.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace kivo {

class VoiceRecorderBottomSheetLevelMeter;
class VoiceRecorderBottomSheetSwitch;

namespace ui {
class BottomSheet;
}

// The sheet in which the user records a meeting: the start form, the running recording with
// its clock, pause and device switch, the processing stages and the final outcome. The logic
// lives in VoiceRecorderBottomSheetController; this widget shows it and forwards the clicks.
// Controls carry their keys as object names.
class VoiceRecorderBottomSheet final : public QWidget {
  Q_OBJECT
public:
  explicit VoiceRecorderBottomSheet(VoiceRecorderSheetParams params, QWidget* parent = nullptr);
  // Closes the controller, which then finishes the recording in the background.
  ~VoiceRecorderBottomSheet() override;

  // Null once the sheet was closed and the controller released everything.
  [[nodiscard]] VoiceRecorderBottomSheetController* controller() const { return m_controller; }

  // Dismisses the enclosing bottom sheet (or closes this widget when shown on its own) and
  // runs the controller's close.
  void dismiss();

private:
  void _buildHeader(QVBoxLayout* layout);
  QWidget* _buildStartForm();
  QWidget* _buildRecordingView();
  QWidget* _buildProcessingView();
  QWidget* _buildOutcome(bool success);
  void _render();
  void _renderStartForm();
  void _renderRecording();

  QPointer<VoiceRecorderBottomSheetController> m_controller;

  QWidget* m_startForm = nullptr;
  QWidget* m_pairingBanner = nullptr;
  QLineEdit* m_titleField = nullptr;
  VoiceRecorderBottomSheetSwitch* m_systemSwitch = nullptr;
  QWidget* m_adminBanner = nullptr;
  QWidget* m_systemOptions = nullptr;
  QComboBox* m_targetDropdown = nullptr;
  QCheckBox* m_consentBox = nullptr;
  QPushButton* m_startButton = nullptr;

  QWidget* m_recordingView = nullptr;
  QLabel* m_elapsed = nullptr;
  QLabel* m_statusIcon = nullptr;
  QLabel* m_statusText = nullptr;
  QWidget* m_systemIndicator = nullptr;
  QLabel* m_systemIndicatorText = nullptr;
  QLabel* m_gapsBadge = nullptr;
  VoiceRecorderBottomSheetLevelMeter* m_micLevel = nullptr;
  VoiceRecorderBottomSheetLevelMeter* m_systemLevel = nullptr;
  QLabel* m_ingestError = nullptr;
  QLabel* m_microphoneProblem = nullptr;
  QLabel* m_actionError = nullptr;
  QPushButton* m_switchButton = nullptr;
  QPushButton* m_resumeButton = nullptr;
  QPushButton* m_pauseButton = nullptr;
  QPushButton* m_stopButton = nullptr;

  QWidget* m_processingView = nullptr;
  QLabel* m_processingText = nullptr;
  QWidget* m_completedView = nullptr;
  QWidget* m_errorView = nullptr;
  QLabel* m_errorText = nullptr;
};

// Opens the recorder as a modal bottom sheet over the window of `caller`. Escape, the close
// button, "Tutup" and a tap outside all close it; closing stops whatever still records.
ui::BottomSheet* showVoiceRecorderBottomSheet(QWidget* caller, VoiceRecorderSheetParams params);

// The same, parameter by parameter, as the home screen holds them.
ui::BottomSheet* showVoiceRecorderBottomSheet(
    QWidget* caller, QString workspaceId, std::shared_ptr<LocalKivoDatabase> database,
    std::shared_ptr<SileroVadService> vadService, std::shared_ptr<NativeAudioRemuxer> remuxer,
    std::shared_ptr<NoteSyncEngine> syncEngine, std::optional<QString> initialTitle,
    bool allowDesktopSystemAudio, std::function<void(NoteSyncResult)> onCompleted,
    std::shared_ptr<BinaryMessenger> messenger);

}  // namespace kivo
