#include "http/server.hpp"

#include <atomic>
#include <chrono>
#include <memory>
#include <ostream>
#include <string>

#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include "fake_ollama/fake_ollama.hpp"
#include "llm/state.hpp"
#include "site/console_state.hpp"
#include "site/handlers_llm.hpp"
#include "support/eventually.hpp"
#include "support/handler_gate.hpp"
#include "support/test_server.hpp"

namespace {

namespace net = boost::asio;
using morvek::http::Request;
using morvek::http::ResponseWriter;
using morvek::testing::HandlerGate;
using morvek::testing::TestServer;
using net::ip::tcp;
using namespace std::chrono_literals;

// What the client does while its request's handler runs on a worker.
enum class Client { kLeaves, kStays, kSendsTheNextRequest };

struct GoneCase {
  std::string name;
  Client client;
  bool gone;  // whether the handler is told its client left
  friend void PrintTo(const GoneCase& c, std::ostream* os) { *os << c.name; }
};

class ClientWatchTest : public testing::TestWithParam<GoneCase> {};

// The handler holds at the gate until its client has done its part; a client that left is
// then waited for (with a deadline), one that did not is told nothing.
TEST_P(ClientWatchTest, TellsAHandlerOnAWorkerWhenItsClientLeaves) {
  const GoneCase& c = GetParam();
  HandlerGate gate;
  HandlerGate finished;
  std::atomic<bool> told_gone = false;
  TestServer server([&](ResponseWriter& w, const Request& r) {
    if (r.path != "/work") return w.write("next");
    gate.enter();
    // A signal that never comes shows in told_gone.
    if (c.gone) (void)morvek::testing::eventually([&] { return r.client_gone->cancelled(); });
    told_gone = r.client_gone->cancelled();
    w.write(told_gone ? "gone" : "here");
    finished.count_dispatch();
  });
  net::io_context io;
  tcp::socket socket(io);
  socket.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), server.port()));
  net::write(socket, net::buffer(std::string("GET /work HTTP/1.1\r\nHost: h\r\n\r\n")));
  ASSERT_TRUE(gate.wait_inside(1));
  if (c.client == Client::kLeaves) socket.close();
  if (c.client == Client::kSendsTheNextRequest) {
    net::write(socket, net::buffer(std::string("GET /next HTTP/1.1\r\nHost: h\r\n\r\n")));
  }
  gate.open();
  ASSERT_TRUE(finished.wait_dispatched(1));
  EXPECT_EQ(told_gone, c.gone);
  if (c.client == Client::kLeaves) return;  // nothing to read: the client is gone
  std::string answers;
  boost::system::error_code ec;
  while (answers.find(c.client == Client::kStays ? "here" : "next") == std::string::npos && !ec) {
    char buffer[4096];
    answers.append(buffer, socket.read_some(net::buffer(buffer), ec));
  }
  EXPECT_NE(answers.find("here"), std::string::npos) << answers;
}

INSTANTIATE_TEST_SUITE_P(Table, ClientWatchTest,
                         testing::Values(GoneCase{"Leaves", Client::kLeaves, true},
                                         GoneCase{"Stays", Client::kStays, false},
                                         GoneCase{"SendsTheNextRequest",
                                                  Client::kSendsTheNextRequest, false}),
                         [](const auto& info) { return info.param.name; });

// The whole chain: a browser that closes its connection while its prompt's generation waits
// at the fake's gate ends the fake's connection too, and the history keeps the text so far.
TEST(ClientWatchTest, ABrowserThatLeavesStopsItsGeneration) {
  morvek::testing::FakeOllama fake;
  morvek::testing::Gate gate;
  morvek::testing::Reply reply;
  reply.content_type = "application/x-ndjson";
  reply.chunks = {
      morvek::testing::Chunk{morvek::testing::FakeOllama::piece_line("m", "Hel")},
      morvek::testing::Chunk{morvek::testing::FakeOllama::piece_line("m", "lo")},
      morvek::testing::Chunk{morvek::testing::FakeOllama::final_line("m", 7, 2), 0ms, gate}};
  fake.set_reply("/api/generate", reply);
  const auto console = std::make_shared<morvek::site::ConsoleState>();
  console->endpoint.store(fake.base_url(), std::string("m"));
  const auto server = TestServer::with_routes(console);

  net::io_context io;
  tcp::socket browser(io);
  browser.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), server->port()));
  net::write(browser, net::buffer(std::string("POST /api/llm/query HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                              "Content-Type: application/x-www-form-urlencoded\r\n"
                                              "Content-Length: 9\r\n\r\nprompt=hi")));
  ASSERT_TRUE(gate.wait_reached(1, 10s));
  browser.close();
  EXPECT_TRUE(fake.wait_for_abandoned(1, 10s)) << "the generation went on without its browser";
  ASSERT_TRUE(morvek::testing::eventually([&] { return !console->history.copy().empty(); }));
  const auto history = console->history.copy();
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0].Prompt, "hi");
  EXPECT_EQ(history[0].Answer, "Hello");
  EXPECT_EQ(history[0].AnswerTokens, 0);
  gate.open();
}

}  // namespace
