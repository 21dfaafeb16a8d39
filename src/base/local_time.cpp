/*
 * Splits the time into local calendar fields and prints them zero-padded, down to whole seconds.
 */
#include "base/local_time.hpp"

#include <ctime>

#include <fmt/format.h>

namespace morvek::base {

std::string format_local_time(std::chrono::system_clock::time_point t) {
  const std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
#ifdef _WIN32
  localtime_s(&tm, &secs);
#else
  localtime_r(&secs, &tm);
#endif
  // tm counts years from 1900 and months from 0: March 2024 is held as 124 and 2.
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1,
                     tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

}  // namespace morvek::base
