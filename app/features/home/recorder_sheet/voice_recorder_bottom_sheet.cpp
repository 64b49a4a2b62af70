#include "features/home/recorder_sheet/voice_recorder_bottom_sheet.h"

#include "core/async/spawn.h"
#include "core/errors/failure_ux.h"
#include "core/ui/bottom_sheet.h"
#include "core/ui/theme.h"
#include "features/home/recorder_sheet/voice_recorder_bottom_sheet_icons.h"
#include "features/home/recorder_sheet/voice_recorder_bottom_sheet_level_meter.h"
#include "features/home/recorder_sheet/voice_recorder_bottom_sheet_switch.h"
#include "features/home/recorder_sheet/voice_recorder_bottom_sheet_widgets.h"
#include "features/home/recorder_sheet/voice_recorder_processing_view.h"
#include "features/home/recorder_sheet/voice_recorder_stop_confirmation.h"
#include "features/home/recorder_sheet/voice_recorder_target_picker.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFontDatabase>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace kivo {

namespace {

using recorder_icons::Glyph;
using namespace recorder_sheet_ui;

const QString kSwitchTitle = QStringLiteral("Rekam Audio Peserta Rapat (System Loopback)");
const QString kSwitchSubtitle =
    QStringLiteral("Mode per-process (Meet/Zoom/Teams) tanpa bot cloud dan bebas notifikasi OS.");
const QString kAdminNote = QStringLiteral(
    "Dinonaktifkan oleh Admin Workspace (allow_desktop_system_audio = 0). Hanya mikrofon lokal "
    "yang diizinkan.");
const QString kDisclosure = QStringLiteral(
    "Pengungkapan Wajib UU PDP: Anda akan merekam suara peserta rapat lain melalui audio sistem "
    "desktop. Pastikan seluruh peserta telah diberitahu dan menyetujui perekaman.");
const QString kConsent =
    QStringLiteral("Saya menyatakan peserta rapat telah diinformasikan sesuai ketentuan UU PDP.");
const QString kClose = QStringLiteral("Tutup");
const QString kPairingNeeded = QStringLiteral(
    "Perangkat belum terhubung. Hubungkan komputer ini dengan aplikasi mobile Kivo AI sebelum "
    "merekam, agar rekaman dapat disinkronkan dan diproses AI.");
const QString kPairDevice = QStringLiteral("Hubungkan Perangkat");

// Clicking the wrapped text beside a checkbox ticks it, like a checkbox's own label would.
class ToggleOnClick final : public QObject {
public:
  ToggleOnClick(QCheckBox* box, QObject* parent) : QObject(parent), m_box(box) {}

protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    // Goes through click() rather than setChecked() so that the box behaves as if pressed itself;
    // its toggled signal then carries the new value to the controller.
    if (event->type() == QEvent::MouseButtonRelease && m_box->isEnabled()) m_box->click();
    return QObject::eventFilter(watched, event);
  }

private:
  // Borrowed, not owned. The label that owns this filter and the box share the same parent widget.
  QCheckBox* m_box;
};

}  // namespace

