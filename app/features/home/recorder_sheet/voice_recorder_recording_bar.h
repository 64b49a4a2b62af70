#pragma once

#include <QFrame>
#include <QPointer>

class QLabel;
class QPushButton;

namespace kivo {

class VoiceRecorderBottomSheet;
class VoiceRecorderBottomSheetController;
class VoiceRecorderBottomSheetLevelMeter;

namespace ui {
class BottomSheet;
}

// A small bar in the main window for a recording whose sheet is hidden, so the user can read
// notes while a meeting records: the running clock, the input level, a stop button and a way
// back to the sheet. Hiding the sheet keeps it (and the recorder, the capture and the clock
// its controller owns) alive; the bar only shows it. The bar's stop asks first and then takes
// the "Selesai & Proses AI" road with the sheet shown again, so the processing can be
// followed. The bar is hidden while no hidden recording is there.
class VoiceRecorderRecordingBar final : public QFrame {
  Q_OBJECT
public:
  explicit VoiceRecorderRecordingBar(QWidget* parent = nullptr);

  // Follows the recorder in `sheet`: offers its hide button and hides the sheet into this bar
  // when asked.
  void attach(ui::BottomSheet* sheet);
  // The recorder sheet followed, shown or hidden; null once it is closed.
  [[nodiscard]] ui::BottomSheet* sheet() const;
  // Shows the followed sheet again (and hides the bar); false when there is none.
  bool revealSheet();
  // The sheet is hidden and this bar stands for it.
  [[nodiscard]] bool isStandingIn() const;

  // Below this width the buttons show their icons only and the status word goes.
  static constexpr int kCompactBelowWidth = 600;

protected:
  void resizeEvent(QResizeEvent* event) override;

private:
  void _applyWidth(int width);
  void _hideSheet();
  void _render();
  void _askToStop();
  [[nodiscard]] VoiceRecorderBottomSheetController* _controller() const;

  QPointer<ui::BottomSheet> m_sheet;
  QPointer<VoiceRecorderBottomSheet> m_view;
  QLabel* m_statusIcon = nullptr;
  QLabel* m_status = nullptr;
  QLabel* m_elapsed = nullptr;
  VoiceRecorderBottomSheetLevelMeter* m_level = nullptr;
  QPushButton* m_open = nullptr;
  QPushButton* m_stop = nullptr;
};

}  // namespace kivo
