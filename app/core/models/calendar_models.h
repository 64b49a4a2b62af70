#pragma once

#include "core/models/wire_json.h"

#include <QList>
#include <QString>

#include <optional>

// Upcoming events of the workspace's Google Calendar as the server delivers them; the same
// records carry the built-in sample events shown when the server has no calendar.
namespace kivo {

struct CalendarEventItemDto {
  QString id;
  QString title;
  QString startTime;
  QString endTime;
  std::optional<QString> meetingUrl;
  QString organizerEmail;
  qint64 attendeesCount = 0;

  // Required: id, title, start_time, end_time. Optional: meeting_url (none),
  // organizer_email (""), attendees_count (0, truncated to an integer).
  [[nodiscard]] static CalendarEventItemDto fromJson(const wire::Json& json);
  // {id, title, start_time, end_time, meeting_url, organizer_email, attendees_count}; a
  // missing meeting link is written as null.
  [[nodiscard]] wire::Json toJson() const;

  bool operator==(const CalendarEventItemDto&) const = default;
};

// Answer of GET /v1/calendar/events.
struct CalendarEventsResultDto {
  QString workspaceId;
  QString googleEmail;
  QList<CalendarEventItemDto> events;

  // Required: workspace_id. Optional: google_email (""), events (entries that are not objects
  // are skipped; absent gives an empty list).
  [[nodiscard]] static CalendarEventsResultDto fromJson(const wire::Json& json);
  // {workspace_id, google_email, events}
  [[nodiscard]] wire::Json toJson() const;

  bool operator==(const CalendarEventsResultDto&) const = default;
};

}  // namespace kivo
