#include "http/server.hpp"

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <sys/resource.h>
#endif

#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>

#include "base/open_files.hpp"
#include "support/eventually.hpp"
#include "support/gate.hpp"
#include "support/loopback_client.hpp"
#include "support/own_sockets.hpp"
#include "support/test_server.hpp"
#include "support/thread_starts.hpp"

namespace {

namespace net = boost::asio;
using morvek::http::Request;
using morvek::http::ResponseWriter;
using morvek::http::ServerOptions;
using morvek::testing::Gate;
using morvek::testing::LoopbackClient;
using morvek::testing::TestServer;
using morvek::testing::ThreadStarts;
using morvek::testing::Watched;
using namespace std::chrono_literals;

// Bytes that show where a cut or a repeat would fall.
std::string patterned(std::size_t size) {
  std::string out;
  out.reserve(size + 23);
  while (out.size() < size) out += "abcdefghijklmnopqrstuvw";
  out.resize(size);
  return out;
}

// Writes one byte of a never-ending head at each tick until the server closes the connection.
void drip(LoopbackClient& client, net::steady_timer& timer) {
  timer.expires_after(20ms);
  timer.async_wait([&client, &timer](boost::system::error_code ec) {
    if (ec) return;
    boost::system::error_code write_ec;
    net::write(client.socket(), net::buffer("a", 1), write_ec);
    if (!write_ec) drip(client, timer);
  });
}

TEST(ServerLimitsTest, ClosesHeadsThatDoNotArriveInTimeButNotSlowAnswers) {
  constexpr auto kHeadLimit = 300ms;
  Gate gate;
  const std::string big(1u << 20, 'g');
  TestServer server(
      [&](ResponseWriter& w, const Request& r) {
        if (r.path == "/slow") gate.pass();
        w.write(r.path == "/slow" ? big : "quick");
      },
      {.head_timeout = kHeadLimit});
  // A generation that takes longer than the head limit, answered after the others are cut off.
  std::string slow;
  std::thread slow_client([&] {
    slow = morvek::testing::raw_exchange(
        server.port(), "GET /slow HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n");
  });
  ASSERT_TRUE(gate.wait_held(1));

  // Measured from before connecting, the lower bound holds however slow the machine.
  const auto started = std::chrono::steady_clock::now();
  // One loop for all: the drip goes on while the test waits for the others to close.
  net::io_context io;
  LoopbackClient silent(io, server.port());
  LoopbackClient partial(io, server.port());
  partial.send("GET / HTTP/1.1\r\nHo");
  LoopbackClient dripped(io, server.port());
  dripped.send("GET / HTTP/1.1\r\nX-Drip: ");
  net::steady_timer timer(io);
  drip(dripped, timer);
  LoopbackClient idle_keep_alive(io, server.port());
  idle_keep_alive.send("GET /k HTTP/1.1\r\nHost: h\r\n\r\n");

  for (auto* client : {&silent, &partial, &dripped}) {
    const auto out = client->read_to_close();
    ASSERT_TRUE(out.has_value()) << "a connection outlived the head limit";
    EXPECT_EQ(*out, "");
    EXPECT_GE(std::chrono::steady_clock::now() - started, kHeadLimit) << "closed too early";
  }
  const auto kept = idle_keep_alive.read_to_close();
  ASSERT_TRUE(kept.has_value()) << "an idle keep-alive connection outlived the head limit";
  EXPECT_EQ(morvek::testing::parse_response(*kept).body, "quick");

  gate.open();
  slow_client.join();
  const auto answer = morvek::testing::parse_response(slow);
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body.size(), big.size());
  EXPECT_EQ(answer.body, big);
}

