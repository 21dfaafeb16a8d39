#include "server/server.hpp"

#include <cstdio>
#include <cstdlib>

#include "base/browser.hpp"
#include "http/file_server.hpp"
#include "http/server.hpp"
#include "server/handlers_llm.hpp"
#include "server/placeholders.hpp"
#include "server/webfs.hpp"

namespace morvek::server {

std::optional<http::Router> BuildRoutes() {
  http::Router router;
  router.handle("/api/llm/console", llmConsoleHandler);
  router.handle("/api/llm/models", llmModelsHandler);
  router.handle("/api/llm/select", llmSelectHandler);
  router.handle("/api/llm/query", llmQueryHandler);
  router.handle("/api/llm/status", llmStatusHandler);
  router.handle("/api/llm/history", llmHistoryHandler);
  router.handle("/api/stats", statsHandler);
  router.handle("/api/tasks", tasksHandler);
  router.handle("/api/notes", notesHandler);
  const auto web = WebFS();
  if (!web) return std::nullopt;
  router.handle("/", http::file_server([tree = *web](std::string_view name) { return tree.open(name); }));
  return router;
}

std::optional<base::Error> Start() {
  auto routes = BuildRoutes();
  if (!routes) {
    std::fputs("morvek: the embedded web folder cannot be opened\n", stderr);
    std::exit(2);
  }
  // Flushed at once: standard output may be a pipe read by whoever started us.
  std::fputs("Listening on :4568\n", stdout);
  std::fflush(stdout);
  base::launch_browser(kPageAddress);
  auto server = http::Server::Listen(kPort, [router = std::move(*routes)](
                                                http::ResponseWriter& w, const http::Request& r) {
    router.serve(w, r);
  });
  if (!server) return server.error();
  return (*server)->Serve();
}

}  // namespace morvek::server
