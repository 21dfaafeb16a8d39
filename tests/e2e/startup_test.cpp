// Runs the real binary on its fixed port, with a stub browser opener on PATH, in the test
// process's own network (main.cpp).
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "support/child_process.hpp"
#include "support/eventually.hpp"
#include "support/private_network.hpp"
#include "support/test_server.hpp"

namespace {

using namespace std::chrono_literals;
using morvek::testing::ChildProcess;
using morvek::testing::TempDir;

constexpr unsigned short kPort = 4568;

// The build's binary, or another one (a release file) named by MORVEK_BINARY.
std::string binary() {
  const char* other = std::getenv("MORVEK_BINARY");
  return other != nullptr && *other != '\0' ? other : MORVEK_BINARY;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Why the fixed port cannot be used, or nothing. Only where the process has no network of its
// own: there the port is shared with every program on the machine.
std::optional<std::string> port_unavailable() {
  const auto& refusal = morvek::testing::private_network_refusal();
  if (!refusal) return std::nullopt;
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor probe(io, boost::asio::ip::tcp::v4());
  probe.set_option(boost::asio::socket_base::reuse_address(true));
  boost::system::error_code ec;
  probe.bind({boost::asio::ip::tcp::v4(), kPort}, ec);
  if (!ec) return std::nullopt;
  return "port " + std::to_string(kPort) + " cannot be bound (" + ec.message() +
         "), and this process has no network of its own (" + *refusal + ")";
}

class StartupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const auto why = port_unavailable()) GTEST_SKIP() << *why;
  }
};

// Writes an xdg-open that records its arguments, one per line.
void write_stub_opener(const TempDir& dir) {
  const std::string path = dir.path() + "/xdg-open";
  std::ofstream(path) << "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\"; done > " << dir.path()
                      << "/opened.tmp\n/bin/mv " << dir.path() << "/opened.tmp " << dir.path()
                      << "/opened\n";
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
}

TEST_F(StartupTest, PrintsOneLineOpensTheBrowserAndServes) {
  TempDir bin;
  write_stub_opener(bin);
  ChildProcess morvek({binary()}, {"PATH=" + bin.path()});
  EXPECT_EQ(morvek.read_stdout(19, 10s), "Listening on :4568\n");
  ASSERT_TRUE(morvek::testing::wait_for_port(kPort, 10s));
  const std::string opened = bin.path() + "/opened";
  EXPECT_TRUE(morvek::testing::eventually([&] { return std::filesystem::exists(opened); }, 10s));
  EXPECT_EQ(read_file(opened), "http://127.0.0.1:4568\n");
  const auto page = morvek::testing::request(kPort, "GET", "/");
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.headers.at("content-type"), "text/html; charset=utf-8");
  const auto notes = morvek::testing::request(kPort, "GET", "/api/notes");
  EXPECT_EQ(notes.body, "<h2>AI_NOTES.md</h2><pre>Пока пусто.</pre>");
  EXPECT_EQ(morvek.drain_stdout(), "Listening on :4568\n");
}

TEST_F(StartupTest, ServesWithoutAnyBrowserOpener) {
  ChildProcess morvek({binary()}, {"PATH="});
  EXPECT_EQ(morvek.read_stdout(19, 10s), "Listening on :4568\n");
  ASSERT_TRUE(morvek::testing::wait_for_port(kPort, 10s));
  EXPECT_EQ(morvek::testing::request(kPort, "GET", "/api/stats").status, 200);
}

// The start-up line and the browser come only after the listener is open.
TEST_F(StartupTest, ATakenPortPrintsNoLineOpensNoBrowserAndExitsWithOne) {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor holder(io, {boost::asio::ip::tcp::v4(), kPort});
  TempDir bin;
  write_stub_opener(bin);
  ChildProcess morvek({binary()}, {"PATH=" + bin.path()});
  EXPECT_EQ(morvek.wait_exit(10s), 1);
  // An opener would inherit standard output: once that is closed, none is left running.
  ASSERT_TRUE(morvek.wait_stdout_closed(10s));
  EXPECT_EQ(morvek.drain_stdout(), "");
  EXPECT_FALSE(std::filesystem::exists(bin.path() + "/opened"))
      << read_file(bin.path() + "/opened");
  const std::string err = morvek.drain_stderr();
  EXPECT_NE(err.find(":4568"), std::string::npos) << err;
  EXPECT_NE(err.find("in use"), std::string::npos) << err;
}

}  // namespace
