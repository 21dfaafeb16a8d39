#include "support/own_sockets.hpp"

#include <cstring>
#include <functional>

#ifndef _WIN32
#include <sys/socket.h>

#include <charconv>
#include <filesystem>
#include <string>
#endif

namespace morvek::testing {
namespace {

using boost::asio::ip::tcp;

// An IPv4 address the way a dual-stack listener sees it (::ffff:a.b.c.d) made plain again.
[[nodiscard]] tcp::endpoint plain(const tcp::endpoint& e) {
  const auto address = e.address();
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    return {boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, address.to_v6()),
            e.port()};
  }
  return e;
}

// Calls `socket` with the local and the peer endpoint of each TCP socket of this process (the
// peer unspecified for one not connected); false when they cannot be listed.
bool for_each_socket(
    const std::function<void(const tcp::endpoint& local, const tcp::endpoint& peer)>& socket);

#ifdef _WIN32

// Windows lists a process's sockets only in its TCP table, and under Wine, where these tests
// run, the table's owning process is not to be trusted (rows with none; a run listed a client's
// socket as this process's and not the server's end of it): none are listed.
bool for_each_socket(const std::function<void(const tcp::endpoint&, const tcp::endpoint&)>&) {
  return false;
}

#else

// The endpoint the call writes for the descriptor; none for what is not a TCP/IP socket.
template <class Call>
[[nodiscard]] std::optional<tcp::endpoint> endpoint_of(int fd, Call call) {
  sockaddr_storage address{};
  socklen_t size = sizeof address;
  if (call(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) return std::nullopt;
  if (address.ss_family != AF_INET && address.ss_family != AF_INET6) return std::nullopt;
  tcp::endpoint out;
  if (size > out.capacity()) return std::nullopt;
  std::memcpy(out.data(), &address, size);
  out.resize(size);
  return out;
}

bool for_each_socket(
    const std::function<void(const tcp::endpoint& local, const tcp::endpoint& peer)>& socket) {
  std::error_code ec;
  std::filesystem::directory_iterator fds("/proc/self/fd", ec);
  if (ec) return false;
  for (const auto& entry : fds) {
    const std::string name = entry.path().filename().string();
    int fd = -1;
    if (std::from_chars(name.data(), name.data() + name.size(), fd).ec != std::errc()) continue;
    // Another thread may close or reuse a descriptor meanwhile: asking costs nothing, and a
    // socket of this process that stays open is never missed.
    const auto local = endpoint_of(fd, ::getsockname);
    if (local) socket(*local, endpoint_of(fd, ::getpeername).value_or(tcp::endpoint()));
  }
  return true;
}

#endif

}  // namespace

std::optional<bool> holds_other_end(const tcp::endpoint& client) {
  const tcp::endpoint client_end = plain(client);
  bool seen_client = false, seen_other_end = false;
  const bool listed = for_each_socket([&](const tcp::endpoint& local, const tcp::endpoint& peer) {
    if (plain(local) == client_end) seen_client = true;
    if (plain(peer) == client_end) seen_other_end = true;
  });
  if (!listed || !seen_client) return std::nullopt;
  return seen_other_end;
}

}  // namespace morvek::testing
