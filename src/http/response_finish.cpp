/*
 * Fills in the headers the server adds once a handler has returned, and formats the HTTP date that
 * one of them carries.
 */
#include "http/response_finish.hpp"

#include <ctime>

#include <fmt/format.h>

#include "http/sniff.hpp"

namespace morvek::http {

// The day and month names come from fixed tables because strftime's would follow the locale;
// tm_wday counts from Sunday as 0 and tm_year from 1900.
std::string http_date(std::chrono::system_clock::time_point t) {
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
#ifdef _WIN32
  gmtime_s(&tm, &secs);
#else
  gmtime_r(&secs, &tm);
#endif
  return fmt::format("{}, {:02} {} {:04} {:02}:{:02}:{:02} GMT", kDays[tm.tm_wday], tm.tm_mday,
                     kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

// A Content-Type the handler set stays, whereas its Date is replaced.
void finish_response(ResponseWriter& w, std::chrono::system_clock::time_point now) {
  if (!w.has_header("Content-Type") && !w.body().empty()) {
    w.set_header("Content-Type", sniff_content_type(w.body()));
  }
  w.set_header("Date", http_date(now));
}

}  // namespace morvek::http