TEST(ServerLimitsTest, ClosesBodiesAndAnswersThatStopMoving) {
  constexpr auto kLimit = 300ms;
  const std::string big = patterned(16u << 20);  // far more than the buffers hold
  Watched<std::size_t> answered;
  const auto memory = std::make_shared<morvek::http::MemoryBudget>(morvek::http::kMemoryBudget);
  TestServer server(
      [&](ResponseWriter& w, const Request&) {
        answered.change([](std::size_t& n) { ++n; });
        w.write(big);
      },
      {.body_timeout = kLimit, .send_timeout = kLimit, .memory = memory});

  // A form whose body stops after a few bytes, holding its share of the memory budget.
  auto started = std::chrono::steady_clock::now();
  LoopbackClient stalled(server.port());
  stalled.send(
      "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 100000\r\n"
      "Content-Type: application/x-www-form-urlencoded\r\n\r\nf=abc");
  const auto unanswered = stalled.read_to_close();
  ASSERT_TRUE(unanswered.has_value()) << "a stalled body held its connection";
  EXPECT_EQ(*unanswered, "");
  EXPECT_GE(std::chrono::steady_clock::now() - started, kLimit) << "closed too early";
  EXPECT_TRUE(morvek::testing::eventually([&] { return memory->usage().held == 0; }))
      << "a closed connection kept its share of the memory budget";

  // An answer far larger than the buffers between server and client, never read.
  started = std::chrono::steady_clock::now();
  LoopbackClient unread(server.port(), {.receive_window = 64 * 1024});
  unread.send("GET / HTTP/1.1\r\nHost: h\r\n\r\n");
  ASSERT_TRUE(answered.wait([](std::size_t n) { return n == 1; }));
  // Seen before the client reads a byte: a read would move the answer, and the send limit
  // would no longer be what closes it.
  const auto client_end = unread.socket().local_endpoint();
#ifdef _WIN32
  if (!morvek::testing::holds_other_end(client_end).has_value()) {
    GTEST_SKIP() << "this system does not tell which process holds a socket: whether the "
                    "server still holds the unread connection cannot be seen";
  }
#endif
  ASSERT_TRUE(morvek::testing::eventually([&] {
    return morvek::testing::holds_other_end(client_end) == false;
  })) << "an unread answer held its connection";
  EXPECT_GE(std::chrono::steady_clock::now() - started, kLimit) << "closed too early";
  const auto cut = unread.read_to_close();
  ASSERT_TRUE(cut.has_value());
  EXPECT_LT(cut->size(), big.size());
}

TEST(ServerLimitsTest, AnswersAtOnceBesideThousandsOfIdleConnections) {
  constexpr int kIdle = 2000;
#ifndef _WIN32
  morvek::base::raise_open_file_limit();
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  if (limit.rlim_cur < 2 * kIdle + 200)
    GTEST_SKIP() << "open-file limit too low: " << limit.rlim_cur;
#endif
  TestServer server([](ResponseWriter& w, const Request&) { w.write("here"); });
  // One loop for all, so the clients hold no descriptors beyond their sockets.
  net::io_context io;
  std::vector<std::unique_ptr<LoopbackClient>> idle;
  idle.reserve(kIdle);
  for (int i = 0; i < kIdle; ++i) {
    idle.push_back(std::make_unique<LoopbackClient>(io, server.port()));
    if (i % 2 == 1) idle.back()->send("GET / HTTP/1.1\r\nHost:");
  }
  const auto r = morvek::testing::request(server.port(), "GET", "/");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "here");
}

// A server whose handlers all go to the pool and wait at the gate; `dispatched` counts each
// request handed to the pool.
std::unique_ptr<TestServer> gated_server(Gate& gate, Watched<std::size_t>& dispatched,
                                         morvek::http::WorkerPool::Options workers = {}) {
  return std::make_unique<TestServer>(
      [&gate](ResponseWriter& w, const Request& r) {
        gate.pass();
        w.write(r.path);
      },
      ServerOptions{.workers = std::move(workers)},
      [&dispatched](const Request&) {
        dispatched.change([](std::size_t& n) { ++n; });
        return false;
      });
}

