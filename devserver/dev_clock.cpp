#include "dev_clock.h"

#include <chrono>
#include <ctime>

namespace kivo::devserver {

std::int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string utcDate(std::int64_t dayOffset) {
  const std::time_t t = std::time(nullptr) + static_cast<std::time_t>(dayOffset * 86400);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buffer[16];
  std::strftime(buffer, sizeof buffer, "%Y-%m-%d", &tm);
  return buffer;
}

}  // namespace kivo::devserver
