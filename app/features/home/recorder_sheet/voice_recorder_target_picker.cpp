#include "features/home/recorder_sheet/voice_recorder_target_picker.h"

#include "core/async/spawn.h"
#include "core/ui/theme.h"
#include "features/home/recorder_sheet/voice_recorder_bottom_sheet_controller.h"
#include "features/home/recorder_sheet/voice_recorder_bottom_sheet_widgets.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QStandardItemModel>
#include <QToolButton>
#include <QVBoxLayout>

namespace kivo {

namespace {

using recorder_icons::Glyph;
using namespace recorder_sheet_ui;

struct Entry {
  QString text;
  bool capturable = false;
  bool operator==(const Entry&) const = default;
};

}  // namespace

VoiceRecorderTargetPicker::VoiceRecorderTargetPicker(VoiceRecorderBottomSheetController* controller,
                                                     QWidget* parent)
    : QWidget(parent) {
  const ui::ColorScheme& c = ui::appScheme();
  setObjectName(QStringLiteral("recorder_target_picker"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(6);
  QLabel* caption = textLabel(kCaption, this, c.onSurfaceVariant, 0.9);
  column->addWidget(caption);

  auto* row = new QHBoxLayout;
  row->setSpacing(8);
  m_dropdown = new QComboBox(this);
  m_dropdown->setObjectName(QStringLiteral("dropdown_target_process"));
  m_dropdown->setAccessibleName(kCaption);
  m_dropdown->setMinimumHeight(40);
  m_dropdown->setPlaceholderText(kNothingPlays);
  // Long application names must not widen the sheet.
  m_dropdown->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  m_dropdown->setMinimumContentsLength(12);
  caption->setBuddy(m_dropdown);
  row->addWidget(m_dropdown, 1);
  m_refresh = new QToolButton(this);
  m_refresh->setObjectName(QStringLiteral("btn_refresh_target_processes"));
  m_refresh->setIcon(QIcon(recorder_icons::pixmap(Glyph::refresh, c.primary, 20)));
  m_refresh->setIconSize(QSize(20, 20));
  m_refresh->setFixedSize(40, 40);
  m_refresh->setAutoRaise(true);
  m_refresh->setAccessibleName(kRefresh);
  m_refresh->setToolTip(kRefresh);
  m_refresh->setCursor(Qt::PointingHandCursor);
  row->addWidget(m_refresh);
  column->addLayout(row);

  m_note = textLabel(kNothingPlaysNote, this, c.onSurfaceVariant, 0.85);
  m_note->setObjectName(QStringLiteral("recorder_no_target_note"));
  column->addWidget(m_note);

  const QPointer<VoiceRecorderBottomSheetController> guarded(controller);
  connect(m_dropdown, &QComboBox::activated, this, [guarded](int index) {
    if (guarded) guarded->selectTarget(index);
  });
  connect(m_refresh, &QToolButton::clicked, this, [guarded] {
    if (guarded) spawn(guarded->_loadLoopbackTargets(), guarded.data());
  });
}

void VoiceRecorderTargetPicker::render(const VoiceRecorderBottomSheetController& controller) {
  QList<Entry> entries;
  for (const AudioCaptureTargetProcess& target : controller.targets()) {
    entries.append({target.displayName, true});
  }
  for (const AudioCaptureTargetProcess& hint : controller.targetHints()) {
    entries.append({VoiceRecorderBottomSheetController::targetHintText(hint), false});
  }
  QList<Entry> shown;
  auto* model = qobject_cast<QStandardItemModel*>(m_dropdown->model());
  for (int i = 0; i < m_dropdown->count(); ++i) {
    const QStandardItem* item = model ? model->item(i) : nullptr;
    shown.append({m_dropdown->itemText(i), item && item->isEnabled()});
  }
  const QSignalBlocker block(m_dropdown);
  if (shown != entries) {
    m_dropdown->clear();
    for (const Entry& entry : entries) {
      m_dropdown->addItem(entry.text);
      if (!entry.capturable && model) {
        QStandardItem* item = model->item(m_dropdown->count() - 1);
        // Shown so the user knows what to open, never chosen: nothing of it can be captured.
        item->setEnabled(false);
        item->setToolTip(kNothingPlaysNote);
      }
    }
  }
  m_dropdown->setCurrentIndex(controller.selectedTargetIndex());
  const bool nothingPlays = controller.targets().isEmpty();
  m_note->setVisible(nothingPlays && !controller.isLoadingTargets());
  m_refresh->setEnabled(!controller.isLoadingTargets());
}

}  // namespace kivo
