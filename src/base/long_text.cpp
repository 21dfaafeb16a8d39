#include "base/long_text.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>

#ifdef __linux__
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace morvek::base {
namespace {

// Below this a buffer comes mostly from memory the allocator already holds mapped.
constexpr std::size_t kLargeBuffer = 64 * 1024;

#ifdef __linux__
// The whole pages within [from, to), as addresses.
struct Pages {
  std::uintptr_t begin = 0, end = 0;
};

[[nodiscard]] Pages pages_within(const char* from, const char* to) {
  static const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const std::uintptr_t begin = (reinterpret_cast<std::uintptr_t>(from) + page - 1) & ~(page - 1);
  const std::uintptr_t end = reinterpret_cast<std::uintptr_t>(to) & ~(page - 1);
  return begin < end ? Pages{begin, end} : Pages{};
}
#endif

// Maps the buffer's pages now: in a virtual machine a fault per page costs several times
// what writing the page does. Without the request (an older system) the faults come as before.
void map_pages(std::string& buffer) {
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
  const Pages pages = pages_within(buffer.data(), buffer.data() + buffer.capacity());
  if (pages.begin == pages.end) return;
  madvise(reinterpret_cast<void*>(pages.begin), pages.end - pages.begin, MADV_POPULATE_WRITE);
#else
  (void)buffer;
#endif
}

}  // namespace

void detail::grow(std::string& text, std::size_t more) {
  const std::size_t wanted = std::max(2 * text.capacity(), text.size() + more);
  if (wanted < kLargeBuffer) {
    text.reserve(wanted);
    return;
  }
  std::string bigger;
  bigger.reserve(wanted);
  map_pages(bigger);  // before the copy, which would fault on every page it writes
  bigger.append(text);
  text.swap(bigger);
}

void release_spare_pages(std::string& text) {
#ifdef __linux__
  // Past the terminating zero, which stays.
  const Pages pages = pages_within(text.data() + text.size() + 1, text.data() + text.capacity());
  if (pages.begin == pages.end) return;
  madvise(reinterpret_cast<void*>(pages.begin), pages.end - pages.begin, MADV_DONTNEED);
#else
  (void)text;
#endif
}

}  // namespace morvek::base
