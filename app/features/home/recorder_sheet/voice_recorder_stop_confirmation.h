#pragma once

#include <QString>

#include <functional>

class QMessageBox;
class QWidget;

namespace kivo {

// Asks "Hentikan rekaman?" before a running recording stops, so that one key press or a
// stray click cannot end a meeting's recording. `consequence` says what stopping does from
// where it was asked. The dialog is window-modal and does not block: `onConfirmed` runs only
// when the user chooses "Hentikan"; "Lanjutkan Merekam" (the default, also Escape) keeps
// recording. The dialog deletes itself once answered.
class VoiceRecorderStopConfirmation final {
public:
  VoiceRecorderStopConfirmation() = delete;

  static inline const QString kQuestion = QStringLiteral("Hentikan rekaman?");
  static inline const QString kStop = QStringLiteral("Hentikan");
  static inline const QString kKeepRecording = QStringLiteral("Lanjutkan Merekam");
  // The close button: the recording stops without processing and waits on the home.
  static inline const QString kCloseConsequence = QStringLiteral(
      "Perekaman berhenti dan perekam ditutup tanpa memproses audio. Rekaman tetap tersimpan dan "
      "dapat dipulihkan dari beranda.");
  // The recording bar: the same as "Selesai & Proses AI".
  static inline const QString kFinishConsequence = QStringLiteral(
      "Perekaman berhenti, lalu audio diproses AI seperti \u201cSelesai & Proses AI\u201d.");

  static QMessageBox* ask(QWidget* parent, const QString& consequence,
                          std::function<void()> onConfirmed);
};

}  // namespace kivo
