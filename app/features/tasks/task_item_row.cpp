#include "features/tasks/task_item_row.h"

#include "core/ui/label_helpers.h"

#include "core/ui/theme.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace kivo {

namespace {

// Amber that stays readable as small text on the light surface.
constexpr QRgb kDueAmber = 0xFFB26A00;

using ui::setInk;

QFont smallFont(QFont font) {
  return ui::scaledFont(font, 12);
}

}  // namespace

TaskItemRow::TaskItemRow(const ActionItemDto& item, QWidget* parent)
    : QFrame(parent), m_item(item) {
  // Set here and not in setItem, so a row must keep showing a task with the same id.
  setObjectName(QStringLiteral("task_item_") + item.id);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(8, 8, 16, 8);
  row->setSpacing(12);

  m_check = new QCheckBox(this);
  m_check->setObjectName(QStringLiteral("task_checkbox"));
  // Uses clicked because setChecked in _render does not emit it, so redrawing never reports a
  // tick. The signal passes a reference to m_item, which setItem may overwrite while receivers
  // run; one that needs the old state must copy it first.
  connect(m_check, &QCheckBox::clicked, this,
          [this](bool checked) { emit toggled(m_item, checked); });
  row->addWidget(m_check, 0, Qt::AlignTop);

  auto* texts = new QVBoxLayout;
  texts->setSpacing(4);
  m_title = new QLabel(this);
  m_title->setObjectName(QStringLiteral("task_title"));
  m_title->setWordWrap(true);
  // A label otherwise guesses the format, and a title containing markup would be rendered instead
  // of shown as typed.
  m_title->setTextFormat(Qt::PlainText);
  texts->addWidget(m_title);

  m_meta = new QWidget(this);
  m_meta->setObjectName(QStringLiteral("task_due_row"));
  auto* meta = new QHBoxLayout(m_meta);
  meta->setContentsMargins(0, 0, 0, 0);
  meta->setSpacing(4);
  auto* bell = new QLabel(QString::fromUtf8(kBell), m_meta);
  bell->setObjectName(QStringLiteral("task_due_bell"));
  bell->setFont(smallFont(bell->font()));
  meta->addWidget(bell);
  m_due = new QLabel(m_meta);
  m_due->setObjectName(QStringLiteral("task_due_text"));
  m_due->setTextFormat(Qt::PlainText);
  m_due->setFont(smallFont(m_due->font()));
  setInk(m_due, QColor::fromRgba(kDueAmber));
  meta->addWidget(m_due);
  m_assignee = new QLabel(m_meta);
  m_assignee->setObjectName(QStringLiteral("task_assignee_text"));
  m_assignee->setTextFormat(Qt::PlainText);
  m_assignee->setFont(smallFont(m_assignee->font()));
  m_assignee->setContentsMargins(4, 0, 0, 0);
  setInk(m_assignee, ui::appScheme().onSurfaceVariant);
  meta->addWidget(m_assignee);
  meta->addStretch(1);
  texts->addWidget(m_meta);
  row->addLayout(texts, 1);

  _render();
}

void TaskItemRow::setItem(const ActionItemDto& item) {
  m_item = item;
  _render();
}

void TaskItemRow::_render() {
  const ui::ColorScheme& c = ui::appScheme();
  m_check->setChecked(m_item.isCompleted);
  m_check->setAccessibleName(m_item.title);
  m_title->setText(m_item.title);
  QFont font = m_title->font();
  // Set in both directions, so unticking a task also removes the line.
  font.setStrikeOut(m_item.isCompleted);
  m_title->setFont(font);
  setInk(m_title, m_item.isCompleted ? c.outline : c.onSurface);

  const bool hasDue = m_item.dueAt && !m_item.dueAt->isEmpty();
  // Hiding this container hides the bell, the due text and the assignee together. An empty due
  // text counts as none.
  m_meta->setVisible(hasDue);
  m_due->setText(m_item.dueAt.value_or(QString()));
  // The assignee is shown on the due line only; a task without a due text has no second line.
  const bool assigned = m_item.assigneeId.has_value();
  m_assignee->setVisible(assigned);
  m_assignee->setText(assigned ? QString::fromUtf8(kAssignedPrefix) + *m_item.assigneeId
                               : QString());
}

}  // namespace kivo
