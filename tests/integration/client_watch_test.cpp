#include "http/server.hpp"

#include <atomic>
#include <chrono>
#include <memory>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "fake_ollama/fake_ollama.hpp"
#include "llm/state.hpp"
#include "site/console_state.hpp"
#include "site/handlers_llm.hpp"
#include "support/eventually.hpp"
#include "support/gate.hpp"
#include "support/history_entries.hpp"
#include "support/loopback_client.hpp"
#include "support/test_server.hpp"

namespace {

using morvek::http::Request;
using morvek::http::ResponseWriter;
using morvek::testing::Gate;
using morvek::testing::LoopbackClient;
using morvek::testing::TestServer;
using morvek::testing::Watched;
using namespace std::chrono_literals;

// What the client does while its request's handler runs on a worker.
enum class Client { kLeaves, kStays, kSendsTheNextRequest, kSendsAByteThenLeaves, kHalfCloses };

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
  Gate gate;
  Watched<bool> finished;
  std::atomic<bool> told_gone = false;
  TestServer server([&](ResponseWriter& w, const Request& r) {
    if (r.path != "/work") return w.write("next");
    gate.pass();
    // A signal that never comes shows in told_gone.
    if (c.gone) (void)morvek::testing::eventually([&] { return r.client_gone->cancelled(); });
    told_gone = r.client_gone->cancelled();
    w.write(told_gone ? "gone" : "here");
    finished.change([](bool& f) { f = true; });
  });
  LoopbackClient client(server.port());
  client.send("GET /work HTTP/1.1\r\nHost: h\r\n\r\n");
  ASSERT_TRUE(gate.wait_held(1));
  if (c.client == Client::kLeaves) client.close();
  if (c.client == Client::kSendsTheNextRequest)
    client.send("GET /next HTTP/1.1\r\nHost: h\r\n\r\n");
  if (c.client == Client::kSendsAByteThenLeaves) {
    client.send("G");
    client.close();
  }
  if (c.client == Client::kHalfCloses)
    client.socket().shutdown(boost::asio::socket_base::shutdown_send);
  gate.open();
  ASSERT_TRUE(finished.wait([](bool f) { return f; }));
  EXPECT_EQ(told_gone, c.gone);
  if (c.gone) return;  // nothing to read: the client is gone
  const std::string answers = client.read_until(c.client == Client::kStays ? "here" : "next");
  EXPECT_NE(answers.find("here"), std::string::npos) << answers;
}

INSTANTIATE_TEST_SUITE_P(
    Table, ClientWatchTest,
    testing::Values(GoneCase{"Leaves", Client::kLeaves, true},
                    GoneCase{"Stays", Client::kStays, false},
                    GoneCase{"SendsTheNextRequest", Client::kSendsTheNextRequest, false},
                    // Its leaving is seen behind the bytes it sent.
                    GoneCase{"SendsAByteThenLeaves", Client::kSendsAByteThenLeaves, true},
                    // As a proxy takes it: a client that ends its side
                    // asks for nothing more.
                    GoneCase{"HalfCloses", Client::kHalfCloses, true}),
    [](const auto& info) { return info.param.name; });

// The whole chain: a browser that closes its connection while its prompt's generation waits
// at the fake's gate ends the fake's connection too, and the history keeps the text so far.
TEST(ClientWatchTest, ABrowserThatLeavesStopsItsGeneration) {
  morvek::testing::FakeOllama fake;
  Gate gate;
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

  LoopbackClient browser(server->port());
  browser.send(
      "POST /api/llm/query HTTP/1.1\r\nHost: 127.0.0.1\r\n"
      "Content-Type: application/x-www-form-urlencoded\r\n"
      "Content-Length: 9\r\n\r\nprompt=hi");
  ASSERT_TRUE(gate.wait_reached(1));
  browser.close();
  EXPECT_TRUE(fake.wait_for_abandoned(1, morvek::testing::kPatience))
      << "the generation went on without its browser";
  ASSERT_TRUE(morvek::testing::eventually(
      [&] { return !morvek::testing::entries_of(console->history).empty(); }));
  const auto history = morvek::testing::entries_of(console->history);
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0].Prompt, "hi");
  EXPECT_EQ(history[0].Answer, "Hello");
  EXPECT_EQ(history[0].AnswerTokens, 0);
  gate.open();
}

}  // namespace
