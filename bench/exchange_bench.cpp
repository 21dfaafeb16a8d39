// The server's own work for one keep-alive request, without a socket: the exchange reads a
// request from memory, the site answers it, and the answer's bytes are counted as sent. What
// a request costs on top of the system calls that move its bytes.
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include <benchmark/benchmark.h>

#include "http/detail/clock.hpp"
#include "http/detail/exchange.hpp"
#include "site/routes.hpp"
#include "site/webfs.hpp"

namespace {

using namespace morvek;
using http::detail::Exchange;

// The request wrk sends.
constexpr std::string_view kRequest = "GET / HTTP/1.1\r\nHost: 127.0.0.1:4568\r\n\r\n";
// A browser's request for the page's script, which it holds already: answered "not modified".
std::string browser_request() {
  const auto tree = site::WebFS();
  const auto script = tree ? tree->open("htmx.min.js") : std::nullopt;
  return "GET /htmx.min.js HTTP/1.1\r\nHost: 127.0.0.1:4568\r\nConnection: keep-alive\r\n"
         "User-Agent: Mozilla/5.0 (X11; Linux x86_64; rv:128.0) Gecko/20100101 Firefox/128.0\r\n"
         "Accept: */*\r\nAccept-Language: en-US,en;q=0.5\r\nAccept-Encoding: gzip, deflate, br\r\n"
         "Referer: http://127.0.0.1:4568/\r\nSec-Fetch-Dest: script\r\nSec-Fetch-Mode: no-cors\r\n"
         "Sec-Fetch-Site: same-origin\r\nIf-None-Match: \"" +
         std::string(script ? script->sha384 : "") + "\"\r\n\r\n";
}

// Serves `request` over and over on one connection; its answer must start with `status_line`.
void serve(benchmark::State& state, std::string_view request, std::string_view status_line) {
  const auto site = site::build_site(std::make_shared<site::ConsoleState>());
  if (!site) return state.SkipWithError("the embedded web folder cannot be opened");
  const http::detail::TimeLimits limits;
  http::MemoryBudget budget(http::kMemoryBudget);
  Exchange exchange(site->dispatch, limits, http::detail::machine_clock(), budget);
  http::detail::Step step = exchange.start();
  std::size_t sent = 0;
  for (auto _ : state) {
    auto& into = std::get<http::detail::ReadInto>(step).buffer;
    std::memcpy(into.data(), request.data(), request.size());
    const auto& send = std::get<http::detail::Send>(step = exchange.read(request.size()));
    if (!send.head.starts_with(status_line)) return state.SkipWithError("another answer");
    sent += send.head.size() + send.body.size();
    step = exchange.sent();
  }
  benchmark::DoNotOptimize(sent);
  state.SetItemsProcessed(state.iterations());
}

void BM_StartPage(benchmark::State& state) { serve(state, kRequest, "HTTP/1.1 200 "); }
void BM_BrowserRequest(benchmark::State& state) {
  serve(state, browser_request(), "HTTP/1.1 304 ");
}

}  // namespace

BENCHMARK(BM_StartPage);
BENCHMARK(BM_BrowserRequest);

BENCHMARK_MAIN();
