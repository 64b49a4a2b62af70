#include "dev_icalendar.h"

#include <algorithm>
#include <cctype>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace kivo::devserver {
namespace {

// Content lines with folding undone (a line that starts with a space or tab continues the one
// before it).
std::vector<std::string> unfoldedLines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty() && (line.front() == ' ' || line.front() == '\t') && !lines.empty()) {
      lines.back().append(line.substr(1));
    } else if (!line.empty()) {
      lines.emplace_back(line);
    }
    at = end + 1;
  }
  return lines;
}

std::string upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

std::string unescapeText(std::string_view value) {
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '\\' && i + 1 < value.size()) {
      const char next = value[++i];
      out.push_back(next == 'n' || next == 'N' ? '\n' : next);
    } else {
      out.push_back(value[i]);
    }
  }
  return out;
}

bool digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return std::isdigit(static_cast<unsigned char>(c));
  });
}

int number(std::string_view text) {
  int value = 0;
  for (const char c : text) value = value * 10 + (c - '0');
  return value;
}

// "YYYYMMDD" or "YYYYMMDDTHHMMSS[Z]" as milliseconds since the epoch (UTC); `isDate` tells
// which form it was.
std::optional<std::int64_t> parseTime(std::string_view value, bool& isDate) {
  if (!value.empty() && (value.back() == 'Z' || value.back() == 'z')) value.remove_suffix(1);
  std::tm tm{};
  if (value.size() == 8 && digits(value)) {
    isDate = true;
  } else if (value.size() == 15 && digits(value.substr(0, 8)) && value[8] == 'T' &&
             digits(value.substr(9))) {
    isDate = false;
    tm.tm_hour = number(value.substr(9, 2));
    tm.tm_min = number(value.substr(11, 2));
    tm.tm_sec = number(value.substr(13, 2));
  } else {
    return std::nullopt;
  }
  tm.tm_year = number(value.substr(0, 4)) - 1900;
  tm.tm_mon = number(value.substr(4, 2)) - 1;
  tm.tm_mday = number(value.substr(6, 2));
  if (tm.tm_mon < 0 || tm.tm_mon > 11 || tm.tm_mday < 1 || tm.tm_mday > 31 || tm.tm_hour > 23 ||
      tm.tm_min > 59 || tm.tm_sec > 60) {
    return std::nullopt;
  }
  return static_cast<std::int64_t>(timegm(&tm)) * 1000;
}

std::string mailtoAddress(std::string_view value) {
  if (upper(value.substr(0, 7)) == "MAILTO:") value.remove_prefix(7);
  return std::string(value.substr(0, 320));
}

std::string bounded(std::string text, std::size_t maxBytes) {
  if (text.size() > maxBytes) text.resize(maxBytes);
  return text;
}

struct PendingEvent {
  CalendarEvent event;
  std::optional<std::int64_t> start;
  std::optional<std::int64_t> end;
  bool startIsDate = false;
};

}  // namespace

std::vector<CalendarEvent> parseICalendar(std::string_view text) {
  const std::vector<std::string> lines = unfoldedLines(text);
  if (lines.empty() || upper(lines.front()) != "BEGIN:VCALENDAR") {
    throw CalendarFileError("not an iCalendar file (no BEGIN:VCALENDAR)");
  }
  std::vector<CalendarEvent> events;
  std::optional<PendingEvent> current;
  int nested = 0;  // VALARM and other components inside an event
  for (const std::string& line : lines) {
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    const std::string_view head(line.data(), colon);
    const std::string_view value(line.data() + colon + 1, line.size() - colon - 1);
    const std::size_t semicolon = head.find(';');
    const std::string name = upper(head.substr(0, semicolon));
    if (name == "BEGIN") {
      if (upper(value) == "VEVENT" && !current) {
        current.emplace();
      } else if (current) {
        ++nested;
      }
      continue;
    }
    if (name == "END") {
      if (current && nested > 0) {
        --nested;
      } else if (current && upper(value) == "VEVENT") {
        if (current->start && !current->event.id.empty() && events.size() < kMaxCalendarEvents) {
          CalendarEvent event = current->event;
          event.startMs = *current->start;
          const std::int64_t defaultLength = current->startIsDate ? 86400000 : 3600000;
          event.endMs = current->end && *current->end >= event.startMs
                            ? *current->end
                            : event.startMs + defaultLength;
          if (event.title.empty()) event.title = "(Tanpa judul)";
          events.push_back(std::move(event));
        }
        current.reset();
      }
      continue;
    }
    if (!current || nested > 0) continue;
    CalendarEvent& event = current->event;
    if (name == "UID") {
      event.id = bounded(std::string(value), 200);
    } else if (name == "SUMMARY") {
      event.title = bounded(unescapeText(value), 500);
    } else if (name == "DTSTART" || name == "DTEND") {
      bool isDate = false;
      const auto at = parseTime(value, isDate);
      if (name == "DTSTART") {
        current->start = at;
        current->startIsDate = isDate;
      } else {
        current->end = at;
      }
    } else if (name == "ORGANIZER") {
      event.organizerEmail = mailtoAddress(value);
    } else if (name == "ATTENDEE") {
      ++event.attendeesCount;
    } else if (name == "URL" || name == "X-GOOGLE-CONFERENCE") {
      const std::string link = bounded(unescapeText(value), 2000);
      if (link.rfind("https://", 0) == 0 || link.rfind("http://", 0) == 0) event.meetingUrl = link;
    }
  }
  std::stable_sort(
      events.begin(), events.end(),
      [](const CalendarEvent& a, const CalendarEvent& b) { return a.startMs < b.startMs; });
  return events;
}

std::vector<CalendarEvent> loadICalendarFile(const std::string& path) {
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  if (ec || !std::filesystem::is_regular_file(status)) {
    throw CalendarFileError("calendar file " + path + " is not a readable regular file");
  }
  if (std::filesystem::file_size(path, ec) > kMaxCalendarFileBytes || ec) {
    throw CalendarFileError("calendar file " + path + " is larger than 8 MiB");
  }
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  if (!in && !in.eof()) throw CalendarFileError("calendar file " + path + " cannot be read");
  return parseICalendar(text.str());
}

}  // namespace kivo::devserver
