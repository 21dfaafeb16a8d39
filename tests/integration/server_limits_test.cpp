#include "http/server.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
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
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>

#include "base/open_files.hpp"
#include "support/eventually.hpp"
#include "support/handler_gate.hpp"
#include "support/test_server.hpp"

namespace {

namespace net = boost::asio;
using boost::asio::ip::tcp;
using morvek::http::Request;
using morvek::http::ResponseWriter;
using morvek::http::ServerOptions;
using morvek::testing::HandlerGate;
using morvek::testing::TestServer;
using namespace std::chrono_literals;

constexpr auto kDeadline = 20s;

tcp::socket connect(net::io_context& io, std::uint16_t port) {
  tcp::socket socket(io);
  socket.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
  return socket;
}

// Reads until the server closes the connection; none if it is still open at the deadline.
std::optional<std::string> read_to_close(net::io_context& io, tcp::socket& socket,
                                         std::chrono::steady_clock::duration within = kDeadline) {
  auto out = std::make_shared<std::string>();
  auto done = std::make_shared<bool>(false);
  net::async_read(socket, net::dynamic_buffer(*out),
                  [out, done](boost::system::error_code, std::size_t) { *done = true; });
  io.restart();
  const auto until = std::chrono::steady_clock::now() + within;
  while (!*done && io.run_one_until(until) != 0) {
  }
  if (*done) return *out;
  socket.close();
  io.restart();
  io.run();
  return std::nullopt;
}

// A client whose receive buffer stays at this size, so that what it does not read
// fills every buffer between it and the server after a known amount.
tcp::socket connect_with_window(net::io_context& io, std::uint16_t port, int window) {
  tcp::socket socket(io);
  socket.open(tcp::v4());
  socket.set_option(net::socket_base::receive_buffer_size(window));
  socket.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
  return socket;
}

// Bytes that show where a cut or a repeat would fall.
std::string patterned(std::size_t size) {
  std::string out;
  out.reserve(size + 23);
  while (out.size() < size) out += "abcdefghijklmnopqrstuvw";
  out.resize(size);
  return out;
}

// Writes one byte of a never-ending head at each tick until the server closes the connection.
void drip(tcp::socket& socket, net::steady_timer& timer) {
  timer.expires_after(20ms);
  timer.async_wait([&socket, &timer](boost::system::error_code ec) {
    if (ec) return;
    boost::system::error_code write_ec;
    net::write(socket, net::buffer("a", 1), write_ec);
    if (!write_ec) drip(socket, timer);
  });
}

TEST(ServerLimitsTest, ClosesHeadsThatDoNotArriveInTimeButNotSlowAnswers) {
  constexpr auto kHeadLimit = 300ms;
  HandlerGate gate;
  const std::string big(1u << 20, 'g');
  TestServer server(
      [&](ResponseWriter& w, const Request& r) {
        if (r.path == "/slow") gate.enter();
        w.write(r.path == "/slow" ? big : "quick");
      },
      {.head_timeout = kHeadLimit});
  // A generation that takes longer than the head limit, answered after the others are cut off.
  std::string slow;
  std::thread slow_client([&] {
    slow = morvek::testing::raw_exchange(
        server.port(), "GET /slow HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n");
  });
  ASSERT_TRUE(gate.wait_inside(1));

  // Measured from before connecting, the lower bound holds however slow the machine.
  const auto started = std::chrono::steady_clock::now();
  net::io_context io;
  auto silent = connect(io, server.port());
  auto partial = connect(io, server.port());
  net::write(partial, net::buffer(std::string("GET / HTTP/1.1\r\nHo")));
  auto dripped = connect(io, server.port());
  net::write(dripped, net::buffer(std::string("GET / HTTP/1.1\r\nX-Drip: ")));
  net::steady_timer timer(io);
  drip(dripped, timer);
  auto idle_keep_alive = connect(io, server.port());
  net::write(idle_keep_alive, net::buffer(std::string("GET /k HTTP/1.1\r\nHost: h\r\n\r\n")));

  for (auto* socket : {&silent, &partial, &dripped}) {
    const auto out = read_to_close(io, *socket);
    ASSERT_TRUE(out.has_value()) << "a connection outlived the head limit";
    EXPECT_EQ(*out, "");
    EXPECT_GE(std::chrono::steady_clock::now() - started, kHeadLimit) << "closed too early";
  }
  const auto kept = read_to_close(io, idle_keep_alive);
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
  HandlerGate answered;
  TestServer server(
      [&](ResponseWriter& w, const Request&) {
        answered.count_dispatch();
        w.write(big);
      },
      {.body_timeout = kLimit, .send_timeout = kLimit});
  net::io_context io;

  // A form whose body stops after a few bytes, holding a reservation of the body budget.
  auto started = std::chrono::steady_clock::now();
  auto stalled = connect(io, server.port());
  net::write(stalled, net::buffer(std::string(
                          "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 100000\r\n"
                          "Content-Type: application/x-www-form-urlencoded\r\n\r\nf=abc")));
  const auto unanswered = read_to_close(io, stalled);
  ASSERT_TRUE(unanswered.has_value()) << "a stalled body held its connection";
  EXPECT_EQ(*unanswered, "");
  EXPECT_GE(std::chrono::steady_clock::now() - started, kLimit) << "closed too early";
  ASSERT_TRUE(morvek::testing::eventually([&] { return server.core().open_connections() == 0; }));
  EXPECT_EQ(server.core().body_memory().held, 0u);

  // An answer far larger than the buffers between server and client, never read.
  started = std::chrono::steady_clock::now();
  auto unread = connect_with_window(io, server.port(), 64 * 1024);
  net::write(unread, net::buffer(std::string("GET / HTTP/1.1\r\nHost: h\r\n\r\n")));
  ASSERT_TRUE(answered.wait_dispatched(1));
  ASSERT_TRUE(morvek::testing::eventually([&] { return server.core().open_connections() == 0; }))
      << "an unread answer held its connection";
  EXPECT_GE(std::chrono::steady_clock::now() - started, kLimit) << "closed too early";
  const auto cut = read_to_close(io, unread);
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
  net::io_context io;
  std::vector<tcp::socket> idle;
  idle.reserve(kIdle);
  for (int i = 0; i < kIdle; ++i) {
    idle.push_back(connect(io, server.port()));
    if (i % 2 == 1) net::write(idle.back(), net::buffer(std::string("GET / HTTP/1.1\r\nHost:")));
  }
  const auto r = morvek::testing::request(server.port(), "GET", "/");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "here");
}

