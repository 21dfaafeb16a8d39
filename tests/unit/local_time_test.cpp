/*
 * Checks the text form of a local time by building time points from calendar fields and formatting
 * them back, so the expected text holds in whatever time zone the test runs.
 */
#include "base/local_time.hpp"

#include <cstdlib>
#include <ctime>

#include <gtest/gtest.h>

namespace {

// Builds a time point from local calendar fields, the inverse of the formatter.
std::chrono::system_clock::time_point local(int y, int mo, int d, int h, int mi, int s) {
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  // A negative value lets mktime work out whether daylight saving time applies on that date.
  tm.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&tm));
}

TEST(LocalTimeTest, WritesEveryFieldTwoDigitsOn24HourClock) {
  using morvek::base::format_local_time;
  EXPECT_EQ(format_local_time(local(2026, 3, 3, 9, 5, 7)), "2026-03-03 09:05:07");
  EXPECT_EQ(format_local_time(local(2026, 12, 31, 23, 59, 59)), "2026-12-31 23:59:59");
  // The 999 milliseconds are dropped, not rounded up to 13:00:01.
  EXPECT_EQ(format_local_time(local(2026, 1, 1, 13, 0, 0) + std::chrono::milliseconds(999)),
            "2026-01-01 13:00:00");
}

}  // namespace
