/*
 * Checks both forms of sort_hashes against std::sort. Each input shape is sorted with 1, 2 and 7
 * threads, first without a room argument, then with an empty room and with one as large as the
 * input.
 */
#include "tool/extract/hash_sort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace vkz {
namespace {

std::vector<uint64_t> spread_values(std::size_t count, uint64_t seed) {
  std::vector<uint64_t> values(count);
  // The added 1 keeps seed 0 from giving a zero state, which the shifts and xors below could never
  // leave.
  uint64_t state = seed * 0x9E3779B97F4A7C15ull + 1;
  for (uint64_t& value : values) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    value = state;
  }
  return values;
}

TEST(hash_sort_test, SortsLikeTheStandardSortWithAnyThreadsAndAnySpread) {
  std::vector<uint64_t> many_copies = spread_values(100000, 1);
  // The first 37 values are assigned to themselves, so later reads find them unchanged: index 40
  // takes value 3.
  for (std::size_t i = 0; i < many_copies.size(); ++i) many_copies[i] = many_copies[i % 37];
  std::vector<uint64_t> one_bucket = spread_values(100000, 2);
  for (uint64_t& value : one_bucket) value >>= 20;
  std::vector<uint64_t> descending(100000);
  // The last value is 99999 * 977 = 97699023 below the maximum, so nothing wraps and the upper 32
  // bits stay all ones.
  for (std::size_t i = 0; i < descending.size(); ++i) descending[i] = UINT64_MAX - i * 977;
  const struct {
    const char* what;
    std::vector<uint64_t> values;
  } cases[] = {
      {"none", {}},
      {"a few", {5, UINT64_MAX, 0, 5, 1}},
      {"spread", spread_values(300000, 3)},
      {"many copies", many_copies},
      {"all in the lowest bucket", one_bucket},
      {"descending", descending},
  };
  for (const auto& c : cases) {
    std::vector<uint64_t> expected = c.values;
    std::sort(expected.begin(), expected.end());
    for (const unsigned threads : {1u, 2u, 7u}) {
      SCOPED_TRACE(std::string(c.what) + ", threads " + std::to_string(threads));
      std::vector<uint64_t> sorted = c.values;
      sort_hashes(sorted, threads);
      EXPECT_EQ(sorted, expected);
      // Spread by this thread in place, and by every thread into room.
      for (const bool room_given : {false, true}) {
        std::vector<uint64_t> room(room_given ? c.values.size() : 0, 1);
        // The previous call left this vector sorted, so the input is copied afresh.
        sorted = c.values;
        sort_hashes(sorted, room, threads);
        EXPECT_EQ(sorted, expected) << "room " << room_given;
      }
    }
  }
}

}  // namespace
}  // namespace vkz
