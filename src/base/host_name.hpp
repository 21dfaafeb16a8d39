#pragma once

#include <string>

namespace morvek::base {

// This machine's host name as the operating system reports it, or "".
[[nodiscard]] std::string machine_host_name();

}  // namespace morvek::base