// A server whose handlers all go to the pool and wait at the gate, which also
// counts each request handed to the pool.
std::unique_ptr<TestServer> gated_server(HandlerGate& gate,
                                         morvek::http::WorkerPool::Options workers) {
  return std::make_unique<TestServer>(
      [&gate](ResponseWriter& w, const Request& r) {
        gate.enter();
        w.write(r.path);
      },
      ServerOptions{.workers = std::move(workers)},
      [&gate](const Request&) {
        gate.count_dispatch();
        return false;
      });
}

// Sends "/0" to "/n-1" at once, each on a connection of its own. A test that
// fails early still ends: the gate opens before the clients are waited for.
class Clients {
 public:
  Clients(std::uint16_t port, std::size_t n, HandlerGate& gate) : answers_(n), gate_(gate) {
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
  HandlerGate& gate_;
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
  HandlerGate gate;
  const auto server = gated_server(gate, {.max_workers = 3});
  Clients clients(server->port(), kRequests, gate);
  // Every request has reached the pool while the first three hold every worker.
  ASSERT_TRUE(gate.wait_dispatched(kRequests));
  ASSERT_TRUE(gate.wait_inside(3));
  EXPECT_EQ(gate.inside(), 3u);
  gate.open();
  expect_every_path_answered(clients.answers());
  EXPECT_EQ(gate.max_inside(), 3u);
}

TEST(ServerLimitsTest, RefusesWith503OnlyWhenNoWorkerCanBeStarted) {
  ServerOptions options{
      .workers = {.start_thread = [](std::function<void()>) { return std::thread(); }}};
  TestServer server([](ResponseWriter& w, const Request& r) { w.write(r.path); }, options,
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
  HandlerGate gate;
  std::atomic<int> allowed = 1;
  const auto server = gated_server(gate, {.start_thread = [&](std::function<void()> body) {
                                     return allowed.fetch_sub(1) > 0
                                                ? morvek::http::start_thread(std::move(body))
                                                : std::thread();
                                   }});
  Clients clients(server->port(), kRequests, gate);
  ASSERT_TRUE(gate.wait_dispatched(kRequests));
  gate.open();
  expect_every_path_answered(clients.answers());
  EXPECT_EQ(gate.max_inside(), 1u);
}

TEST(ServerLimitsTest, StoppingClosesIdleAndHalfSentConnections) {
  auto server =
      std::make_unique<TestServer>([](ResponseWriter& w, const Request&) { w.write("x"); });
  net::io_context io;
  auto silent = connect(io, server->port());
  auto partial = connect(io, server->port());
  net::write(partial, net::buffer(std::string("GET / HTTP/1.1\r\n")));
  server.reset();
  for (auto* socket : {&silent, &partial}) {
    const auto out = read_to_close(io, *socket);
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(*out, "");
  }
}

}  // namespace
