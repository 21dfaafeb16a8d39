#include "http/detail/incoming_cpu.hpp"

#ifdef __linux__
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace morvek::http::detail {

using boost::asio::ip::tcp;

#ifdef __linux__

std::optional<unsigned> incoming_cpu(tcp::socket& socket) {
  int cpu = -1;
  socklen_t size = sizeof cpu;
  if (::getsockopt(socket.native_handle(), SOL_SOCKET, SO_INCOMING_CPU, &cpu, &size) != 0 ||
      cpu < 0) {
    return std::nullopt;
  }
  return static_cast<unsigned>(cpu);
}

tcp::socket move_to_loop(boost::asio::io_context& loop, tcp::socket socket) {
  boost::system::error_code ec;
  const auto protocol = socket.local_endpoint(ec).protocol();
  if (ec) return socket;
  const auto handle = socket.release(ec);
  if (ec) return socket;
  tcp::socket moved(loop);
  if (moved.assign(protocol, handle, ec); ec) ::close(handle);
  return moved;
}

#else

std::optional<unsigned> incoming_cpu(tcp::socket&) { return std::nullopt; }

tcp::socket move_to_loop(boost::asio::io_context&, tcp::socket socket) { return socket; }

#endif

}  // namespace morvek::http::detail
