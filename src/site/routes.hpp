#pragma once

#include <memory>
#include <optional>

#include "base/error.hpp"
#include "http/router.hpp"
#include "http/server.hpp"
#include "site/console_state.hpp"

namespace morvek::site {

// The port morvek serves on; the start-up line and the address the browser is opened at name it.
inline constexpr unsigned short kPort = 4568;

// The route table, each route with its pace and the console's routes sharing `console`, then
// the embedded web folder at "/". None when the embedded web folder cannot be opened.
[[nodiscard]] std::optional<http::Router> build_routes(std::shared_ptr<ConsoleState> console);

// The application as the server core serves it, in the program and in tests alike.
struct Site {
  http::Dispatch dispatch;  // the host check in front of the route table
  http::ServerOptions options;
};

// Builds the site, its console's routes sharing `console`; none when the embedded web folder
// cannot be opened.
[[nodiscard]] std::optional<Site> build_site(std::shared_ptr<ConsoleState> console);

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
