#pragma once

#include <chrono>
#include <functional>

#include "support/wait.hpp"

namespace morvek::testing {

// Checks the condition every few milliseconds until it holds; false if the deadline passes
// first. For what gives no signal to wait on: a file appearing, a port opening, a count
// falling. Where a Watched value or a gate can say it, wait on that instead.
[[nodiscard]] bool eventually(const std::function<bool()>& condition,
                              std::chrono::milliseconds deadline = kPatience);

}  // namespace morvek::testing
