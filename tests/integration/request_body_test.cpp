// Request bodies in the server core: their shares of the memory budget, and where their forms
// are parsed.
#include "http/server.hpp"

#include <chrono>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "http/detail/exchange.hpp"
#include "support/eventually.hpp"
#include "support/gate.hpp"
#include "support/test_server.hpp"
#include "support/thread_starts.hpp"

namespace {

using morvek::http::Request;
using morvek::http::ResponseWriter;
using morvek::http::ServerOptions;
using morvek::testing::TestServer;
using namespace std::chrono_literals;

// A form post whose one field "f" holds `field_bytes` bytes, closing after its answer.
std::string form_post(std::size_t field_bytes, bool chunked = false) {
  const std::string body = "f=" + std::string(field_bytes, 'v');
  const std::string head =
      "POST / HTTP/1.1\r\nHost: h\r\nConnection: close\r\n"
      "Content-Type: application/x-www-form-urlencoded\r\n";
  if (!chunked) return head + fmt::format("Content-Length: {}\r\n\r\n", body.size()) + body;
  return head + fmt::format("Transfer-Encoding: chunked\r\n\r\n{:x}\r\n", body.size()) + body +
         "\r\n0\r\n\r\n";
}

// Handlers hold their forms at a gate, so the budget fills up and later bodies wait
// unread past their fair share; every body is answered once the gate opens.
TEST(RequestBodyTest, BodiesWaitForTheBudgetAndAllAreAnswered) {
  constexpr std::size_t kBudget = 8u << 20;
  constexpr std::size_t kField = 1u << 20;
  constexpr std::size_t kClients = 12;  // 12 held forms of 1 MiB outgrow the budget
  morvek::testing::Gate gate;
  const auto memory = std::make_shared<morvek::http::MemoryBudget>(kBudget);
  TestServer server(
      [&](ResponseWriter& w, const Request& r) {
        if (r.method == "POST") gate.pass();
        w.write(std::to_string(r.form_value("f").size()));
      },
      ServerOptions{.memory = memory}, [](const Request& r) { return r.method == "GET"; });

  std::vector<std::string> answers(kClients);
  std::vector<std::thread> clients;
  for (std::size_t i = 0; i < kClients; ++i) {
    clients.emplace_back([&, i] {
      // One chunked body, whose length is known only at its end.
      answers[i] = morvek::testing::raw_exchange(server.port(), form_post(kField, i == 0));
    });
  }
  // Settled: each body is held by its handler or waits for memory, none is being read.
  const bool settled = morvek::testing::eventually(
      [&] { return gate.held() + memory->usage().waiting == kClients; });
  EXPECT_TRUE(settled);
  const auto settled_usage = memory->usage();
  EXPECT_GT(settled_usage.waiting, 0u);
  // Past the budget only by the fair shares of those that wait.
  EXPECT_LE(settled_usage.held, kBudget + settled_usage.waiting * morvek::http::kFairShare);
  // Each form a handler holds keeps its memory in the budget.
  EXPECT_GE(settled_usage.held, gate.held() * kField);
  // A request without a body needs no more than its fair share.
  EXPECT_EQ(morvek::testing::request(server.port(), "GET", "/").body, "0");
  gate.open();
  for (auto& t : clients) t.join();
  for (const auto& raw : answers) {
    const auto answer = morvek::testing::parse_response(raw);
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, std::to_string(kField));
  }
  EXPECT_TRUE(morvek::testing::eventually([&] { return memory->usage().held == 0; }));
}

struct ParsePlaceCase {
  std::string name;
  std::size_t field_bytes;
  bool on_worker;
  friend void PrintTo(const ParsePlaceCase& c, std::ostream* os) { *os << c.name; }
};

class FormParsePlaceTest : public testing::TestWithParam<ParsePlaceCase> {};

// Even for a handler that may run on an I/O thread, a large form is parsed on a worker.
TEST_P(FormParsePlaceTest, ParsesLargeFormsOffTheIoThreads) {
  const morvek::testing::ThreadStarts workers;
  TestServer server([](ResponseWriter& w,
                       const Request& r) { w.write(std::to_string(r.form_value("f").size())); },
                    ServerOptions{.workers = {.start_thread = workers.start()}},
                    [](const Request&) { return true; });
  const auto answer = morvek::testing::parse_response(
      morvek::testing::raw_exchange(server.port(), form_post(GetParam().field_bytes)));
  EXPECT_EQ(answer.body, std::to_string(GetParam().field_bytes));
  EXPECT_EQ(workers.started() > 0, GetParam().on_worker);
}

INSTANTIATE_TEST_SUITE_P(
    Table, FormParsePlaceTest,
    testing::Values(
        ParsePlaceCase{"Small", 1024, false},
        ParsePlaceCase{"AtTheLimit", morvek::http::detail::kInlineParseLimit - 2, false},
        ParsePlaceCase{"PastTheLimit", morvek::http::detail::kInlineParseLimit - 1, true},
        ParsePlaceCase{"Large", 1u << 20, true}),
    [](const auto& info) { return info.param.name; });

}  // namespace
