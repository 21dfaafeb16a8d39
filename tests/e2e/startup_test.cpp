// Runs the real binary on its fixed port, with a stub browser opener on PATH, in the test
// process's own network (main.cpp).
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "real_binary.hpp"
#include "support/child_process.hpp"
#include "support/eventually.hpp"
#include "support/loopback_client.hpp"
#include "support/test_server.hpp"

namespace {

using namespace std::chrono_literals;
using morvek::testing::ChildProcess;
using morvek::testing::read_file;
using morvek::testing::TempDir;
using morvek::testing::write_stub_opener;
using StartupTest = morvek::testing::RealBinaryTest;
constexpr unsigned short kPort = morvek::testing::kMorvekPort;

TEST_F(StartupTest, PrintsOneLineOpensTheBrowserAndServes) {
  TempDir bin;
  write_stub_opener(bin);
  ChildProcess morvek({morvek::testing::morvek_binary()}, {"PATH=" + bin.path()});
  EXPECT_EQ(morvek.read_stdout(19), "Listening on :4568\n");
  ASSERT_TRUE(morvek::testing::wait_for_port(kPort));
  const std::string opened = bin.path() + "/opened";
  EXPECT_TRUE(morvek::testing::eventually([&] { return std::filesystem::exists(opened); }));
  EXPECT_EQ(read_file(opened), "http://127.0.0.1:4568\n");
  const auto page = morvek::testing::request(kPort, "GET", "/");
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.headers.at("content-type"), "text/html; charset=utf-8");
  const auto notes = morvek::testing::request(kPort, "GET", "/api/notes");
  EXPECT_EQ(notes.body, "<h2>AI_NOTES.md</h2><pre>Пока пусто.</pre>");
  EXPECT_EQ(morvek.drain_stdout(), "Listening on :4568\n");
  EXPECT_EQ(morvek.drain_stderr(), "");
}

// Over SSH or on a machine without a desktop: the user is told where to go, on standard
// error, and standard output keeps its one line.
struct NoBrowserCase {
  std::string name;
  std::string opener;  // the xdg-open script on PATH; "" for none at all
  friend void PrintTo(const NoBrowserCase& c, std::ostream* os) { *os << c.name; }
};
class NoBrowserTest : public StartupTest, public ::testing::WithParamInterface<NoBrowserCase> {};

TEST_P(NoBrowserTest, SaysWhereToGoAndServes) {
  TempDir bin;
  if (!GetParam().opener.empty()) {
    std::ofstream(bin.path() + "/xdg-open") << GetParam().opener;
    std::filesystem::permissions(bin.path() + "/xdg-open", std::filesystem::perms::owner_all);
  }
  ChildProcess morvek({morvek::testing::morvek_binary()}, {"PATH=" + bin.path()});
  EXPECT_EQ(morvek.read_stdout(19), "Listening on :4568\n");
  const std::string told =
      "morvek: could not open a browser; open http://127.0.0.1:4568 in your browser\n";
  EXPECT_EQ(morvek.read_stderr(told.size()), told);
  ASSERT_TRUE(morvek::testing::wait_for_port(kPort));
  EXPECT_EQ(morvek::testing::request(kPort, "GET", "/api/stats").status, 200);
  EXPECT_EQ(morvek.drain_stdout(), "Listening on :4568\n");
  EXPECT_EQ(morvek.drain_stderr(), told);
}

INSTANTIATE_TEST_SUITE_P(
    Table, NoBrowserTest,
    ::testing::Values(NoBrowserCase{"NoOpenerOnPath", ""},
                      NoBrowserCase{"OpenerFails",
                                    "#!/bin/sh\necho 'no method available' >&2\nexit 3\n"},
                      NoBrowserCase{"OpenerIsNotAProgram", "not a script\n"}),
    [](const auto& info) { return info.param.name; });

// What holds the port: another program on every interface, or on loopback alone.
struct HolderCase {
  std::string name;
  boost::asio::ip::address address;
  friend void PrintTo(const HolderCase& c, std::ostream* os) { *os << c.name; }
};
class TakenPortTest : public StartupTest, public ::testing::WithParamInterface<HolderCase> {};

// The start-up line and the browser come only after the listener is open.
TEST_P(TakenPortTest, SaysThePortIsInUsePrintsNoLineOpensNoBrowserAndExitsWithOne) {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor holder(io, {GetParam().address, kPort});
  TempDir bin;
  write_stub_opener(bin);
  ChildProcess morvek({morvek::testing::morvek_binary()}, {"PATH=" + bin.path()});
  EXPECT_EQ(morvek.wait_exit(), 1);
  ASSERT_TRUE(morvek.wait_stdout_closed());
  EXPECT_EQ(morvek.drain_stdout(), "");
  EXPECT_FALSE(std::filesystem::exists(bin.path() + "/opened"))
      << read_file(bin.path() + "/opened");
  EXPECT_EQ(morvek.drain_stderr(), "morvek: port 4568 is already in use\n");
}

INSTANTIATE_TEST_SUITE_P(
    Table, TakenPortTest,
    ::testing::Values(HolderCase{"AllInterfaces", boost::asio::ip::address_v4::any()},
                      HolderCase{"LoopbackOnly", boost::asio::ip::address_v4::loopback()}),
    [](const auto& info) { return info.param.name; });

}  // namespace