// Sends "/0" to "/n-1" at once, each on a connection of its own. A test that
// fails early still ends: the gate opens before the clients are waited for.
class Clients {
 public:
  Clients(std::uint16_t port, std::size_t n, Gate& gate) : answers_(n), gate_(gate) {
    for (std::size_t i = 0; i < n; ++i) {
      threads_.emplace_back([this, port, i] {
        answers_[i] = morvek::testing::request(port, "GET", "/" + std::to_string(i));
      });
    }
  }
  std::vector<morvek::testing::RawResponse> answers() {
    for (auto& t : threads_) t.join();
    threads_.clear();
    return answers_;
  }
  ~Clients() {
    gate_.open();
    for (auto& t : threads_) t.join();
  }

 private:
  std::vector<morvek::testing::RawResponse> answers_;
  Gate& gate_;
  std::vector<std::thread> threads_;
};

void expect_every_path_answered(const std::vector<morvek::testing::RawResponse>& answers) {
  for (std::size_t i = 0; i < answers.size(); ++i) {
    EXPECT_EQ(answers[i].status, 200);
    EXPECT_EQ(answers[i].body, "/" + std::to_string(i));
  }
}

TEST(ServerLimitsTest, BoundedWorkersServeEveryWaitingRequest) {
  constexpr std::size_t kRequests = 20;
  Gate gate;
  Watched<std::size_t> dispatched;
  const auto server = gated_server(gate, dispatched, {.max_workers = 3});
  Clients clients(server->port(), kRequests, gate);
  // Every request has reached the pool while the first three hold every worker.
  ASSERT_TRUE(dispatched.wait([](std::size_t n) { return n == kRequests; }));
  ASSERT_TRUE(gate.wait_held(3));
  EXPECT_EQ(gate.held(), 3u);
  gate.open();
  expect_every_path_answered(clients.answers());
  EXPECT_EQ(gate.most_held(), 3u);
}

TEST(ServerLimitsTest, RefusesWith503OnlyWhenNoWorkerCanBeStarted) {
  const ThreadStarts no_thread([] { return false; });
  TestServer server([](ResponseWriter& w, const Request& r) { w.write(r.path); },
                    ServerOptions{.workers = {.start_thread = no_thread.start()}},
                    [](const Request& r) { return r.path == "/quick"; });
  const auto raw =
      morvek::testing::raw_exchange(server.port(), "GET /pooled HTTP/1.1\r\nHost: h\r\n\r\n");
  EXPECT_EQ(raw,
            "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain; charset=utf-8\r\n"
            "Connection: close\r\n\r\n503 Service Unavailable");
  // A handler that needs no worker is still answered.
  EXPECT_EQ(morvek::testing::request(server.port(), "GET", "/quick").body, "/quick");
}

TEST(ServerLimitsTest, RequestsWaitForTheOneWorkerThatCouldBeStarted) {
  constexpr std::size_t kRequests = 10;
  Gate gate;
  Watched<std::size_t> dispatched;
  std::atomic<int> allowed = 1;
  const ThreadStarts one_thread([&] { return allowed.fetch_sub(1) > 0; });
  const auto server = gated_server(gate, dispatched, {.start_thread = one_thread.start()});
  Clients clients(server->port(), kRequests, gate);
  ASSERT_TRUE(dispatched.wait([](std::size_t n) { return n == kRequests; }));
  gate.open();
  expect_every_path_answered(clients.answers());
  EXPECT_EQ(gate.most_held(), 1u);
}

TEST(ServerLimitsTest, StoppingClosesIdleAndHalfSentConnections) {
  auto server =
      std::make_unique<TestServer>([](ResponseWriter& w, const Request&) { w.write("x"); });
  LoopbackClient silent(server->port());
  LoopbackClient partial(server->port());
  partial.send("GET / HTTP/1.1\r\n");
  server.reset();
  for (auto* client : {&silent, &partial}) {
    const auto out = client->read_to_close();
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(*out, "");
  }
}

}  // namespace
