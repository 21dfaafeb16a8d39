#pragma once

#include <optional>

#include "base/error.hpp"
#include "http/router.hpp"

namespace morvek::server {

// The port morvek serves on, and the address the browser is opened at.
inline constexpr unsigned short kPort = 4568;
inline constexpr const char* kPageAddress = "http://127.0.0.1:4568";

// The route table: every route of route_table() in server.cpp, then the
// embedded web folder at "/". None when the embedded web folder cannot be opened.
[[nodiscard]] std::optional<http::Router> build_routes();

// Whether the request's handler answers quickly from memory, never waiting on an
// Ollama server, so that it may run on an I/O thread.
[[nodiscard]] bool never_blocks(const http::Request& r);

// The whole request handler: the host check in front of the route table.
[[nodiscard]] std::optional<http::Handler> build_handler();

// Why start-up or serving ended: the step that failed, and its error.
struct StartFailure {
  enum class Step { kWebFolder, kListen, kServe };
  Step step;
  base::Error error;
};

// Builds the routes, opens the listener, and only then prints the start-up line, opens
// the browser and serves until serving ends; returns why it ended.
[[nodiscard]] std::optional<StartFailure> Start();

}  // namespace morvek::server
