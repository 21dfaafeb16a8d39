#pragma once

#include <optional>
#include <string>

namespace morvek::testing {

// Moves this process, and every program it starts afterwards, into a network namespace of its
// own with only loopback up, so a test on morvek's fixed port can neither meet a morvek running
// outside nor be met by one. As root a new network namespace; otherwise one inside a new user
// namespace. Call while the process has one thread. Nothing on success; otherwise why the
// process stays on the machine's network. Throws std::runtime_error when the namespace was made
// but could not be set up, leaving the process with no usable network.
[[nodiscard]] std::optional<std::string> enter_private_network();

// What the last enter_private_network() returned.
[[nodiscard]] const std::optional<std::string>& private_network_refusal();

}  // namespace morvek::testing
