#pragma once

#include "core/models/calendar_models.h"
#include "core/models/google_models.h"
#include "core/models/local_entities.h"

#include <QList>
#include <QString>
#include <QWidget>

#include <memory>
#include <optional>

class QVBoxLayout;

namespace kivo {

class GoogleWorkspaceNotifier;

// What the calendar section shows; all of it comes from the home screen and the workspace's
// Google connection state.
struct CalendarTabData {
  QString workspaceId;
  QList<LocalNoteEntity> notes;
  QList<CalendarEventItemDto> events;
  GoogleWorkspaceStatusDto status;
  bool loading = false;
  // The connection's last failure (a calendar that could not be read is not an empty one).
  std::optional<QString> errorMessage;

  bool operator==(const CalendarTabData&) const = default;
};

// The Calendar section: a card to record the coming meeting (the calendar's next one, or a
// marked example when there is none), the coming events of the workspace's
// Google Calendar with a record button each (or the card to connect Google Calendar), and the
// workspace's local notes. It keeps no state of its own: setData rebuilds it.
//
// Keys: calendar_record_meeting_btn, calendar_agenda_email, calendar_events_progress,
// calendar_events_empty, calendar_error_text, calendar_gws_disconnected_card,
// calendar_connect_gws_btn, calendar_event_card_<id>, calendar_record_meeting_<id>,
// calendar_note_row_<id>, calendar_notes_empty.
class CalendarTabView final : public QWidget {
  Q_OBJECT
public:
  explicit CalendarTabView(QWidget* parent = nullptr);

  void setData(CalendarTabData data);
  void setNotes(QList<LocalNoteEntity> notes);
  [[nodiscard]] const CalendarTabData& data() const { return m_data; }

  // Both times as local "HH:mm - HH:mm", or the two texts as given when either cannot be read.
  [[nodiscard]] static QString _formatTimeRange(const QString& start, const QString& end);

signals:
  void recordMeetingRequested();
  void recordEventRequested(const CalendarEventItemDto& event);
  void connectRequested();

private:
  // The earliest event of a connected calendar that has not ended yet.
  [[nodiscard]] std::optional<CalendarEventItemDto> nextEvent() const;
  // "Hari ini", "Besok" or the local date of `start`.
  [[nodiscard]] static QString dayText(const QString& start);
  void rebuild();
  QWidget* buildTopCard(QWidget* parent);
  QWidget* buildEventCard(const CalendarEventItemDto& event, QWidget* parent);
  QWidget* buildDisconnectedCard(QWidget* parent);
  QWidget* buildNoteRow(const LocalNoteEntity& note, QWidget* parent);

  CalendarTabData m_data;
  QWidget* m_content = nullptr;
  QVBoxLayout* m_column = nullptr;
  bool m_built = false;
};

// The section over a workspace's Google connection: it follows the notifier's state, and its
// connect button runs the notifier's connect. Notes and the record actions are the caller's.
[[nodiscard]] CalendarTabView* createCalendarSection(
    std::shared_ptr<GoogleWorkspaceNotifier> notifier, const QString& workspaceId, QWidget* parent);

}  // namespace kivo
