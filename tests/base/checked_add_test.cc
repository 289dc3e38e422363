/*
 * Holds both forms of add_overflows and saturating_add to one table of sums, so their answers must
 * agree on where 64 bits run out.
 */
#include "base/checked_add.h"

#include <gtest/gtest.h>

#include <utility>

namespace vkz {
namespace {

// Sums at and around the top of 64 bits, in either order of the operands.
TEST(checked_add_test, SumsPastTheTopAreToldAndTotalsStopThere) {
  const struct {
    uint64_t a, b;
    bool overflows;
    uint64_t saturated;
  } cases[] = {
      {0, 0, false, 0},
      {4, 8, false, 12},
      {UINT64_MAX, 0, false, UINT64_MAX},
      {UINT64_MAX - 4, 4, false, UINT64_MAX},
      {UINT64_MAX - 3, 4, true, UINT64_MAX},
      {UINT64_MAX, 1, true, UINT64_MAX},
      {UINT64_MAX, UINT64_MAX, true, UINT64_MAX},
      {uint64_t{1} << 63, uint64_t{1} << 63, true, UINT64_MAX},
  };
  for (const auto& c : cases) {
    for (const auto& [a, b] : {std::pair{c.a, c.b}, std::pair{c.b, c.a}}) {
      SCOPED_TRACE(::testing::Message() << a << " + " << b);
      // No row sums to 77, so finding it afterwards shows that an overflowing call, such as
      // UINT64_MAX - 3 plus 4, left the output unwritten.
      uint64_t sum = 77;
      EXPECT_EQ(add_overflows(a, b, &sum), c.overflows);
      // Without overflow the saturated column is also the exact sum.
      EXPECT_EQ(sum, c.overflows ? 77 : c.saturated);
      EXPECT_EQ(add_overflows(a, b), c.overflows);
      EXPECT_EQ(saturating_add(a, b), c.saturated);
    }
  }
}

}  // namespace
}  // namespace vkz
