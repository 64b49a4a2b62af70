/*
 * Shows a toolbar, a scrolling task list and a text for the empty list, all drawn from m_state.
 * Control runs in a loop: filter chips, the add dialog and row ticks call into m_state, it emits
 * changed(), and _render reads the state back into the widgets. _render updates the existing rows
 * while the filtered ids stay the same and otherwise has _rebuildRows replace them.
 */
#include "features/tasks/tasks_tab_view.h"

#include "core/ui/theme.h"
#include "features/tasks/add_task_dialog.h"
#include "features/tasks/task_item_row.h"

#include <QButtonGroup>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace kivo {

namespace {

QIcon plusIcon(const QColor& color, int size = 18) {
  const qreal dpr = qApp ? qApp->devicePixelRatio() : 1.0;
  QPixmap pm(QSize(size, size) * dpr);
  // Set before the painter starts, so drawing uses logical units: at a ratio of 2 an 18-unit icon
  // has 36 pixels a side but is still drawn as 18.
  pm.setDevicePixelRatio(dpr);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  // The strokes are laid out on a 24-unit grid. At size 18 the factor is 0.75, so the vertical one
  // runs from (9, 3.75) to (9, 14.25).
  p.scale(size / 24.0, size / 24.0);
  p.setPen(QPen(color, 2.5, Qt::SolidLine, Qt::RoundCap));
  p.drawLine(QPointF(12, 5), QPointF(12, 19));
  p.drawLine(QPointF(5, 12), QPointF(19, 12));
  return QIcon(pm);
}

QFrame* divider(QWidget* parent) {
  auto* line = new QFrame(parent);
  line->setFrameShape(QFrame::HLine);
  line->setFixedHeight(1);
  line->setStyleSheet(QStringLiteral("QFrame { border: none; background: %1; }")
                          .arg(ui::appScheme().outlineVariant.name(QColor::HexRgb)));
  return line;
}

QString chipStyle() {
  const ui::ColorScheme& c = ui::appScheme();
  auto hex = [](const QColor& col) { return col.name(QColor::HexRgb); };
  // The checked rule stands after the hover rule: both match equally well and the later one wins,
  // so a selected chip keeps its fill under the pointer.
  return QStringLiteral(
             "QPushButton { background: transparent; color: %1; border: 1px solid %2;"
             " border-radius: 8px; padding: 6px 16px; min-height: 20px; font-weight: 500; }"
             "QPushButton:hover { background: %3; }"
             "QPushButton:checked { background: %4; color: %5; border-color: %4; }")
      .arg(hex(c.onSurfaceVariant), hex(c.outline), hex(c.surfaceContainer),
           hex(c.secondaryContainer), hex(c.onSecondaryContainer));
}

}  // namespace

ActionItemsTabView::ActionItemsTabView(QList<ActionItemDto> initialItems,
                                       ActionItemsTabViewState::ToggleCallback onToggle,
                                       ActionItemsTabViewState::AddCallback onAdd, QWidget* parent)
    : QWidget(parent),
      m_state(new ActionItemsTabViewState(std::move(initialItems), std::move(onToggle),
                                          std::move(onAdd), this)) {
  setObjectName(QStringLiteral("action_items_tab_view"));
  // Comes first because _render touches the chips, the list and the empty text, which do not exist
  // until then.
  _buildView();
  connect(m_state, &ActionItemsTabViewState::changed, this, &ActionItemsTabView::_render);
  _render();
}

void ActionItemsTabView::_buildView() {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addWidget(_buildToolbar());
  column->addWidget(divider(this));

  m_scroll = new QScrollArea(this);
  m_scroll->setObjectName(QStringLiteral("tasks_list"));
  m_scroll->setWidgetResizable(true);
  m_scroll->setFrameShape(QFrame::NoFrame);
  m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  m_list = new QWidget(m_scroll);
  m_listLayout = new QVBoxLayout(m_list);
  m_listLayout->setContentsMargins(0, 0, 0, 0);
  m_listLayout->setSpacing(0);
  // Stays the last item of the layout: it pushes the rows to the top, and _rebuildRows counts on
  // it being there.
  m_listLayout->addStretch(1);
  m_scroll->setWidget(m_list);
  column->addWidget(m_scroll, 1);

  m_empty = new QLabel(QString::fromUtf8(kEmpty), this);
  m_empty->setObjectName(QStringLiteral("tasks_empty_text"));
  m_empty->setAlignment(Qt::AlignCenter);
  m_empty->setWordWrap(true);
  m_empty->setContentsMargins(16, 16, 16, 16);
  QPalette grey = m_empty->palette();
  grey.setColor(QPalette::WindowText, ui::appScheme().outline);
  m_empty->setPalette(grey);
  // Has the same stretch as the scroll area. _render shows exactly one of the two, and that one
  // fills the space below the toolbar.
  column->addWidget(m_empty, 1);
}

