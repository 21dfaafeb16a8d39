// Start-up: the site built, the listener open, the line printed, the browser opened, served.
#include "site/start.hpp"

#include <cstdio>
#include <memory>
#include <string>

#include <fmt/format.h>

#include "base/browser.hpp"
#include "base/open_files.hpp"
#include "http/server.hpp"
#include "http_client/client.hpp"
#include "site/routes.hpp"

namespace morvek::site {
namespace {

// The address the browser is opened at: this machine's loopback, on the port served.
[[nodiscard]] std::string page_address() { return fmt::format("http://127.0.0.1:{}", kPort); }

}  // namespace

std::optional<StartFailure> Start() {
  auto site = build_site(std::make_shared<ConsoleState>());
  if (!site) {
    return StartFailure{StartFailure::Step::kWebFolder,
                        base::Error("the embedded web folder cannot be opened")};
  }
  base::raise_open_file_limit();
  // An Ollama server that points morvek at itself (a redirect, an address) is not followed.
  http_client::set_own_port(kPort);
  auto server = http::Server::listen(kPort, std::move(site->dispatch), std::move(site->options));
  if (!server) return StartFailure{StartFailure::Step::kListen, server.error()};
  // Only now is the line true. Flushed at once: standard output may be a pipe.
  std::fputs(fmt::format("Listening on :{}\n", kPort).c_str(), stdout);
  std::fflush(stdout);
  // Over SSH or on a machine without a desktop there is no browser to open: say where to go.
  base::launch_browser(page_address(), [page = page_address()](bool launched) {
    if (launched) return;
    std::fprintf(stderr, "morvek: could not open a browser; open %s in your browser\n",
                 page.c_str());
  });
  if (auto error = (*server)->serve()) return StartFailure{StartFailure::Step::kServe, *error};
  return std::nullopt;
}

}  // namespace morvek::site