VoiceRecorderBottomSheet::VoiceRecorderBottomSheet(VoiceRecorderSheetParams params, QWidget* parent)
    : QWidget(parent), m_controller(new VoiceRecorderBottomSheetController(std::move(params))) {
  setObjectName(QStringLiteral("voice_recorder_bottom_sheet"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(24, 8, 24, 24);
  layout->setSpacing(16);
  _buildHeader(layout);

  m_startForm = _buildStartForm();
  m_recordingView = _buildRecordingView();
  m_processingView = new VoiceRecorderProcessingView(this);
  m_completedView = _buildOutcome(true);
  m_errorView = _buildOutcome(false);
  for (QWidget* page : std::initializer_list<QWidget*>{
           m_startForm, m_recordingView, m_processingView, m_completedView, m_errorView}) {
    layout->addWidget(page);
  }
  layout->addStretch(1);

  VoiceRecorderBottomSheetController* controller = m_controller;
  connect(controller, &VoiceRecorderBottomSheetController::changed, this,
          &VoiceRecorderBottomSheet::_render);
  connect(controller, &VoiceRecorderBottomSheetController::levelsReported, this,
          [this](int micPeak, int systemPeak) {
            m_micLevel->reportPeak(micPeak);
            m_systemLevel->reportPeak(systemPeak);
          });
  _render();
  spawn(controller->_loadLoopbackTargets(), controller);
  spawn(controller->_checkSession(), controller);
}

VoiceRecorderBottomSheet::~VoiceRecorderBottomSheet() {
  if (m_controller) {
    // Disconnected before closing, so that a signal raised by close() or by later work in the
    // controller does not render into a sheet that is being destroyed.
    disconnect(m_controller, nullptr, this, nullptr);
    m_controller->close();
  }
}

// Closes the controller first, then the enclosing bottom sheet, or the widget itself when it was
// shown without one. In a bottom sheet the dismissal handler and the destructor close the
// controller again, so its close() has to tolerate repeated calls.
void VoiceRecorderBottomSheet::dismiss() {
  if (m_controller) m_controller->close();
  if (ui::BottomSheet* sheet = ui::BottomSheet::enclosing(this)) {
    sheet->dismiss();
  } else {
    close();
  }
}

void VoiceRecorderBottomSheet::requestClose() {
  if (!m_controller || !m_controller->isRecording()) {
    dismiss();
    return;
  }
  const QPointer<VoiceRecorderBottomSheet> self(this);
  VoiceRecorderStopConfirmation::ask(this, VoiceRecorderStopConfirmation::kCloseConsequence,
                                     [self] {
                                       if (self) self->dismiss();
                                     });
}

void VoiceRecorderBottomSheet::setHideAvailable(bool available) {
  m_hideAvailable = available;
  _render();
}

void VoiceRecorderBottomSheet::_buildHeader(QVBoxLayout* layout) {
  const ui::ColorScheme& c = ui::appScheme();
  auto* row = new QHBoxLayout;
  row->setSpacing(12);
  row->addWidget(iconLabel(Glyph::microphone, c.primary, this), 0, Qt::AlignVCenter);
  QLabel* title = textLabel(
      QStringLiteral("Perekam Suara AI (") + m_controller->workspaceId() + QLatin1Char(')'), this,
      c.onSurface, 1.25, QFont::DemiBold);
  title->setObjectName(QStringLiteral("recorder_sheet_title"));
  row->addWidget(title, 1);
  const QString hideText = QStringLiteral("Sembunyikan ke bilah rekaman");
  m_hideButton = new QToolButton(this);
  m_hideButton->setObjectName(QStringLiteral("recorder_hide_btn"));
  m_hideButton->setIcon(QIcon(recorder_icons::pixmap(Glyph::minimize, c.onSurfaceVariant)));
  m_hideButton->setIconSize(QSize(24, 24));
  m_hideButton->setFixedSize(40, 40);
  m_hideButton->setAutoRaise(true);
  m_hideButton->setAccessibleName(hideText);
  m_hideButton->setToolTip(
      QStringLiteral("Sembunyikan perekam; rekaman tetap berjalan di bilah rekaman"));
  connect(m_hideButton, &QToolButton::clicked, this, &VoiceRecorderBottomSheet::hideRequested);
  row->addWidget(m_hideButton, 0, Qt::AlignTop);
  auto* close = new QToolButton(this);
  close->setObjectName(QStringLiteral("recorder_close_btn"));
  close->setIcon(QIcon(recorder_icons::pixmap(Glyph::close, c.onSurfaceVariant)));
  close->setIconSize(QSize(24, 24));
  close->setFixedSize(40, 40);
  close->setAutoRaise(true);
  close->setAccessibleName(kClose);
  close->setToolTip(kClose);
  connect(close, &QToolButton::clicked, this, &VoiceRecorderBottomSheet::requestClose);
  row->addWidget(close, 0, Qt::AlignTop);
  layout->addLayout(row);
}

QWidget* VoiceRecorderBottomSheet::_buildStartForm() {
  const ui::ColorScheme& c = ui::appScheme();
  auto* form = new QWidget(this);
  form->setObjectName(QStringLiteral("recorder_start_form"));
  auto* column = new QVBoxLayout(form);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(16);

  QFrame* pairing =
      tintedCard(QStringLiteral("banner_pairing_required"), warningTint().container, form);
  auto* pairingColumn = new QVBoxLayout(pairing);
  pairingColumn->setContentsMargins(0, 0, 0, 12);
  pairingColumn->setSpacing(0);
  auto* pairingText = new QFrame(pairing);
  noteCard(pairingText, Glyph::warning, warningTint(), kPairingNeeded);
  pairingColumn->addWidget(pairingText);
  QPushButton* pairButton =
      filledButton(QStringLiteral("recorder_pair_device_btn"), kPairDevice, pairing);
  auto* pairButtonRow = new QHBoxLayout;
  // Under the text, past the warning sign.
  pairButtonRow->setContentsMargins(48, 0, 16, 0);
  pairButtonRow->addWidget(pairButton);
  pairButtonRow->addStretch(1);
  pairingColumn->addLayout(pairButtonRow);
  pairing->setAccessibleName(kPairingNeeded);
  connect(pairButton, &QPushButton::clicked, this, [this] {
    // The pairing screen opens over the home, under this modal sheet: close the sheet first.
    const std::function<void()> openPairing =
        m_controller ? m_controller->pairingRoad() : std::function<void()>();
    dismiss();
    if (openPairing) openPairing();
  });
  m_pairingBanner = pairing;
  column->addWidget(m_pairingBanner);

  auto* titleBlock = new QVBoxLayout;
  titleBlock->setSpacing(4);
  QLabel* titleCaption = textLabel(QStringLiteral("Judul Rekaman"), form, c.onSurfaceVariant, 0.9);
  titleBlock->addWidget(titleCaption);
  m_titleField = new QLineEdit(m_controller->title(), form);
  m_titleField->setObjectName(QStringLiteral("recorder_title_field"));
  m_titleField->setAccessibleName(QStringLiteral("Judul Rekaman"));
  titleCaption->setBuddy(m_titleField);
  titleBlock->addWidget(m_titleField);
  column->addLayout(titleBlock);
  connect(m_titleField, &QLineEdit::textEdited, m_controller,
          &VoiceRecorderBottomSheetController::setTitle);

  auto* switchRow = new QHBoxLayout;
  switchRow->setSpacing(16);
  auto* switchTexts = new QVBoxLayout;
  switchTexts->setSpacing(2);
  switchTexts->addWidget(textLabel(kSwitchTitle, form, c.onSurface, 1.0, QFont::DemiBold));
  switchTexts->addWidget(textLabel(kSwitchSubtitle, form, c.onSurfaceVariant, 0.9));
  switchRow->addLayout(switchTexts, 1);
  m_systemSwitch = new VoiceRecorderBottomSheetSwitch(form);
  m_systemSwitch->setObjectName(QStringLiteral("switch_desktop_system_audio"));
  m_systemSwitch->setAccessibleName(kSwitchTitle);
  switchRow->addWidget(m_systemSwitch, 0, Qt::AlignVCenter);
  column->addLayout(switchRow);
  connect(m_systemSwitch, &QAbstractButton::toggled, m_controller,
          &VoiceRecorderBottomSheetController::setSystemAudioSwitch);

  QFrame* admin = tintedCard(QStringLiteral("banner_system_audio_disabled_by_admin"),
                             warningTint().container, form);
  noteCard(admin, Glyph::warning, warningTint(), kAdminNote);
  m_adminBanner = admin;
  column->addWidget(m_adminBanner);

  m_systemOptions = new QWidget(form);
  m_systemOptions->setObjectName(QStringLiteral("recorder_system_audio_options"));
  auto* options = new QVBoxLayout(m_systemOptions);
  options->setContentsMargins(0, 0, 0, 0);
  options->setSpacing(12);
  m_targetPicker = new VoiceRecorderTargetPicker(m_controller, m_systemOptions);
  options->addWidget(m_targetPicker);

  QFrame* disclosure =
      tintedCard(QStringLiteral("banner_uupdp_disclosure"), infoTint().container, m_systemOptions);
  noteCard(disclosure, Glyph::warning, infoTint(), kDisclosure);
  options->addWidget(disclosure);

  auto* consentRow = new QHBoxLayout;
  consentRow->setSpacing(8);
  m_consentBox = new QCheckBox(m_systemOptions);
  m_consentBox->setObjectName(QStringLiteral("checkbox_uupdp_consent"));
  m_consentBox->setAccessibleName(kConsent);
  consentRow->addWidget(m_consentBox, 0, Qt::AlignTop);
  QLabel* consentText = textLabel(kConsent, m_systemOptions, c.onSurface);
  consentText->setObjectName(QStringLiteral("checkbox_uupdp_consent_text"));
  consentText->installEventFilter(new ToggleOnClick(m_consentBox, consentText));
  consentText->setCursor(Qt::PointingHandCursor);
  consentRow->addWidget(consentText, 1);
  options->addLayout(consentRow);
  connect(m_consentBox, &QCheckBox::toggled, m_controller,
          &VoiceRecorderBottomSheetController::setConsent);
  column->addWidget(m_systemOptions);

  m_startButton = filledButton(QStringLiteral("recorder_start_btn"), QString(), form);
  m_startButton->setIcon(QIcon(recorder_icons::pixmap(Glyph::microphone, c.onPrimary, 18)));
  column->addWidget(m_startButton);
  connect(m_startButton, &QPushButton::clicked, m_controller, [controller = m_controller] {
    if (controller) spawn(controller->_startRecording(), controller.data());
  });
  return form;
}

// Creates the page shared by the running and the paused recording. The resume and pause buttons
// both exist from the start, and _renderRecording() shows one of them at a time. Texts that depend
// on the recording start out empty.
QWidget* VoiceRecorderBottomSheet::_buildRecordingView() {
  const ui::ColorScheme& c = ui::appScheme();
  auto* view = new QWidget(this);
  view->setObjectName(QStringLiteral("recorder_recording_view"));
  auto* column = new QVBoxLayout(view);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(12);

  m_elapsed = new QLabel(view);
  m_elapsed->setObjectName(QStringLiteral("recorder_elapsed_text"));
  m_elapsed->setAlignment(Qt::AlignCenter);
  // Fixed-width digits keep the clock from jittering as it counts.
  QFont clockFont = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  // Sized from the sheet's font: 10 points give a 32 point clock.
  clockFont.setPointSizeF(font().pointSizeF() * 3.2);
  clockFont.setWeight(QFont::Light);
  m_elapsed->setFont(clockFont);
  setInk(m_elapsed, c.onSurface);
  column->addWidget(m_elapsed);

  auto* status = new QHBoxLayout;
  status->setSpacing(8);
  status->addStretch(1);
  m_statusIcon = new QLabel(view);
  m_statusIcon->setObjectName(QStringLiteral("recorder_status_icon"));
  m_statusIcon->setFixedSize(18, 18);
  status->addWidget(m_statusIcon);
  m_statusText = textLabel(QString(), view, c.onSurfaceVariant);
  m_statusText->setObjectName(QStringLiteral("recorder_status_text"));
  // Undoes the wrapping set by textLabel(). Between two stretches a wrapping label could be
  // squeezed into a narrow column, while this one keeps its text on one line beside the icon.
  m_statusText->setWordWrap(false);
  status->addWidget(m_statusText);
  status->addStretch(1);
  column->addLayout(status);

  QFrame* indicator = tintedCard(QStringLiteral("indicator_persistent_system_audio_recording"),
                                 recordingTint().container, view);
  // The returned label is kept because the indicator's text is known only once system audio is
  // being captured.
  m_systemIndicatorText = noteCard(indicator, Glyph::speaker, recordingTint(), QString());
  QFont indicatorFont = m_systemIndicatorText->font();
  indicatorFont.setWeight(QFont::DemiBold);
  m_systemIndicatorText->setFont(indicatorFont);
  m_systemIndicator = indicator;
  column->addWidget(m_systemIndicator);

  m_gapsBadge = new QLabel(view);
  m_gapsBadge->setObjectName(QStringLiteral("recorder_gaps_badge"));
  m_gapsBadge->setAlignment(Qt::AlignCenter);
  m_gapsBadge->setStyleSheet(
      QStringLiteral("QLabel#recorder_gaps_badge { background: %1; color: %2;"
                     " border-radius: 8px; padding: 4px 12px; }")
          .arg(warningTint().container.name(QColor::HexRgb),
               warningTint().onContainer.name(QColor::HexRgb)));
  column->addWidget(m_gapsBadge, 0, Qt::AlignHCenter);

  m_micLevel = new VoiceRecorderBottomSheetLevelMeter(QStringLiteral("Mikrofon"), view);
  m_micLevel->setObjectName(QStringLiteral("recorder_level_mic"));
  column->addWidget(m_micLevel);
  m_systemLevel = new VoiceRecorderBottomSheetLevelMeter(QStringLiteral("Audio Sistem"), view);
  m_systemLevel->setObjectName(QStringLiteral("recorder_level_system"));
  column->addWidget(m_systemLevel);

  // Three separate lines, because a microphone problem, an ingest error and a failed action can be
  // present at the same time and must not overwrite each other.
  m_microphoneProblem = textLabel(QString(), view, c.error, 0.9);
  m_microphoneProblem->setObjectName(QStringLiteral("recorder_microphone_problem"));
  column->addWidget(m_microphoneProblem);
  m_ingestError = textLabel(QString(), view, c.error, 0.9);
  m_ingestError->setObjectName(QStringLiteral("recorder_ingest_error"));
  column->addWidget(m_ingestError);
  m_actionError = textLabel(QString(), view, c.error, 0.9);
  m_actionError->setObjectName(QStringLiteral("recorder_action_error"));
  column->addWidget(m_actionError);

  m_switchButton = outlinedButton(QStringLiteral("btn_simulate_audio_device_switch"),
                                  QStringLiteral("Simulasi Ganti Perangkat Audio"), view);
  m_switchButton->setIcon(QIcon(recorder_icons::pixmap(Glyph::deviceSwitch, c.primary, 18)));
  column->addWidget(m_switchButton);
  m_resumeButton = outlinedButton(QStringLiteral("recorder_resume_btn"),
                                  QStringLiteral("Lanjutkan Rekam"), view);
  m_resumeButton->setIcon(QIcon(recorder_icons::pixmap(Glyph::play, c.primary, 18)));
  column->addWidget(m_resumeButton);
  m_pauseButton = outlinedButton(QStringLiteral("recorder_pause_btn"),
                                 QStringLiteral("Jeda / Simulasi Interupsi OS"), view);
  m_pauseButton->setIcon(QIcon(recorder_icons::pixmap(Glyph::pause, c.primary, 18)));
  column->addWidget(m_pauseButton);
  m_stopButton = filledButton(QStringLiteral("recorder_stop_btn"),
                              QStringLiteral("Selesai & Proses AI"), view);
  m_stopButton->setIcon(QIcon(recorder_icons::pixmap(Glyph::stop, c.onPrimary, 18)));
  column->addWidget(m_stopButton);

  // Each handler holds this guarded pointer by value and tests it before spawning. The buttons do
  // not guard against repeated clicks themselves; _renderRecording() disables them while the
  // controller is busy.
  const QPointer<VoiceRecorderBottomSheetController> controller = m_controller;
  connect(m_switchButton, &QPushButton::clicked, this, [controller] {
    if (controller) spawn(controller->_handleAudioDeviceSwitch(), controller.data());
  });
  connect(m_resumeButton, &QPushButton::clicked, this, [controller] {
    if (controller) spawn(controller->_resumeRecording(), controller.data());
  });
  connect(m_pauseButton, &QPushButton::clicked, this, [controller] {
    if (controller) spawn(controller->_pauseRecording(), controller.data());
  });
  connect(m_stopButton, &QPushButton::clicked, this, [controller] {
    if (controller) spawn(controller->_stopAndProcessRecording(), controller.data());
  });
  return view;
}

QWidget* VoiceRecorderBottomSheet::_buildOutcome(bool success) {
  const ui::ColorScheme& c = ui::appScheme();
  auto* view = new QWidget(this);
  view->setObjectName(success ? QStringLiteral("recorder_completed_view")
                              : QStringLiteral("recorder_error_view"));
  auto* column = new QVBoxLayout(view);
  column->setContentsMargins(0, 8, 0, 0);
  column->setSpacing(12);
  const QColor ink = success ? successInk() : c.error;
  QLabel* icon = iconLabel(success ? Glyph::checkCircle : Glyph::error, ink, view, 56);
  column->addWidget(icon, 0, Qt::AlignHCenter);
  QLabel* heading = textLabel(success ? QStringLiteral("Catatan Berhasil Disinkronkan!")
                                      : QStringLiteral("Terjadi Kesalahan"),
                              view, c.onSurface, 1.2, QFont::DemiBold);
  heading->setAlignment(Qt::AlignCenter);
  column->addWidget(heading);
  if (!success) {
    m_errorIcon = icon;
    m_errorHeading = heading;
    m_errorHeading->setObjectName(QStringLiteral("recorder_error_heading"));
    m_errorTitle = textLabel(QString(), view, c.onSurface, 1.0, QFont::DemiBold);
    m_errorTitle->setObjectName(QStringLiteral("recorder_error_title"));
    m_errorTitle->setAlignment(Qt::AlignCenter);
    column->addWidget(m_errorTitle);
    m_errorText = textLabel(QString(), view, c.onSurfaceVariant);
    m_errorText->setObjectName(QStringLiteral("recorder_error_text"));
    m_errorText->setAlignment(Qt::AlignCenter);
    m_errorText->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(m_errorText);
    m_retryButton = filledButton(QStringLiteral("recorder_retry_btn"),
                                 QString::fromUtf8(failure_ux::kRetryAction), view);
    m_retryButton->setIcon(QIcon(recorder_icons::pixmap(Glyph::refresh, c.onPrimary, 18)));
    const QPointer<VoiceRecorderBottomSheetController> controller = m_controller;
    connect(m_retryButton, &QPushButton::clicked, this, [controller] {
      if (controller) spawn(controller->_retry(), controller.data());
    });
    column->addWidget(m_retryButton);
  }
  QPushButton* close =
      success ? filledButton(QStringLiteral("recorder_done_close_btn"), kClose, view)
              : outlinedButton(QStringLiteral("recorder_error_close_btn"), kClose, view);
  connect(close, &QPushButton::clicked, this, &VoiceRecorderBottomSheet::dismiss);
  column->addWidget(close);
  return view;
}

void VoiceRecorderBottomSheet::_render() {
  if (!m_controller) return;
  const RecorderPipelineStage stage = m_controller->stage();
  const bool recording = stage == RecorderPipelineStage::recording ||
                         stage == RecorderPipelineStage::pausedByInterrupt;
  const bool processing = stage == RecorderPipelineStage::trimmingVad ||
                          stage == RecorderPipelineStage::remuxingM4a ||
                          stage == RecorderPipelineStage::syncingCloud;
  const VoiceRecorderProcessingChecklist& checklist = m_controller->processingChecklist();
  // A processing failure keeps the steps in view, so the user sees how far it got.
  const bool failedWhileProcessing =
      stage == RecorderPipelineStage::error &&
      (checklist.failedStep() || checklist.isDone(RecorderProcessingStep::trimming));
  m_startForm->setVisible(stage == RecorderPipelineStage::idle);
  m_recordingView->setVisible(recording);
  m_processingView->setVisible(processing || failedWhileProcessing);
  m_completedView->setVisible(stage == RecorderPipelineStage::completed);
  m_errorView->setVisible(stage == RecorderPipelineStage::error);
  m_hideButton->setVisible(m_hideAvailable && recording);
  // One stray key press or click beside the sheet must not end a meeting's recording.
  if (ui::BottomSheet* sheet = ui::BottomSheet::enclosing(this)) sheet->setDismissible(!recording);

  if (stage == RecorderPipelineStage::idle) _renderStartForm();
  if (recording) _renderRecording();
  m_processingView->setRunning(processing);
  if (stage == RecorderPipelineStage::trimmingVad) {
    m_processingView->setStageText(QStringLiteral("Memangkas Keheningan (Silero VAD)..."));
  } else if (stage == RecorderPipelineStage::remuxingM4a) {
    m_processingView->setStageText(
        QStringLiteral("Mengonversi Kontainer Audio (Lossless .m4a)..."));
  } else if (stage == RecorderPipelineStage::syncingCloud) {
    m_processingView->setStageText(
        QStringLiteral("Menyinkronkan ke Cloud & Eksekusi AI Pipeline..."));
  }
  if (processing || failedWhileProcessing) m_processingView->showChecklist(checklist);
  _renderOutcome(stage);
}

void VoiceRecorderBottomSheet::_renderOutcome(RecorderPipelineStage stage) {
  if (stage != RecorderPipelineStage::error) return;
  const ui::ColorScheme& colors = ui::appScheme();
  const std::optional<VoiceRecorderFailureNotice>& notice = m_controller->failureNotice();
  const bool syncsByItself = notice && notice->syncsByItself;
  // A recording that waits for the server is safe: said calmly, not as an error.
  m_errorIcon->setPixmap(syncsByItself ? recorder_icons::pixmap(Glyph::restore, colors.primary, 56)
                                       : recorder_icons::pixmap(Glyph::error, colors.error, 56));
  m_errorHeading->setText(syncsByItself ? notice->title : QStringLiteral("Terjadi Kesalahan"));
  m_errorTitle->setVisible(notice && !syncsByItself && !notice->title.isEmpty());
  m_errorTitle->setText(notice ? notice->title : QString());
  m_errorText->setText(
      m_controller->errorText().value_or(QStringLiteral("Terjadi kesalahan tidak terduga.")));
  m_retryButton->setVisible(m_controller->canRetry() ||
                            (m_controller->isBusy() && notice && notice->retryable));
  m_retryButton->setEnabled(m_controller->canRetry());
}

void VoiceRecorderBottomSheet::_renderStartForm() {
  VoiceRecorderBottomSheetController& c = *m_controller;
  const bool allowed = c.allowsSystemAudio();
  const bool switchOn = c.systemAudioSwitch();
  {
    const QSignalBlocker block(m_systemSwitch);
    m_systemSwitch->setChecked(switchOn);
  }
  m_systemSwitch->setEnabled(allowed && !c.isBusy());
  m_pairingBanner->setVisible(c.needsPairing());
  m_adminBanner->setVisible(!allowed);
  m_systemOptions->setVisible(allowed && switchOn);

  m_targetPicker->render(c);
  {
    const QSignalBlocker block(m_consentBox);
    m_consentBox->setChecked(c.consentChecked());
  }
  const QString startText = c.startButtonText();
  m_startButton->setText(buttonText(startText));
  m_startButton->setAccessibleName(startText);
  m_startButton->setEnabled(c.canStart());
  m_titleField->setEnabled(!c.isBusy());
}

// Refreshes the clock, status, warnings and buttons for a running or paused recording. Optional
// parts are hidden when their value is missing, so nothing stale remains on screen.
void VoiceRecorderBottomSheet::_renderRecording() {
  const ui::ColorScheme& colors = ui::appScheme();
  VoiceRecorderBottomSheetController& c = *m_controller;
  const bool paused = c.isPaused();
  const QString clock = VoiceRecorderBottomSheetController::_formatTime(c.elapsedSeconds());
  m_elapsed->setText(clock);
  m_elapsed->setAccessibleName(clock);
  m_statusIcon->setPixmap(paused ? recorder_icons::pixmap(Glyph::pause, colors.onSurfaceVariant, 18)
                                 : recorder_icons::pixmap(Glyph::recordDot, colors.error, 18));
  m_statusText->setText(paused ? QStringLiteral("Dijeda (Interupsi OS)")
                               : QStringLiteral("Merekam Audio..."));

  const bool systemAudio = c.isCapturingSystemAudio();
  m_systemIndicator->setVisible(systemAudio);
  // The text is requested only while system audio is captured, and goes to both the label and the
  // card, whose accessible name was empty when it was built.
  if (systemAudio) {
    const QString text = c.systemAudioIndicatorText();
    m_systemIndicatorText->setText(text);
    m_systemIndicator->setAccessibleName(text);
  }
  const qsizetype gaps = c.gapCount();
  // Zero gaps hide the badge and leave its old text in place, unseen; from one gap on, the text is
  // rebuilt with the current count.
  m_gapsBadge->setVisible(gaps > 0);
  if (gaps > 0) m_gapsBadge->setText(VoiceRecorderBottomSheetController::_buildGapsBadge(gaps));
  m_systemLevel->setVisible(systemAudio);

  const std::optional<QString> microphoneProblem = c.microphoneProblemLine();
  m_microphoneProblem->setVisible(microphoneProblem.has_value());
  // An absent value also clears the text, so a hidden line does not keep an earlier problem.
  m_microphoneProblem->setText(microphoneProblem.value_or(QString()));
  const std::optional<QString> ingestError = c.ingestErrorLine();
  m_ingestError->setVisible(ingestError.has_value());
  m_ingestError->setText(ingestError.value_or(QString()));
  m_actionError->setVisible(c.errorText().has_value());
  m_actionError->setText(c.errorText().value_or(QString()));

  const bool busy = c.isBusy();
  m_switchButton->setVisible(systemAudio);
  // While paused with system audio and not busy, this button stays visible but greyed out, resume
  // takes the place of pause, and stop remains available. While busy, all four are disabled.
  m_switchButton->setEnabled(!busy && !paused);
  m_resumeButton->setVisible(paused);
  m_resumeButton->setEnabled(!busy);
  m_pauseButton->setVisible(!paused);
  m_pauseButton->setEnabled(!busy);
  m_stopButton->setEnabled(!busy);
}

ui::BottomSheet* showVoiceRecorderBottomSheet(QWidget* caller, VoiceRecorderSheetParams params) {
  auto* content = new VoiceRecorderBottomSheet(std::move(params));
  ui::BottomSheetOptions options;
  options.fullHeight = true;
  ui::BottomSheet* sheet = ui::BottomSheet::open(content, caller, options);
  // The content rendered before it was inside the sheet.
  sheet->setDismissible(!(content->controller() && content->controller()->isRecording()));
  // Escape and a tap outside (once nothing records) dismiss the sheet directly; whatever runs
  // must stop right then, not only when the widget is deleted on the next turn of the loop.
  QObject::connect(sheet, &ui::BottomSheet::dismissed, content, [content] {
    if (VoiceRecorderBottomSheetController* controller = content->controller()) {
      controller->close();
    }
  });
  return sheet;
}

ui::BottomSheet* showVoiceRecorderBottomSheet(
    QWidget* caller, QString workspaceId, std::shared_ptr<LocalKivoDatabase> database,
    std::shared_ptr<SileroVadService> vadService, std::shared_ptr<NativeAudioRemuxer> remuxer,
    std::shared_ptr<NoteSyncEngine> syncEngine, std::optional<QString> initialTitle,
    bool allowDesktopSystemAudio, std::function<void(NoteSyncResult)> onCompleted,
    std::shared_ptr<BinaryMessenger> messenger) {
  VoiceRecorderSheetParams params;
  params.workspaceId = std::move(workspaceId);
  params.database = std::move(database);
  params.vadService = std::move(vadService);
  params.remuxer = std::move(remuxer);
  params.syncEngine = std::move(syncEngine);
  params.initialTitle = std::move(initialTitle);
  params.allowDesktopSystemAudio = allowDesktopSystemAudio;
  params.onCompleted = std::move(onCompleted);
  params.messenger = std::move(messenger);
  // Hands over to the overload above, so both entry points share the same dismissal handling.
  // Parameters not set here keep the defaults of the struct.
  return showVoiceRecorderBottomSheet(caller, std::move(params));
}

}  // namespace kivo
