#include "site/routes.hpp"

#include <memory>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "support/test_server.hpp"
#include "support/thread_starts.hpp"

namespace {

using morvek::testing::TestServer;

// Whether a route is run on a worker, seen through the threads the pool starts: a route
// that copies the history or waits on an Ollama server must not hold up an I/O loop.
struct PaceCase {
  std::string name, target;
  bool on_worker;
  friend void PrintTo(const PaceCase& c, std::ostream* os) { *os << c.name; }
};

class RoutePaceTest : public testing::TestWithParam<PaceCase> {};

TEST_P(RoutePaceTest, RunsOnlyRoutesThatMayTakeLongOnAWorker) {
  const morvek::testing::ThreadStarts workers;
  auto site = morvek::site::build_site(std::make_shared<morvek::site::ConsoleState>());
  ASSERT_TRUE(site.has_value());
  site->options.workers.start_thread = workers.start();
  TestServer server(std::move(*site));
  EXPECT_EQ(morvek::testing::request(server.port(), "GET", GetParam().target).status, 200);
  EXPECT_EQ(workers.started() > 0, GetParam().on_worker);
}

INSTANTIATE_TEST_SUITE_P(Table, RoutePaceTest,
                         testing::Values(PaceCase{"ModelPicker", "/api/llm/models", true},
                                         // Its page is written while it is sent.
                                         PaceCase{"History", "/api/llm/history", false},
                                         PaceCase{"Placeholder", "/api/stats", false},
                                         PaceCase{"StartPage", "/", false}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
