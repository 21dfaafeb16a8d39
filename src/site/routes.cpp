#include "site/routes.hpp"

#include <string>
#include <string_view>

#include "http/file_server.hpp"
#include "http/server.hpp"
#include "site/handlers_llm.hpp"
#include "site/placeholders.hpp"
#include "site/request_guard.hpp"
#include "site/webfs.hpp"

namespace morvek::site {

namespace {

using http::Pace;

// A handler given the console's state; it holds the state, so the state lives as long as the
// routes.
using ConsoleHandler = void (*)(ConsoleState&, http::ResponseWriter&, const http::Request&);

[[nodiscard]] http::Handler holding(const std::shared_ptr<ConsoleState>& console,
                                    ConsoleHandler handler) {
  return [console, handler](http::ResponseWriter& w, const http::Request& r) {
    handler(*console, w, r);
  };
}

// The routes, each with its pace: routes that wait on an Ollama server may block and run on
// the worker pool, never on an I/O thread. The history takes a reference to its entries and
// writes its page while it is sent, a piece at a time, so it answers at once.
void add_routes(http::Router& router, const std::shared_ptr<ConsoleState>& console) {
  const auto console_page = holding(console, [](ConsoleState& c, auto& w, const auto& r) {
    llmConsoleHandler(c.endpoint, w, r);
  });
  const auto select = holding(
      console, [](ConsoleState& c, auto& w, const auto& r) { llmSelectHandler(c.endpoint, w, r); });
  const auto query = holding(console, [](ConsoleState& c, auto& w, const auto& r) {
    llmQueryHandler(c.endpoint, c.history, w, r);
  });
  const auto status = holding(console, [](ConsoleState& c, auto& w, const auto& r) {
    llmStatusHandler(c.endpoint, c.status_probe_limits, w, r);
  });
  const auto history = holding(
      console, [](ConsoleState& c, auto& w, const auto& r) { llmHistoryHandler(c.history, w, r); });
  router.handle("/api/llm/console", console_page, Pace::kQuick);
  // These three act on the user's behalf, so other sites may not trigger them.
  router.handle("/api/llm/models", same_site_only(llmModelsHandler), Pace::kMayBlock);
  router.handle("/api/llm/select", same_site_only(select), Pace::kQuick);
  router.handle("/api/llm/query", same_site_only(query), Pace::kMayBlock);
  router.handle("/api/llm/status", status, Pace::kMayBlock);
  router.handle("/api/llm/history", history, Pace::kQuick);
  router.handle("/api/stats", statsHandler, Pace::kQuick);
  router.handle("/api/tasks", tasksHandler, Pace::kQuick);
  router.handle("/api/notes", notesHandler, Pace::kQuick);
}

}  // namespace

std::optional<http::Router> build_routes(std::shared_ptr<ConsoleState> console) {
  http::Router router;
  add_routes(router, console);
  const auto web = WebFS();
  if (!web) return std::nullopt;
  // The start page and the script, answered from memory.
  router.handle(
      "/",
      http::file_server([tree = *web](std::string_view name) -> std::optional<http::StaticFile> {
        const auto file = tree.open(name);
        if (!file) return std::nullopt;
        return http::StaticFile{file->bytes, file->sha384};
      }),
      Pace::kQuick);
  return router;
}

std::optional<Site> build_site(std::shared_ptr<ConsoleState> console) {
  auto routes = build_routes(std::move(console));
  if (!routes) return std::nullopt;
  return Site{
      with_host_check([router = std::move(*routes)](const http::Request& r) -> const http::Route& {
        return router.route(r);
      }),
      http::ServerOptions{}};
}

}  // namespace morvek::site
