#pragma once

#include <chrono>
#include <functional>

namespace morvek::testing {

// How long a test waits for what should happen at once before it fails: long enough for a
// loaded machine, Wine or a sanitizer, and never waited out when things go right.
inline constexpr std::chrono::milliseconds kPatience{10'000};

// Checks the condition every few milliseconds until it holds; false if the deadline passes
// first. For what gives no signal to wait on: a file appearing, a port opening, a count
// falling. Where a condition variable or a gate can say it, wait on that instead.
[[nodiscard]] bool eventually(const std::function<bool()>& condition,
                              std::chrono::milliseconds deadline = kPatience);

}  // namespace morvek::testing
