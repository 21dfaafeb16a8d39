#include "server/server.hpp"

#include <cstdio>
#include <cstdlib>

#include "base/browser.hpp"
#include "http/file_server.hpp"
#include "http/server.hpp"
#include "server/handlers_llm.hpp"
#include "server/placeholders.hpp"
#include "server/request_guard.hpp"
#include "server/webfs.hpp"

namespace morvek::server {

std::optional<http::Router> BuildRoutes() {
  http::Router router;
  router.handle("/api/llm/console", llmConsoleHandler);
  // These three act on the user's behalf, so other sites may not trigger them.
  router.handle("/api/llm/models", same_site_only(llmModelsHandler));
  router.handle("/api/llm/select", same_site_only(llmSelectHandler));
  router.handle("/api/llm/query", same_site_only(llmQueryHandler));
  router.handle("/api/llm/status", llmStatusHandler);
  router.handle("/api/llm/history", llmHistoryHandler);
  router.handle("/api/stats", statsHandler);
  router.handle("/api/tasks", tasksHandler);
  router.handle("/api/notes", notesHandler);
  const auto web = WebFS();
  if (!web) return std::nullopt;
  router.handle("/", http::file_server([tree = *web](std::string_view name) -> std::optional<http::StaticFile> {
    const auto file = tree.open(name);
    if (!file) return std::nullopt;
    return http::StaticFile{file->bytes, file->sha384};
  }));
  return router;
}

std::optional<http::Handler> BuildHandler() {
  auto routes = BuildRoutes();
  if (!routes) return std::nullopt;
  return with_host_check(
      [router = std::move(*routes)](http::ResponseWriter& w, const http::Request& r) {
        router.serve(w, r);
      });
}

std::optional<base::Error> Start() {
  auto handler = BuildHandler();
  if (!handler) {
    std::fputs("morvek: the embedded web folder cannot be opened\n", stderr);
    std::exit(2);
  }
  // Flushed at once: standard output may be a pipe read by whoever started us.
  std::fputs("Listening on :4568\n", stdout);
  std::fflush(stdout);
  base::launch_browser(kPageAddress);
  auto server = http::Server::Listen(kPort, std::move(*handler));
  if (!server) return server.error();
  return (*server)->Serve();
}

}  // namespace morvek::server
