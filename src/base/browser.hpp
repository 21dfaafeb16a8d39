#pragma once

#include <functional>
#include <string>

namespace morvek::base {

// Called once, from another thread, with whether the browser opener could be started and,
// where its end is waited for, ended well.
using LaunchOutcome = std::function<void(bool launched)>;

// Opens the address in the user's default browser without waiting for it; then, when
// given, tells the outcome.
void launch_browser(const std::string& url, LaunchOutcome outcome = nullptr);

}  // namespace morvek::base
