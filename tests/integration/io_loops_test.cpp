#include "http/server.hpp"

#include <cstddef>
#include <functional>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/loopback_client.hpp"
#include "support/test_server.hpp"

namespace {

using morvek::http::Request;
using morvek::http::ResponseWriter;
using morvek::http::ServerOptions;
using morvek::testing::LoopbackClient;
using morvek::testing::TestServer;

// Names the thread that runs the handler: a quick route runs on its connection's loop.
void thread_name(ResponseWriter& w, const Request&) {
  w.set_header("Content-Type", "text/plain");
  w.write(fmt::format("{:x};", std::hash<std::thread::id>{}(std::this_thread::get_id())));
}

// The name of the loop serving the client's connection, asked on it.
std::string loop_of(LoopbackClient& client) {
  client.send("GET / HTTP/1.1\r\nHost: h\r\n\r\n");
  (void)client.read_until("\r\n\r\n");
  return client.read_until(";");
}

struct LoopsCase {
  std::string name;
  std::size_t io_threads, loops;  // asked for, and how many serve
  friend void PrintTo(const LoopsCase& c, std::ostream* os) { *os << c.name; }
};

class IoLoopsTest : public testing::TestWithParam<LoopsCase> {};

// Connections go to the loops in turn: as many loops serve as were asked for, the one after
// the last connection's goes back to the first.
TEST_P(IoLoopsTest, ConnectionsGoToTheLoopsInTurn) {
  const TestServer server(thread_name, ServerOptions{.io_threads = GetParam().io_threads},
                          [](const Request&) { return true; });
  std::vector<std::unique_ptr<LoopbackClient>> clients;
  std::vector<std::string> loops;
  for (std::size_t i = 0; i <= GetParam().loops; ++i) {
    clients.push_back(std::make_unique<LoopbackClient>(server.port()));
    loops.push_back(loop_of(*clients.back()));
  }
  EXPECT_EQ(std::set<std::string>(loops.begin(), loops.end()).size(), GetParam().loops);
  EXPECT_EQ(loops.back(), loops.front());
  EXPECT_EQ(loop_of(*clients.front()), loops.front()) << "a connection stays on its loop";
}

INSTANTIATE_TEST_SUITE_P(Table, IoLoopsTest,
                         testing::Values(LoopsCase{"NoneAskedIsOne", 0, 1}, LoopsCase{"One", 1, 1},
                                         LoopsCase{"Three", 3, 3},
                                         LoopsCase{"TheDefault", ServerOptions{}.io_threads,
                                                   ServerOptions{}.io_threads}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
