/*
 * Joins a client and a server socket over loopback, then checks that the accepted end reports a
 * processor and that its reads complete on the loop it is moved to. Both tests skip themselves
 * where the system cannot do this.
 */
#include "http/detail/incoming_cpu.hpp"

#include <array>
#include <string_view>

#include <gtest/gtest.h>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include "support/wait.hpp"

namespace {

namespace net = boost::asio;
using morvek::http::detail::incoming_cpu;
using morvek::http::detail::kTellsIncomingCpu;
using morvek::http::detail::move_to_loop;
using morvek::testing::kPatience;
using net::ip::tcp;

// A loopback connection: the client's end, and the server's accepted on `accepting`.
struct Pair {
  tcp::socket client, server;
};

Pair connect_pair(net::io_context& accepting, net::io_context& client_loop) {
  // Port 0 lets the system pick a free port, which the client then reads from the acceptor.
  tcp::acceptor acceptor(accepting, tcp::endpoint(net::ip::address_v4::loopback(), 0));
  tcp::socket client(client_loop);
  // The listening socket queues the connection, so this blocking connect finishes before accept is
  // called and one thread can do both.
  client.connect(acceptor.local_endpoint());
  return Pair{std::move(client), acceptor.accept()};
}

TEST(IncomingCpuTest, NamesTheProcessorOfAnAcceptedConnection) {
  if (!kTellsIncomingCpu) GTEST_SKIP() << "this system does not tell a connection's processor";
  net::io_context io;
  Pair pair = connect_pair(io, io);
  EXPECT_TRUE(incoming_cpu(pair.server).has_value());
}

// The moved socket's operations complete on the loop it was moved to, and on no other.
TEST(IncomingCpuTest, AMovedConnectionIsServedByItsNewLoop) {
  if (!kTellsIncomingCpu) GTEST_SKIP() << "this system does not move a socket between loops";
  net::io_context first, second;
  Pair pair = connect_pair(first, first);
  tcp::socket moved = move_to_loop(second, std::move(pair.server));
  ASSERT_TRUE(moved.is_open());

  std::array<char, 5> got{};
  bool read = false;
  net::async_read(moved, net::buffer(got), [&](boost::system::error_code ec, std::size_t n) {
    read = !ec && n == got.size();
  });
  net::write(pair.client, net::buffer("hello", 5));
  // Poll runs only handlers that are ready and never blocks, so a read left on the first loop
  // would show here.
  first.poll();
  EXPECT_FALSE(read) << "the first loop still serves the connection";
  // Returns as soon as the read completes and no work is left; the full wait is spent only on
  // failure.
  second.run_for(kPatience);
  EXPECT_TRUE(read);
  EXPECT_EQ(std::string_view(got.data(), got.size()), "hello");
}

}  // namespace
