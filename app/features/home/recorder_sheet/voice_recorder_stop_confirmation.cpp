#include "features/home/recorder_sheet/voice_recorder_stop_confirmation.h"

#include <QMessageBox>
#include <QPushButton>

namespace kivo {

QMessageBox* VoiceRecorderStopConfirmation::ask(QWidget* parent, const QString& consequence,
                                                std::function<void()> onConfirmed) {
  auto* box = new QMessageBox(parent ? parent->window() : nullptr);
  box->setObjectName(QStringLiteral("recorder_stop_confirm_dialog"));
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setWindowModality(Qt::WindowModal);
  box->setIcon(QMessageBox::Question);
  box->setWindowTitle(kQuestion);
  box->setText(kQuestion);
  box->setInformativeText(consequence);
  box->setAccessibleName(kQuestion);
  box->setAccessibleDescription(consequence);
  QPushButton* stop = box->addButton(kStop, QMessageBox::DestructiveRole);
  stop->setObjectName(QStringLiteral("recorder_stop_confirm_btn"));
  stop->setAccessibleName(kStop);
  QPushButton* keep = box->addButton(kKeepRecording, QMessageBox::RejectRole);
  keep->setObjectName(QStringLiteral("recorder_stop_cancel_btn"));
  keep->setAccessibleName(kKeepRecording);
  // Enter and Escape both keep the recording: stopping takes a deliberate choice.
  box->setDefaultButton(keep);
  box->setEscapeButton(keep);
  QObject::connect(box, &QMessageBox::buttonClicked, box,
                   [stop, onConfirmed = std::move(onConfirmed)](QAbstractButton* clicked) {
                     if (clicked == stop && onConfirmed) onConfirmed();
                   });
  box->open();
  return box;
}

}  // namespace kivo
