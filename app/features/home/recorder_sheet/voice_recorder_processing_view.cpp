#include "features/home/recorder_sheet/voice_recorder_processing_view.h"

#include "core/ui/theme.h"
#include "features/home/recorder_sheet/voice_recorder_bottom_sheet_widgets.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

namespace kivo {

namespace {

using recorder_icons::Glyph;
using namespace recorder_sheet_ui;

constexpr int kStepIconSize = 20;

}  // namespace

VoiceRecorderProcessingView::VoiceRecorderProcessingView(QWidget* parent) : QWidget(parent) {
  const ui::ColorScheme& c = ui::appScheme();
  setObjectName(QStringLiteral("recorder_processing_view"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 16, 0, 16);
  column->setSpacing(16);
  auto* progress = new QProgressBar(this);
  progress->setObjectName(QStringLiteral("recorder_progress"));
  progress->setRange(0, 0);
  progress->setTextVisible(false);
  progress->setFixedHeight(4);
  column->addWidget(progress);
  m_progress = progress;
  m_stageText = textLabel(QString(), this, c.onSurface);
  m_stageText->setObjectName(QStringLiteral("recorder_progress_text"));
  m_stageText->setAlignment(Qt::AlignCenter);
  column->addWidget(m_stageText);

  auto* steps = new QWidget(this);
  steps->setObjectName(QStringLiteral("recorder_processing_steps"));
  steps->setAccessibleName(QStringLiteral("Langkah pemrosesan"));
  auto* list = new QVBoxLayout(steps);
  // Indented like a list under the stage line, centred as a block on a wide sheet.
  list->setContentsMargins(24, 0, 24, 0);
  list->setSpacing(10);
  for (RecorderProcessingStep step : VoiceRecorderProcessingChecklist::steps()) {
    const QString key =
        QStringLiteral("recorder_step_") + VoiceRecorderProcessingChecklist::key(step);
    StepRow row;
    row.row = new QWidget(steps);
    row.row->setObjectName(key);
    auto* line = new QHBoxLayout(row.row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(12);
    row.icon = new QLabel(row.row);
    row.icon->setObjectName(key + QStringLiteral("_icon"));
    row.icon->setFixedSize(kStepIconSize, kStepIconSize);
    line->addWidget(row.icon, 0, Qt::AlignVCenter);
    row.text = textLabel(QString(), row.row, c.onSurfaceVariant);
    row.text->setObjectName(key + QStringLiteral("_text"));
    line->addWidget(row.text, 1);
    list->addWidget(row.row);
    m_rows.insert(int(step), row);
  }
  column->addWidget(steps);
}

void VoiceRecorderProcessingView::setRunning(bool running) {
  m_progress->setVisible(running);
  m_stageText->setVisible(running);
}

void VoiceRecorderProcessingView::setStageText(const QString& text) {
  m_stageText->setText(text);
}

void VoiceRecorderProcessingView::showChecklist(const VoiceRecorderProcessingChecklist& checklist) {
  const ui::ColorScheme& c = ui::appScheme();
  const std::optional<RecorderProcessingStep> current = checklist.current();
  for (RecorderProcessingStep step : VoiceRecorderProcessingChecklist::steps()) {
    const StepRow& row = m_rows[int(step)];
    const QString label = checklist.label(step);
    const bool done = checklist.isDone(step);
    const bool failed = checklist.failedStep() == step;
    const bool running = !failed && current == step;
    Glyph glyph = Glyph::circle;
    QColor ink = c.outline;
    QString state = QStringLiteral("menunggu");
    if (done) {
      glyph = Glyph::checkCircle;
      ink = successInk();
      state = QStringLiteral("selesai");
    } else if (failed) {
      glyph = Glyph::error;
      ink = c.error;
      state = QStringLiteral("gagal");
    } else if (running) {
      glyph = Glyph::play;
      ink = c.primary;
      state = QStringLiteral("sedang berjalan");
    }
    row.icon->setPixmap(recorder_icons::pixmap(glyph, ink, kStepIconSize));
    row.text->setText(label);
    setInk(row.text, done || running ? c.onSurface : c.onSurfaceVariant);
    QFont font = row.text->font();
    font.setWeight(running ? QFont::DemiBold : QFont::Normal);
    row.text->setFont(font);
    row.row->setAccessibleName(label + QStringLiteral(", ") + state);
    row.row->setProperty("kivo_step_done", done);
  }
}

}  // namespace kivo
