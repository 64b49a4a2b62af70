/*
 * Converts calendar events and the result that holds them between JSON and structs. The result's
 * toJson calls the event's toJson for each entry, and reading passes the event type to a shared
 * list helper. Both directions spell out the same keys, so a renamed key has to change in both.
 */
#include "core/models/calendar_models.h"

#include "core/models/wire_object_list.h"

namespace kivo {

using wire::Json;
using wire::toStd;

CalendarEventItemDto CalendarEventItemDto::fromJson(const Json& json) {
  CalendarEventItemDto e;
  e.id = wire::requireString(json, "id");
  e.title = wire::requireString(json, "title");
  // Both times stay as the text received, so code that needs to compare them must parse them
  // itself.
  e.startTime = wire::requireString(json, "start_time");
  e.endTime = wire::requireString(json, "end_time");
  e.meetingUrl = wire::optString(json, "meeting_url");
  e.organizerEmail = wire::optString(json, "organizer_email").value_or(QString());
  e.attendeesCount = wire::optInt(json, "attendees_count").value_or(0);
  return e;
}

Json CalendarEventItemDto::toJson() const {
  Json j = Json::object();
  j["id"] = toStd(id);
  j["title"] = toStd(title);
  j["start_time"] = toStd(startTime);
  j["end_time"] = toStd(endTime);
  j["meeting_url"] = wire::nullable(meetingUrl);
  j["organizer_email"] = toStd(organizerEmail);
  j["attendees_count"] = attendeesCount;
  return j;
}

CalendarEventsResultDto CalendarEventsResultDto::fromJson(const Json& json) {
  CalendarEventsResultDto r;
  r.workspaceId = wire::requireString(json, "workspace_id");
  r.googleEmail = wire::optString(json, "google_email").value_or(QString());
  r.events = wire::readObjectList<CalendarEventItemDto>(json, "events");
  return r;
}

Json CalendarEventsResultDto::toJson() const {
  Json j = Json::object();
  j["workspace_id"] = toStd(workspaceId);
  j["google_email"] = toStd(googleEmail);
  // Starts as an array because a default Json is null: without events the key is still written as
  // [].
  Json list = Json::array();
  for (const CalendarEventItemDto& e : events) list.push_back(e.toJson());
  j["events"] = std::move(list);
  return j;
}

}  // namespace kivo
