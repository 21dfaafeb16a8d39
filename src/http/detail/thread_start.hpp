#pragma once

#include <functional>
#include <system_error>
#include <thread>
#include <utility>

namespace morvek::http::detail {

// Starts a thread running the body; a thread that is not joinable when none can be started.
// The worker pool starts every thread here. Which definition runs is settled at link time: the
// programs link the machine's own (program/thread_start.cpp), the tests one that can play a
// machine short of threads (testing/thread_starts.cpp).
[[nodiscard]] std::thread start_thread(std::function<void()> body);

// std::thread, its failure caught: a machine short of threads must not end the process.
[[nodiscard]] inline std::thread start_thread_or_none(std::function<void()> body) {
  try {
    return std::thread(std::move(body));
  } catch (const std::system_error&) {
    return {};
  }
}

}  // namespace morvek::http::detail
