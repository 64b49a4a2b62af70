/*
 * Shows a scrolling card of reminders, each with a switch, and keeps their on/off state in a list.
 * The constructor builds the rows from that list and then renders them. After that a flip goes
 * from the switch to setReminderEnabled(), which replaces the item, renders its row and emits
 * remindersChanged(). Items and row widgets live in two lists matched by position, so both must
 * keep the same order and length.
 */
#include "features/calendar/reminders_tab_view.h"

#include "core/ui/label_helpers.h"

#include "core/branding/kivo_switch.h"
#include "core/ui/theme.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

namespace kivo {

namespace {

// Material's grey 600 for secondary lines and grey 500 for switched-off titles.
constexpr QRgb kGreyText = 0xFF757575;
constexpr QRgb kGreyDisabled = 0xFF9E9E9E;

using ui::setInk;

using ui::wrappedLabel;

// Scales from the font the widget has now, so calling it twice on one widget multiplies the
// factors.
void scaleFont(QWidget* widget, qreal factor, QFont::Weight weight) {
  QFont font = widget->font();
  font.setPointSizeF(font.pointSizeF() * factor);
  font.setWeight(weight);
  widget->setFont(font);
}

}  // namespace

ReminderItemData ReminderItemData::copyWith(bool newEnabled) const {
  ReminderItemData copy = *this;
  copy.enabled = newEnabled;
  return copy;
}

QList<ReminderItemData> RemindersTabView::initialReminders() {
  return {
      {QStringLiteral("rem_1"), QStringLiteral("Kirim rangkuman rapat arsitektur"),
       QStringLiteral("Sync Arsitektur Microservices"), QStringLiteral("Hari ini, 17:00 WIB"),
       true},
      {QStringLiteral("rem_2"), QStringLiteral("Konfirmasi anggaran cloud D1 & R2"),
       QStringLiteral("Review Anggaran Infrastruktur Q4"), QStringLiteral("Besok, 10:00 WIB"),
       true},
      {QStringLiteral("rem_3"), QStringLiteral("Follow-up integrasi Silero VAD"),
       QStringLiteral("Tech Sprint 1D"), QStringLiteral("Jumat, 15:00 WIB"), false},
  };
}

RemindersTabView::RemindersTabView(QString workspaceId, QWidget* parent)
    : QWidget(parent), m_workspaceId(std::move(workspaceId)), _reminders(initialReminders()) {
  setObjectName(QStringLiteral("reminders_tab_view"));
  const ui::ColorScheme& c = ui::appScheme();

  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(0, 0, 0, 0);
  auto* scroll = new QScrollArea(this);
  scroll->setObjectName(QStringLiteral("reminders_scroll"));
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  root->addWidget(scroll);

  auto* content = new QWidget(scroll);
  content->setObjectName(QStringLiteral("reminders_content"));
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(16, 16, 16, 16);
  column->setSpacing(8);

  // Reads the member because the constructor's parameter has already been moved from.
  auto* heading = wrappedLabel(
      QStringLiteral("Pengingat Tindak Lanjut Rapat (") + m_workspaceId + QStringLiteral(")"),
      content);
  heading->setObjectName(QStringLiteral("reminders_heading"));
  scaleFont(heading, 1.25, QFont::Bold);
  setInk(heading, c.onSurface);
  column->addWidget(heading);

  auto* intro = wrappedLabel(
      QStringLiteral(
          "Atur notifikasi pengingat otomatis berdasarkan poin tindak lanjut rapat Anda."),
      content);
  intro->setObjectName(QStringLiteral("reminders_intro"));
  setInk(intro, QColor::fromRgba(kGreyText));
  column->addWidget(intro);
  column->addSpacing(8);

  auto* card = new QFrame(content);
  card->setObjectName(QStringLiteral("reminders_card"));
  // The id selector keeps the border on the card alone: QLabel derives from QFrame, so a plain
  // QFrame rule would also draw a box round each label inside it.
  card->setStyleSheet(
      QStringLiteral("QFrame#reminders_card { background: %1;"
                     " border: 1px solid %2; border-radius: 12px; }")
          .arg(c.surfaceContainer.name(QColor::HexRgb), c.outlineVariant.name(QColor::HexRgb)));
  auto* rows = new QVBoxLayout(card);
  rows->setContentsMargins(0, 4, 0, 4);
  rows->setSpacing(0);
  for (int i = 0; i < _reminders.size(); ++i) {
    // Dividers go between rows only, so three reminders get two. They are not counted in m_rows,
    // which keeps its positions equal to those of the reminders.
    if (i > 0) {
      auto* divider = new QFrame(card);
      divider->setFixedHeight(1);
      divider->setStyleSheet(
          QStringLiteral("background: %1; border: none;").arg(c.outlineVariant.name()));
      rows->addWidget(divider);
    }
    rows->addWidget(buildRow(i, card));
  }
  column->addWidget(card);
  column->addStretch(1);
  scroll->setWidget(content);

  // buildRow() leaves the switch position and the title colour unset; this pass fills them in from
  // the items.
  for (int i = 0; i < _reminders.size(); ++i) renderRow(i);
}

// Builds the widgets of one reminder and records the two that change later. It has to be called
// once per reminder in list order, as the append below gives the row its index.
QWidget* RemindersTabView::buildRow(int index, QWidget* parent) {
  const ReminderItemData& item = _reminders.at(index);
  auto* row = new QWidget(parent);
  row->setObjectName(QStringLiteral("reminder_row_") + item.id);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(16, 12, 16, 12);
  layout->setSpacing(16);

  auto* texts = new QVBoxLayout;
  texts->setSpacing(4);
  auto* title = wrappedLabel(item.title, row);
  title->setObjectName(QStringLiteral("reminder_title_") + item.id);
  scaleFont(title, 1.0, QFont::DemiBold);
  texts->addWidget(title);
  auto* meeting = wrappedLabel(QStringLiteral("Rapat: ") + item.meeting, row);
  meeting->setObjectName(QStringLiteral("reminder_meeting_") + item.id);
  setInk(meeting, ui::appScheme().onSurfaceVariant);
  texts->addWidget(meeting);
  auto* due = wrappedLabel(QStringLiteral("Tenggat: ") + item.due, row);
  due->setObjectName(QStringLiteral("reminder_due_") + item.id);
  scaleFont(due, 0.85, QFont::Normal);
  setInk(due, QColor::fromRgba(kGreyText));
  texts->addWidget(due);
  // The texts take all the spare width, which pushes the switch to the right edge.
  layout->addLayout(texts, 1);

  auto* toggle = new KivoSwitch(row);
  toggle->setObjectName(QStringLiteral("reminder_switch_") + item.id);
  toggle->setAccessibleName(item.title);
  layout->addWidget(toggle, 0, Qt::AlignVCenter);
  // The row's position, not its id, names the item to replace, as the list is ordered.
  connect(toggle, &KivoSwitch::toggled, this,
          [this, index](bool checked) { setReminderEnabled(index, checked); });

  m_rows.append({toggle, title});
  return row;
}

void RemindersTabView::setReminderEnabled(int index, bool enabled) {
  if (index < 0 || index >= _reminders.size()) return;
  // An unchanged value ends here, so remindersChanged() means that an item really differs. After a
  // user's flip the item still holds the old value and passes.
  if (_reminders.at(index).enabled == enabled) return;
  // Writing detaches the list if it is shared, so a copy that a caller took from reminders() keeps
  // its old values.
  _reminders[index] = _reminders.at(index).copyWith(enabled);
  renderRow(index);
  emit remindersChanged();
}

// Brings one row in line with its item, whether the change came from the user or from a call to
// setReminderEnabled().
void RemindersTabView::renderRow(int index) {
  const ReminderItemData& item = _reminders.at(index);
  const Row& row = m_rows.at(index);
  // After a user's flip the switch already agrees with the item and only the title colour is left
  // to set.
  if (row.toggle->isChecked() != item.enabled) {
    // Blocked so that moving the switch to match the item is not announced as a flip; the handler
    // would find an equal value, but any other listener would hear it.
    const QSignalBlocker quiet(row.toggle);
    row.toggle->setChecked(item.enabled);
  }
  setInk(row.title, item.enabled ? ui::appScheme().onSurface : QColor::fromRgba(kGreyDisabled));
}

}  // namespace kivo
