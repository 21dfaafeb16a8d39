#pragma once

#include <memory>
#include <optional>

#include "http/router.hpp"
#include "http/server.hpp"
#include "site/console_state.hpp"

namespace morvek::site {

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

}  // namespace morvek::site
