#pragma once

#include <QWidget>

class QComboBox;
class QLabel;
class QToolButton;

namespace kivo {

class VoiceRecorderBottomSheetController;

// The meeting application to record: the applications playing audio now, which can be
// chosen, then the built-in meeting applications the host did not find, greyed out as
// hints ("Zoom (tidak sedang berjalan)"), and a button that asks the host again. While no
// application plays, the list says so and tells the user what to do.
class VoiceRecorderTargetPicker final : public QWidget {
  Q_OBJECT
public:
  static inline const QString kCaption = QStringLiteral("Aplikasi Rapat Target (Per-Process)");
  static inline const QString kNothingPlays =
      QStringLiteral("Tidak ada aplikasi yang sedang memutar audio");
  static inline const QString kNothingPlaysNote = QStringLiteral(
      "Buka aplikasi rapat dan mulai panggilannya, lalu tekan Muat Ulang agar aplikasinya "
      "muncul di daftar.");
  static inline const QString kRefresh = QStringLiteral("Muat ulang daftar aplikasi");

  explicit VoiceRecorderTargetPicker(VoiceRecorderBottomSheetController* controller,
                                     QWidget* parent = nullptr);

  void render(const VoiceRecorderBottomSheetController& controller);

private:
  QComboBox* m_dropdown = nullptr;
  QToolButton* m_refresh = nullptr;
  QLabel* m_note = nullptr;
};

}  // namespace kivo
