#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace kivo::devserver {

// One meeting of the calendar file `serve --calendar FILE.ics` serves.
struct CalendarEvent {
  std::string id;
  std::string title;
  std::int64_t startMs = 0;
  std::int64_t endMs = 0;
  std::optional<std::string> meetingUrl;
  std::string organizerEmail;
  std::int64_t attendeesCount = 0;
};

class CalendarFileError final : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// The largest calendar file read and the most events kept from it.
inline constexpr std::size_t kMaxCalendarFileBytes = 8 * 1024 * 1024;
inline constexpr std::size_t kMaxCalendarEvents = 20000;

// The VEVENTs of an iCalendar text (RFC 5545), sorted by start: folded lines joined, text
// escapes undone. Times in UTC ("...Z") are exact; a time with a TZID or none at all is taken
// as UTC, a DATE as midnight UTC. An event without DTEND lasts one hour (a day for a DATE).
// Recurrence rules are not expanded: a recurring event appears once, at its first start.
// Throws CalendarFileError for a text that is not a calendar.
[[nodiscard]] std::vector<CalendarEvent> parseICalendar(std::string_view text);

// Reads and parses a calendar file (regular files only, at most kMaxCalendarFileBytes).
[[nodiscard]] std::vector<CalendarEvent> loadICalendarFile(const std::string& path);

}  // namespace kivo::devserver
