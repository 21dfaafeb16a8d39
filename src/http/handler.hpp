#pragma once

#include <functional>

#include "http/request.hpp"
#include "http/response.hpp"

namespace morvek::http {

using Handler = std::function<void(ResponseWriter&, const Request&)>;

// Where a handler runs: on the I/O thread when it answers at once from memory, on the worker
// pool when it may wait on anything outside the process or its work grows with shared state.
enum class Pace { kQuick, kMayBlock };

// A handler and its pace, as a route is added.
struct Route {
  Handler handler;
  Pace pace = Pace::kMayBlock;
};

// The route that serves a request. Called on an I/O thread, so it must decide at once; the
// route must outlive the server.
using Dispatch = std::function<const Route&(const Request&)>;

}  // namespace morvek::http
