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
class VoiceRecorderProcessingView;
class VoiceRecorderTargetPicker;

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
  // The close button's action: while a session records, asks "Hentikan rekaman?" first and
  // dismisses only on confirmation; otherwise dismisses at once.
  void requestClose();

  // Offers the hide button while recording; whoever hosts the recording bar turns it on.
  void setHideAvailable(bool available);

signals:
  // The user wants to work elsewhere while the recording goes on: hide the sheet, keep it.
  void hideRequested();

private:
  void _buildHeader(QVBoxLayout* layout);
  QWidget* _buildStartForm();
  QWidget* _buildRecordingView();
  QWidget* _buildOutcome(bool success);
  void _render();
  void _renderOutcome(RecorderPipelineStage stage);
  void _renderStartForm();
  void _renderRecording();

  QPointer<VoiceRecorderBottomSheetController> m_controller;

  QWidget* m_startForm = nullptr;
  QWidget* m_pairingBanner = nullptr;
  QLineEdit* m_titleField = nullptr;
  VoiceRecorderBottomSheetSwitch* m_systemSwitch = nullptr;
  QWidget* m_adminBanner = nullptr;
  QWidget* m_systemOptions = nullptr;
  VoiceRecorderTargetPicker* m_targetPicker = nullptr;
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

  QToolButton* m_hideButton = nullptr;
  bool m_hideAvailable = false;

  VoiceRecorderProcessingView* m_processingView = nullptr;
  QWidget* m_completedView = nullptr;
  QWidget* m_errorView = nullptr;
  QLabel* m_errorIcon = nullptr;
  QLabel* m_errorHeading = nullptr;
  QLabel* m_errorTitle = nullptr;
  QLabel* m_errorText = nullptr;
  QPushButton* m_retryButton = nullptr;
};

// Opens the recorder as a modal bottom sheet over the window of `caller`. "Tutup", Escape
// and a tap outside close it, except while it records: then only the close button does, after
// asking. Closing stops whatever still records.
ui::BottomSheet* showVoiceRecorderBottomSheet(QWidget* caller, VoiceRecorderSheetParams params);

// The same, parameter by parameter, as the home screen holds them.
ui::BottomSheet* showVoiceRecorderBottomSheet(
    QWidget* caller, QString workspaceId, std::shared_ptr<LocalKivoDatabase> database,
    std::shared_ptr<SileroVadService> vadService, std::shared_ptr<NativeAudioRemuxer> remuxer,
    std::shared_ptr<NoteSyncEngine> syncEngine, std::optional<QString> initialTitle,
    bool allowDesktopSystemAudio, std::function<void(NoteSyncResult)> onCompleted,
    std::shared_ptr<BinaryMessenger> messenger);

}  // namespace kivo
