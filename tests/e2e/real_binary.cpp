/*
 * Supports tests that start the real program: it picks the binary, plants a stub browser opener
 * and skips a test when the fixed port cannot be used.
 */
#include "real_binary.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "support/private_network.hpp"

namespace morvek::testing {

namespace {

// Why the fixed port cannot be used, or nothing.
std::optional<std::string> port_unavailable() {
  // With a network of its own the process skips the probe; only on the machine's shared network
  // can another program hold the port.
  const auto& refusal = private_network_refusal();
  if (!refusal) return std::nullopt;
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor probe(io, boost::asio::ip::tcp::v4());
  // Lets the bind succeed over connections of an earlier test that still linger in TIME_WAIT. The
  // probe closes on return, leaving the port free for the binary.
  probe.set_option(boost::asio::socket_base::reuse_address(true));
  boost::system::error_code ec;
  probe.bind({boost::asio::ip::tcp::v4(), kMorvekPort}, ec);
  if (!ec) return std::nullopt;
  return "port " + std::to_string(kMorvekPort) + " cannot be bound (" + ec.message() +
         "), and this process has no network of its own (" + *refusal + ")";
}

}  // namespace

std::string morvek_binary() {
  const char* other = std::getenv("MORVEK_BINARY");
  // An empty variable counts as unset, so the path compiled in is used.
  return other != nullptr && *other != '\0' ? other : MORVEK_BINARY;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), {}};
}

void write_stub_opener(const TempDir& dir) {
  const std::string path = dir.path() + "/xdg-open";
  // The temporary stream closes at the end of this statement, so the script is complete before it
  // is made executable. The script renames opened.tmp to opened, so a test that sees the file sees
  // it whole.
  std::ofstream(path)
      << "#!/bin/sh\necho 'Opening in existing browser session.'\necho warning >&2\n"
      << "for a in \"$@\"; do echo \"$a\"; done > " << dir.path() << "/opened.tmp\n/bin/mv "
      << dir.path() << "/opened.tmp " << dir.path() << "/opened\n";
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
}

void RealBinaryTest::SetUp() {
  if (const auto why = port_unavailable()) GTEST_SKIP() << *why;
}

}  // namespace morvek::testing