QWidget* ActionItemsTabView::_buildToolbar() {
  auto* bar = new QWidget(this);
  bar->setObjectName(QStringLiteral("tasks_toolbar"));
  auto* row = new QHBoxLayout(bar);
  row->setContentsMargins(16, 8, 16, 8);
  row->setSpacing(8);

  m_allChip = new QPushButton(QString::fromUtf8(kAllTasks), bar);
  m_allChip->setObjectName(QStringLiteral("task_filter_all"));
  m_myChip = new QPushButton(QString::fromUtf8(kMyTasks), bar);
  m_myChip->setObjectName(QStringLiteral("task_filter_mine"));
  // An exclusive group keeps a chip checked when it is clicked again, so a second tap on
  // the selected chip changes nothing.
  m_chips = new QButtonGroup(this);
  m_chips->setExclusive(true);
  for (QPushButton* chip : {m_allChip, m_myChip}) {
    chip->setCheckable(true);
    chip->setStyleSheet(chipStyle());
    chip->setAccessibleName(chip->text());
    row->addWidget(chip);
  }
  // The enum value serves as the button id and is cast back in the handler below. idClicked comes
  // from user clicks and not from setChecked, so _render cannot set off the filter again.
  m_chips->addButton(m_allChip, static_cast<int>(TaskFilterMode::allTasks));
  m_chips->addButton(m_myChip, static_cast<int>(TaskFilterMode::myTasks));
  connect(m_chips, &QButtonGroup::idClicked, this,
          [this](int id) { m_state->setFilter(static_cast<TaskFilterMode>(id)); });
  row->addStretch(1);

  m_addButton =
      new QPushButton(plusIcon(ui::appScheme().onPrimary), QString::fromUtf8(kAddTask), bar);
  m_addButton->setObjectName(QStringLiteral("btn_add_task"));
  m_addButton->setAccessibleName(QString::fromUtf8(kAddTask));
  m_addButton->setStyleSheet(QStringLiteral("QPushButton#btn_add_task { padding: 10px 16px; }"));
  connect(m_addButton, &QPushButton::clicked, this, &ActionItemsTabView::_showAddTaskDialog);
  row->addWidget(m_addButton);
  return bar;
}

void ActionItemsTabView::_showAddTaskDialog() {
  auto* dialog = new AddTaskDialog(this);
  // open() returns at once, so the dialog must outlive this method; it deletes itself after
  // closing. A cancelled one delivers no value, which _addTask ignores.
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  m_dialog = dialog;
  // The dialog is a child of the view: if the view goes first the dialog goes with it and
  // this connection never fires, so nothing is added to a view that no longer exists.
  connect(dialog, &AddTaskDialog::closedWith, this,
          [this](const std::optional<QString>& title) { (void)m_state->_addTask(title); });
  dialog->open();
}

void ActionItemsTabView::_render() {
  // In an exclusive group, unchecking the checked chip has no effect, but checking the other one
  // releases it. The two calls therefore end with the right chip whichever comes first.
  m_allChip->setChecked(m_state->filter() == TaskFilterMode::allTasks);
  m_myChip->setChecked(m_state->filter() == TaskFilterMode::myTasks);

  const QList<ActionItemDto> items = m_state->_filteredItems();
  QStringList ids;
  ids.reserve(items.size());
  for (const ActionItemDto& item : items) ids.append(item.id);
  // Ids are compared in order. Ticking a task leaves them alike, so the row that is just emitting
  // its signal is updated in place and keeps its focus; adding one turns [a, b] into [a, b, c] and
  // rebuilds the list.
  if (ids == m_shownIds) {
    for (qsizetype i = 0; i < items.size(); ++i) m_rows[i]->setItem(items[i]);
  } else {
    _rebuildRows(items);
  }
  m_scroll->setVisible(!items.isEmpty());
  m_empty->setVisible(items.isEmpty());
}

void ActionItemsTabView::_rebuildRows(const QList<ActionItemDto>& items) {
  // Everything but the trailing stretch goes; rows are unparented at once so a lookup by
  // key never finds one that is only waiting to be deleted.
  while (m_listLayout->count() > 1) {
    QLayoutItem* item = m_listLayout->takeAt(0);
    if (QWidget* widget = item->widget()) {
      widget->hide();
      widget->setParent(nullptr);
      // Deferred until control is back in the event loop, so a widget with a call still running is
      // not destroyed under it.
      widget->deleteLater();
    }
    // takeAt hands over the layout item, which does not own its widget, so it is deleted
    // separately.
    delete item;
  }
  m_rows.clear();
  m_shownIds.clear();

  // Counts layout slots, not tasks, since dividers take slots too: three tasks fill 0 to 4 with
  // rows at 0, 2 and 4, and the stretch moves to 5.
  int position = 0;
  for (const ActionItemDto& item : items) {
    if (position > 0) {
      QFrame* line = divider(m_list);
      m_listLayout->insertWidget(position++, line);
      line->show();
    }
    auto* row = new TaskItemRow(item, m_list);
    connect(row, &TaskItemRow::toggled, this, [this](const ActionItemDto& before, bool completed) {
      // Runs through changed() and _render back into this row's setItem before it returns.
      // `before` refers to the row's own task, which is why _toggle copies it first.
      m_state->_toggle(before, completed);
    });
    m_listLayout->insertWidget(position++, row);
    // Shown now rather than on the layout's next pass, so the list is complete as soon as
    // the change returns.
    row->show();
    // m_rows and m_shownIds grow together; _render relies on equal indexes when it updates rows in
    // place.
    m_rows.append(row);
    m_shownIds.append(item.id);
  }
}

}  // namespace kivo
