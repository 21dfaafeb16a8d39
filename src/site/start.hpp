#pragma once

#include <optional>

#include "base/error.hpp"

namespace morvek::site {

// The port morvek serves on; the start-up line and the address the browser is opened at name it.
inline constexpr unsigned short kPort = 4568;

// Why start-up or serving ended: the step that failed, and its error.
struct StartFailure {
  enum class Step { kWebFolder, kListen, kServe };
  Step step;
  base::Error error;
};

// Builds the routes, opens the listener, and only then prints the start-up line, opens
// the browser and serves until serving ends; returns why it ended.
[[nodiscard]] std::optional<StartFailure> Start();

}  // namespace morvek::site
