#include "base/long_text.hpp"

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#ifdef __linux__
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace {

using morvek::base::append_growing;
using morvek::base::release_spare_pages;

// Pieces appended in turn, each `size` bytes, `count` times.
struct GrowCase {
  std::string name;
  std::string start;
  std::vector<std::size_t> sizes;
  std::size_t count;
  friend void PrintTo(const GrowCase& c, std::ostream* os) { *os << c.name; }
};

class AppendGrowingTest : public testing::TestWithParam<GrowCase> {};

// Every byte in order, across growths below and above the size whose pages are mapped early.
TEST_P(AppendGrowingTest, KeepsEveryByteInOrder) {
  const GrowCase& c = GetParam();
  std::string text = c.start, expected = c.start;
  char next = 'a';
  for (std::size_t i = 0; i < c.count; ++i) {
    for (const std::size_t size : c.sizes) {
      const std::string piece(size, next);
      next = next == 'z' ? 'a' : static_cast<char>(next + 1);
      append_growing(text, piece);
      expected += piece;
    }
  }
  ASSERT_EQ(text.size(), expected.size());
  EXPECT_TRUE(text == expected);
  EXPECT_EQ(text.c_str()[text.size()], '\0');
}

INSTANTIATE_TEST_SUITE_P(
    Table, AppendGrowingTest,
    testing::Values(GrowCase{"ManySmallPieces", "", {5, 1, 7}, 60'000},
                    GrowCase{"EmptyPieces", "x", {0, 3, 0}, 40'000},
                    GrowCase{"OnePieceLargerThanTwiceTheText", "ab", {300'000, 2}, 2},
                    GrowCase{"LargeStartThenSmallPieces", std::string(100'000, 's'), {9}, 20'000}),
    [](const auto& info) { return info.param.name; });

#ifdef __linux__
// The whole pages within [from, to): the first one's address and their count.
struct WholePages {
  std::uintptr_t begin = 0;
  std::size_t count = 0;
};

WholePages whole_pages(const char* from, const char* to) {
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const std::uintptr_t begin = (reinterpret_cast<std::uintptr_t>(from) + page - 1) & ~(page - 1);
  const std::uintptr_t end = reinterpret_cast<std::uintptr_t>(to) & ~(page - 1);
  return begin < end ? WholePages{begin, (end - begin) / page} : WholePages{};
}

// How many of the whole pages within [from, to) are in memory.
std::size_t resident_pages(const char* from, const char* to) {
  const WholePages pages = whole_pages(from, to);
  std::vector<unsigned char> in_memory(pages.count);
  const auto bytes = pages.count * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  if (pages.count == 0 ||
      mincore(reinterpret_cast<void*>(pages.begin), bytes, in_memory.data()) != 0) {
    return 0;
  }
  std::size_t count = 0;
  for (const unsigned char flag : in_memory) count += flag & 1U;
  return count;
}

// A large text holds its spare pages in memory while it grows, and none once it is kept.
// Above 32 MiB a buffer is always newly mapped, never memory the allocator held before.
TEST(LongTextTest, MapsSparePagesWhenGrowingAndGivesThemBackWhenKept) {
  std::string text;
  append_growing(text, std::string(20 << 20, 'a'));
  append_growing(text, "b");  // the buffer doubles to 40 MiB, half of it spare
  const char* spare = text.data() + text.size() + 1;
  const char* end = text.data() + text.capacity();
  ASSERT_GT(whole_pages(spare, end).count, 1000u);
  EXPECT_EQ(resident_pages(spare, end), whole_pages(spare, end).count);

  const std::string copy = text;
  release_spare_pages(text);
  EXPECT_EQ(resident_pages(spare, end), 0u);
  EXPECT_TRUE(text == copy);
  EXPECT_EQ(text.c_str()[text.size()], '\0');
  // The released capacity is still the text's own to write.
  append_growing(text, "more");
  EXPECT_TRUE(text == copy + "more");
}
#endif

}  // namespace
