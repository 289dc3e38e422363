#include "base/page_placement.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace vkz {
namespace {

TEST(page_placement_test, BytesLieAsAtTheirTargetUnlessTheReadWouldCopyJustPastItsSource) {
  constexpr uint64_t page = memory_page_size;
  struct placement_case {
    uint64_t source;
    uint64_t target;
    std::size_t expected;
  };
  const placement_case cases[] = {
      {0, 0, 0},                                // alike: where they lie at the target
      {5 * page + 1353, 0, 0},                  // the read copies from well ahead
      {7, 7 + 3 * page, 7},                     // alike, pages apart
      {page - 16, 0, page / 2},                 // the read would copy 16 bytes past its source
      {page - slow_copy_distance, page, page / 2},
      {page - slow_copy_distance - 1, 0, 0},    // far enough past
      {100, 100 + slow_copy_distance, 100 + slow_copy_distance + page / 2},
      {page / 2 + 40, page / 2 + 50, 50},       // half a page on wraps within the page
      {16, 0, 0},                               // the read copies to just before its source
      {UINT64_MAX, 0, page / 2},                // wraps around: 1 byte past
  };
  for (const placement_case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.source << " -> " << c.target);
    EXPECT_EQ(buffer_placement(c.source, c.target), c.expected);
  }
}

TEST(page_placement_test, PageAlignedIsTheFirstPageBoundaryAtOrAfter) {
  std::vector<unsigned char> memory(3 * memory_page_size);
  for (std::size_t skip = 0; skip <= memory_page_size; skip += 1 + skip * 3) {
    unsigned char* const from = memory.data() + skip;
    unsigned char* const aligned = page_aligned(from);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(aligned) % memory_page_size, 0u);
    EXPECT_GE(aligned, from);
    EXPECT_LT(aligned, from + memory_page_size);
  }
}

}  // namespace
}  // namespace vkz
