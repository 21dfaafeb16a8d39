#pragma once

#include <string>

namespace morvek::base {

// Opens the address in the user's default browser without waiting; any failure is ignored.
void launch_browser(const std::string& url);

}  // namespace morvek::base
