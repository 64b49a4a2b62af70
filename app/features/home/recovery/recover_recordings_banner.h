#pragma once

#include "core/models/local_entities.h"

#include <QFrame>
#include <QList>
#include <QTimer>

#include <functional>

class QLabel;
class QBoxLayout;
class QPushButton;

namespace kivo {

namespace ui {
class BottomSheet;
}

// What the home screen does with the session the user picked: finalise it and send it through
// trimming, packing and sync.
using RecoverSessionAction = std::function<void(const LocalRecordingSessionEntity&)>;

// The amber card on the home screen that offers sessions a crash or forced quit left behind.
// Hidden (taking no space) while there is nothing to recover; while a recovery runs both
// buttons are disabled and the filled one spins instead of showing its label.
class RecoverRecordingsBanner final : public QFrame {
  Q_OBJECT
public:
  RecoverRecordingsBanner(QList<LocalRecordingSessionEntity> sessions,
                          RecoverSessionAction onRecover, bool isRecovering,
                          QWidget* parent = nullptr);

  // The home screen updates the card in place after each load and recovery.
  void setSessions(QList<LocalRecordingSessionEntity> sessions);
  void setRecovering(bool recovering);

  [[nodiscard]] const QList<LocalRecordingSessionEntity>& sessions() const { return m_sessions; }
  [[nodiscard]] bool isRecovering() const { return m_recovering; }
  // "Ditemukan N Rekaman Belum Selesai".
  [[nodiscard]] static QString titleFor(qsizetype count);

  // Below this width the two buttons stack, so neither is cut off on a narrow phone.
  static constexpr int kStackButtonsBelowWidth = 460;
  [[nodiscard]] QSize minimumSizeHint() const override;

signals:
  // "Tinjau & Pulihkan" opened the selection sheet.
  void reviewOpened(kivo::ui::BottomSheet* sheet);
  // The recover action is about to run on this session (from the card or the sheet).
  void recoverRequested(QString sessionId);

protected:
  void resizeEvent(QResizeEvent* event) override;

private:
  void _render();
  void _recover(const LocalRecordingSessionEntity& session);
  void _openReview();

  QList<LocalRecordingSessionEntity> m_sessions;
  RecoverSessionAction m_onRecover;
  bool m_recovering = false;

  QLabel* m_title = nullptr;
  QPushButton* m_reviewButton = nullptr;
  QBoxLayout* m_buttons = nullptr;
  QPushButton* m_recoverButton = nullptr;
  QTimer m_spinner;
  int m_spinnerAngle = 0;
};

// The selection sheet: one item per recoverable session, each with its own "Pulihkan & Proses"
// button, which closes the sheet and then runs `onRecover` on that session.
ui::BottomSheet* showRecoverRecordingsModal(QWidget* caller, RecoverSessionAction onRecover,
                                            QList<LocalRecordingSessionEntity> sessions);

}  // namespace kivo
