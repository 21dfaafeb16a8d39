#include "base/freed_memory.hpp"

#include <cstdlib>  // says which C library this is

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace morvek::base {

namespace {
// Blocks from this size on are mapped on their own and unmapped when freed. Left to itself the
// allocator raises this bound to the largest block freed so far, after which the bodies of large
// requests stay with the process.
[[maybe_unused]] constexpr int kOwnMappingBytes = 128 * 1024;
}  // namespace

void give_back_freed_memory() {
#if defined(__GLIBC__)
  mallopt(M_MMAP_THRESHOLD, kOwnMappingBytes);
#endif
}

}  // namespace morvek::base
