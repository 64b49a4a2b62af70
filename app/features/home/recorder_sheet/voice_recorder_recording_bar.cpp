#include "features/home/recorder_sheet/voice_recorder_recording_bar.h"

#include "core/async/spawn.h"
#include "core/ui/bottom_sheet.h"
#include "core/ui/theme.h"
#include "features/home/recorder_sheet/voice_recorder_bottom_sheet.h"
#include "features/home/recorder_sheet/voice_recorder_bottom_sheet_level_meter.h"
#include "features/home/recorder_sheet/voice_recorder_bottom_sheet_widgets.h"
#include "features/home/recorder_sheet/voice_recorder_stop_confirmation.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QResizeEvent>

#include <algorithm>

namespace kivo {

namespace {

using recorder_icons::Glyph;
using namespace recorder_sheet_ui;

const QString kOpen = QStringLiteral("Buka Perekam");
const QString kStop = QStringLiteral("Selesai");

}  // namespace

VoiceRecorderRecordingBar::VoiceRecorderRecordingBar(QWidget* parent) : QFrame(parent) {
  const ui::ColorScheme& c = ui::appScheme();
  setObjectName(QStringLiteral("recording_bar"));
  setAccessibleName(QStringLiteral("Bilah rekaman"));
  setStyleSheet(QStringLiteral("QFrame#recording_bar { background: %1; border-bottom: 1px solid "
                               "%2; }")
                    .arg(recordingTint().container.name(QColor::HexRgb),
                         c.outlineVariant.name(QColor::HexRgb)));
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(16, 6, 12, 6);
  row->setSpacing(10);

  m_statusIcon = new QLabel(this);
  m_statusIcon->setObjectName(QStringLiteral("recording_bar_status_icon"));
  m_statusIcon->setFixedSize(16, 16);
  row->addWidget(m_statusIcon, 0, Qt::AlignVCenter);
  m_status = textLabel(QString(), this, recordingTint().onContainer, 1.0, QFont::DemiBold);
  m_status->setObjectName(QStringLiteral("recording_bar_status"));
  m_status->setWordWrap(false);
  row->addWidget(m_status, 0, Qt::AlignVCenter);

  m_elapsed = new QLabel(this);
  m_elapsed->setObjectName(QStringLiteral("recording_bar_elapsed"));
  // Fixed-width digits keep the clock from jittering as it counts.
  QFont clock = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  clock.setPointSizeF(font().pointSizeF() * 1.15);
  clock.setWeight(QFont::DemiBold);
  m_elapsed->setFont(clock);
  setInk(m_elapsed, recordingTint().onContainer);
  row->addWidget(m_elapsed, 0, Qt::AlignVCenter);

  m_level = new VoiceRecorderBottomSheetLevelMeter(QStringLiteral("Level"), this);
  m_level->setObjectName(QStringLiteral("recording_bar_level"));
  m_level->setAccessibleName(QStringLiteral("Level audio"));
  m_level->setMaximumWidth(220);
  row->addWidget(m_level, 1, Qt::AlignVCenter);

  m_open = outlinedButton(QStringLiteral("recording_bar_open_btn"), kOpen, this);
  m_open->setIcon(QIcon(recorder_icons::pixmap(Glyph::expand, c.primary, 18)));
  m_open->setToolTip(QStringLiteral("Tampilkan perekam lagi"));
  row->addWidget(m_open, 0, Qt::AlignVCenter);
  m_stop = filledButton(QStringLiteral("recording_bar_stop_btn"), kStop, this);
  m_stop->setIcon(QIcon(recorder_icons::pixmap(Glyph::stop, c.onPrimary, 18)));
  m_stop->setAccessibleName(QStringLiteral("Hentikan rekaman dan proses AI"));
  m_stop->setToolTip(QStringLiteral(
      "Hentikan rekaman lalu proses AI, sama seperti \u201cSelesai & Proses AI\u201d"));
  row->addWidget(m_stop, 0, Qt::AlignVCenter);

  _applyWidth(width());
  connect(m_open, &QPushButton::clicked, this, [this] { revealSheet(); });
  connect(m_stop, &QPushButton::clicked, this, &VoiceRecorderRecordingBar::_askToStop);
  hide();
}

void VoiceRecorderRecordingBar::resizeEvent(QResizeEvent* event) {
  QFrame::resizeEvent(event);
  _applyWidth(event->size().width());
}

void VoiceRecorderRecordingBar::_applyWidth(int width) {
  const bool compact = width < kCompactBelowWidth;
  // Narrow windows keep the clock, the level and both actions; the names move to tooltips
  // and accessible names, which the buttons keep either way.
  m_open->setText(compact ? QString() : buttonText(kOpen));
  m_stop->setText(compact ? QString() : buttonText(kStop));
  m_status->setVisible(!compact);
}

void VoiceRecorderRecordingBar::attach(ui::BottomSheet* sheet) {
  if (m_view) disconnect(m_view, nullptr, this, nullptr);
  m_sheet = sheet;
  m_view = sheet ? qobject_cast<VoiceRecorderBottomSheet*>(sheet->content()) : nullptr;
  if (!m_view) {
    hide();
    return;
  }
  m_view->setHideAvailable(true);
  connect(m_view, &VoiceRecorderBottomSheet::hideRequested, this,
          &VoiceRecorderRecordingBar::_hideSheet);
  // Closed for good (its close button, Tutup): nothing is left to stand in for.
  connect(m_view, &QObject::destroyed, this, [this] {
    m_sheet = nullptr;
    hide();
  });
  if (VoiceRecorderBottomSheetController* controller = _controller()) {
    connect(controller, &VoiceRecorderBottomSheetController::changed, this,
            &VoiceRecorderRecordingBar::_render);
    connect(controller, &VoiceRecorderBottomSheetController::levelsReported, this,
            [this](int micPeak, int systemPeak) {
              if (isVisible()) m_level->reportPeak(std::max(micPeak, systemPeak));
            });
  }
}

ui::BottomSheet* VoiceRecorderRecordingBar::sheet() const {
  return m_sheet;
}

bool VoiceRecorderRecordingBar::isStandingIn() const {
  return m_sheet && !m_sheet->isDismissed() && m_sheet->isHidden();
}

VoiceRecorderBottomSheetController* VoiceRecorderRecordingBar::_controller() const {
  return m_view ? m_view->controller() : nullptr;
}

bool VoiceRecorderRecordingBar::revealSheet() {
  if (!m_sheet || m_sheet->isDismissed()) return false;
  hide();
  m_sheet->show();
  m_sheet->raise();
  m_sheet->panel()->setFocus(Qt::OtherFocusReason);
  return true;
}

void VoiceRecorderRecordingBar::_hideSheet() {
  VoiceRecorderBottomSheetController* controller = _controller();
  if (!m_sheet || !controller || !controller->isRecording()) return;
  m_sheet->hide();
  _render();
  show();
  m_stop->setFocus(Qt::OtherFocusReason);
}

void VoiceRecorderRecordingBar::_render() {
  if (!isStandingIn()) return;
  VoiceRecorderBottomSheetController* controller = _controller();
  // The recording ended some other way (a failure): the sheet says what happened.
  if (!controller || !controller->isRecording()) {
    revealSheet();
    return;
  }
  const ui::ColorScheme& c = ui::appScheme();
  const bool paused = controller->isPaused();
  m_statusIcon->setPixmap(paused ? recorder_icons::pixmap(Glyph::pause, c.onSurfaceVariant, 16)
                                 : recorder_icons::pixmap(Glyph::recordDot, c.error, 16));
  m_status->setText(paused ? QStringLiteral("Dijeda") : QStringLiteral("Merekam"));
  const QString clock =
      VoiceRecorderBottomSheetController::_formatTime(controller->elapsedSeconds());
  m_elapsed->setText(clock);
  m_elapsed->setAccessibleName(QStringLiteral("Durasi rekaman ") + clock);
  m_stop->setEnabled(!controller->isBusy());
}

void VoiceRecorderRecordingBar::_askToStop() {
  VoiceRecorderBottomSheetController* controller = _controller();
  if (!controller || !controller->isRecording()) return;
  const QPointer<VoiceRecorderRecordingBar> self(this);
  VoiceRecorderStopConfirmation::ask(
      this, VoiceRecorderStopConfirmation::kFinishConsequence, [self] {
        if (!self) return;
        VoiceRecorderBottomSheetController* confirmed = self->_controller();
        if (!confirmed || !confirmed->isRecording()) return;
        // The steps of the processing are followed on the sheet.
        self->revealSheet();
        spawn(confirmed->_stopAndProcessRecording(), confirmed);
      });
}

}  // namespace kivo
