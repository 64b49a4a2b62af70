#pragma once

#include <QList>
#include <QString>
#include <QWidget>

class QLabel;
class QVBoxLayout;

namespace kivo {

class KivoSwitch;

// One follow-up reminder. Immutable: a switch flip replaces the whole item.
struct ReminderItemData {
  QString id;
  QString title;
  QString meeting;
  QString due;  // shown as given
  bool enabled = false;

  [[nodiscard]] ReminderItemData copyWith(bool newEnabled) const;
  bool operator==(const ReminderItemData&) const = default;
};

// The reminders section of the home screen: the meeting follow-ups the user can switch on
// and off. The list lives in memory only and starts with three sample reminders each time
// the section is created; nothing is scheduled, sent or stored.
//
// Keys: "reminder_row_<id>", "reminder_switch_<id>", "reminder_title_<id>".
class RemindersTabView final : public QWidget {
  Q_OBJECT
public:
  [[nodiscard]] static QList<ReminderItemData> initialReminders();

  explicit RemindersTabView(QString workspaceId, QWidget* parent = nullptr);

  [[nodiscard]] const QString& workspaceId() const { return m_workspaceId; }
  [[nodiscard]] const QList<ReminderItemData>& reminders() const { return _reminders; }

  // Replaces the reminder at `index` by a copy with the new switch position.
  void setReminderEnabled(int index, bool enabled);

signals:
  void remindersChanged();

private:
  struct Row {
    KivoSwitch* toggle;
    QLabel* title;
  };

  QWidget* buildRow(int index, QWidget* parent);
  void renderRow(int index);

  QString m_workspaceId;
  QList<ReminderItemData> _reminders;
  QList<Row> m_rows;
};

}  // namespace kivo
