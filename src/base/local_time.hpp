#pragma once

#include <chrono>
#include <string>

namespace morvek::base {

// The time in the machine's local zone as "YYYY-MM-DD HH:MM:SS" (24-hour clock).
[[nodiscard]] std::string format_local_time(std::chrono::system_clock::time_point t);

}  // namespace morvek::base
