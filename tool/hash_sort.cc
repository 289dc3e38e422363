#include "tool/hash_sort.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <utility>

#include "base/threads.h"

namespace vkz {
namespace {

constexpr unsigned bucket_bits = 10;
constexpr std::size_t bucket_count = std::size_t{1} << bucket_bits;
// Fewer values than this are sorted by this thread alone.
constexpr std::size_t threaded_minimum = std::size_t{1} << 16;

using bucket_bounds = std::array<std::size_t, bucket_count + 1>;

std::size_t bucket_of(uint64_t value) {
  return static_cast<std::size_t>(value >> (64 - bucket_bits));
}

// Puts every value into its bucket by swapping along cycles (American flag
// sort's pass): bucket b ends up at [bounds[b], bounds[b + 1]).
bucket_bounds spread_into_buckets(std::span<uint64_t> values) {
  bucket_bounds bounds{};
  for (const uint64_t value : values) ++bounds[bucket_of(value) + 1];
  for (std::size_t b = 0; b < bucket_count; ++b) bounds[b + 1] += bounds[b];
  std::array<std::size_t, bucket_count> next{};
  std::copy(bounds.begin(), bounds.end() - 1, next.begin());
  for (std::size_t b = 0; b < bucket_count; ++b) {
    while (next[b] < bounds[b + 1]) {
      uint64_t value = values[next[b]];
      // Carried along its cycle until a value of bucket b turns up.
      for (std::size_t home = bucket_of(value); home != b; home = bucket_of(value)) {
        std::swap(value, values[next[home]++]);
      }
      values[next[b]++] = value;
    }
  }
  return bounds;
}

}  // namespace

void sort_hashes(std::span<uint64_t> hashes, unsigned threads) {
  if (threads <= 1 || hashes.size() < threaded_minimum) {
    std::sort(hashes.begin(), hashes.end());
    return;
  }
  const bucket_bounds bounds = spread_into_buckets(hashes);
  std::atomic<std::size_t> next_bucket{0};
  run_on_threads(threads, [&](std::size_t) {
    for (std::size_t b = next_bucket++; b < bucket_count; b = next_bucket++) {
      std::sort(hashes.begin() + static_cast<std::ptrdiff_t>(bounds[b]),
                hashes.begin() + static_cast<std::ptrdiff_t>(bounds[b + 1]));
    }
  });
}

}  // namespace vkz
