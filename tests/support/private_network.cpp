/*
 * Moves the process into a new network namespace and turns its loopback interface on. It first
 * asks for the network namespace alone and, if refused, for one together with a user namespace,
 * whose ids must then be mapped. The outcome is remembered so later callers can ask why it was
 * refused.
 */
#include "private_network.hpp"

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace morvek::testing {
namespace {

std::optional<std::string> refusal = "not tried";

// Reads errno, so it must run before another call can overwrite it.
[[nodiscard]] std::string failed(const std::string& what) {
  return what + ": " + std::strerror(errno);
}

[[nodiscard]] bool write_file(const char* path, const std::string& text) {
  const int fd = ::open(path, O_WRONLY);
  if (fd < 0) return false;
  // The text goes out in one write, as the kernel requires for the id maps; a short write counts
  // as failure.
  const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  return ok;
}

// Keeps our own user and group inside the new user namespace, so files keep their owner.
[[nodiscard]] std::optional<std::string> map_own_ids(uid_t uid, gid_t gid) {
  // Without privilege the kernel accepts a gid_map only after setgroups is denied, so this comes
  // first.
  if (!write_file("/proc/self/setgroups", "deny")) return failed("/proc/self/setgroups");
  // For uid 1000 the line is "1000 1000 1": inside id, outside id, and a range of one.
  if (!write_file("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1"))
    return failed("/proc/self/uid_map");
  if (!write_file("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1"))
    return failed("/proc/self/gid_map");
  return std::nullopt;
}

// A new network namespace starts with loopback down.
[[nodiscard]] std::optional<std::string> bring_loopback_up() {
  // The socket carries no traffic; it is only a handle for the interface ioctls.
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return failed("socket");
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  std::optional<std::string> error;
  if (::ioctl(fd, SIOCGIFFLAGS, &request) != 0) {
    error = failed("reading the flags of lo");
  } else {
    request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
    if (::ioctl(fd, SIOCSIFFLAGS, &request) != 0) error = failed("bringing lo up");
  }
  ::close(fd);
  return error;
}

// Once the namespace is entered, a failure is thrown rather than returned, since a returned text
// means the process stayed on the machine's network.
void set_up(std::optional<std::string> error) {
  if (error) throw std::runtime_error("a network namespace was made but not set up: " + *error);
}

[[nodiscard]] std::optional<std::string> enter() {
  if (::unshare(CLONE_NEWNET) == 0) {
    set_up(bring_loopback_up());
    return std::nullopt;
  }
  const std::string as_is = failed("unshare(CLONE_NEWNET)");
  // Taken before unshare, because in a new user namespace without a map these calls give the
  // overflow ids.
  const uid_t uid = ::geteuid();
  const gid_t gid = ::getegid();
  if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0)
    return as_is + "; " + failed("unshare(CLONE_NEWUSER | CLONE_NEWNET)");
  set_up(map_own_ids(uid, gid));
  set_up(bring_loopback_up());
  return std::nullopt;
}

}  // namespace

std::optional<std::string> enter_private_network() { return refusal = enter(); }

const std::optional<std::string>& private_network_refusal() { return refusal; }

}  // namespace morvek::testing
