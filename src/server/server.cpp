#include "server/server.hpp"

#include <cstdio>
#include <string_view>
#include <vector>

#include "base/browser.hpp"
#include "base/open_files.hpp"
#include "http/file_server.hpp"
#include "http/server.hpp"
#include "server/handlers_llm.hpp"
#include "server/placeholders.hpp"
#include "server/request_guard.hpp"
#include "server/webfs.hpp"

namespace morvek::server {

namespace {

// Whether a route's handler may take long: waiting on an Ollama server, or rendering a
// history that grows without bound. Those run on the worker pool, never on an I/O thread.
enum class Pace { kQuick, kMayBlock };

struct Route {
  std::string_view path;
  http::Handler handler;
  Pace pace;
};

// The route table in the order of registration; "/" (the start page) comes last.
[[nodiscard]] std::vector<Route> route_table() {
  return {
      {"/api/llm/console", llmConsoleHandler, Pace::kQuick},
      // These three act on the user's behalf, so other sites may not trigger them.
      {"/api/llm/models", same_site_only(llmModelsHandler), Pace::kMayBlock},
      {"/api/llm/select", same_site_only(llmSelectHandler), Pace::kQuick},
      {"/api/llm/query", same_site_only(llmQueryHandler), Pace::kMayBlock},
      {"/api/llm/status", llmStatusHandler, Pace::kMayBlock},
      {"/api/llm/history", llmHistoryHandler, Pace::kMayBlock},
      {"/api/stats", statsHandler, Pace::kQuick},
      {"/api/tasks", tasksHandler, Pace::kQuick},
      {"/api/notes", notesHandler, Pace::kQuick},
  };
}

}  // namespace

std::optional<http::Router> build_routes() {
  http::Router router;
  for (auto& route : route_table())
    router.handle(std::string(route.path), std::move(route.handler));
  const auto web = WebFS();
  if (!web) return std::nullopt;
  router.handle("/", http::file_server(
                         [tree = *web](std::string_view name) -> std::optional<http::StaticFile> {
                           const auto file = tree.open(name);
                           if (!file) return std::nullopt;
                           return http::StaticFile{file->bytes, file->sha384};
                         }));
  return router;
}

bool never_blocks(const http::Request& r) {
  static const std::vector<Route> routes = route_table();
  // Anything else (redirects, refusals, the start page) is answered from memory.
  for (const auto& route : routes) {
    if (route.path == r.path) return route.pace == Pace::kQuick;
  }
  return true;
}

std::optional<http::Handler> build_handler() {
  auto routes = build_routes();
  if (!routes) return std::nullopt;
  return with_host_check(
      [router = std::move(*routes)](http::ResponseWriter& w, const http::Request& r) {
        router.serve(w, r);
      });
}

std::optional<StartFailure> Start() {
  auto handler = build_handler();
  if (!handler) {
    return StartFailure{StartFailure::Step::kWebFolder,
                        base::Error("the embedded web folder cannot be opened")};
  }
  base::raise_open_file_limit();
  auto server = http::Server::listen(kPort, std::move(*handler), {.runs_inline = never_blocks});
  if (!server) return StartFailure{StartFailure::Step::kListen, server.error()};
  // Only now is the line true. Flushed at once: standard output may be a pipe.
  std::fputs("Listening on :4568\n", stdout);
  std::fflush(stdout);
  // Over SSH or on a machine without a desktop there is no browser to open: say where to go.
  base::launch_browser(kPageAddress, [](bool launched) {
    if (launched) return;
    std::fprintf(stderr, "morvek: could not open a browser; open %s in your browser\n",
                 kPageAddress);
  });
  if (auto error = (*server)->serve()) return StartFailure{StartFailure::Step::kServe, *error};
  return std::nullopt;
}

}  // namespace morvek::server
