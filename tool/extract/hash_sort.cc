#include "tool/extract/hash_sort.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <utility>
#include <vector>

#include "base/malloc_memory.h"
#include "base/threads.h"

namespace vkz {
namespace {

constexpr unsigned bucket_bits = 10;
constexpr std::size_t bucket_count = std::size_t{1} << bucket_bits;
// Fewer values than this are sorted by this thread alone.
constexpr std::size_t threaded_minimum = std::size_t{1} << 16;
// The values are counted and spread this many at a time.
constexpr std::size_t slice_values = std::size_t{1} << 16;

using bucket_bounds = std::array<std::size_t, bucket_count + 1>;

std::size_t bucket_of(uint64_t value) {
  return static_cast<std::size_t>(value >> (64 - bucket_bits));
}

// Where the values of each digit go once the values are spread by their
// digits, in digit order: digit d at [bounds[d], bounds[d + 1]).
template <std::size_t digit_count, typename digit_function>
std::array<std::size_t, digit_count + 1> digit_bounds(std::span<const uint64_t> values,
                                                      const digit_function& digit_of) {
  std::array<std::size_t, digit_count + 1> bounds{};
  for (const uint64_t value : values) ++bounds[digit_of(value) + 1];
  for (std::size_t d = 0; d < digit_count; ++d) bounds[d + 1] += bounds[d];
  return bounds;
}

// Puts every value into its bucket by swapping along cycles (American flag
// sort's pass): bucket b ends up at [bounds[b], bounds[b + 1]).
bucket_bounds spread_into_buckets(std::span<uint64_t> values) {
  const bucket_bounds bounds = digit_bounds<bucket_count>(values, bucket_of);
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

// Spreads `values` into their buckets in `spread`, on several threads: each
// slice of the values counts its own, and then moves them to the places
// that those counts give it, after the earlier slices' values of the same
// bucket. The buckets keep no order inside.
bucket_bounds spread_by_slices(std::span<const uint64_t> values, std::span<uint64_t> spread,
                               unsigned threads) {
  const std::size_t slices = (values.size() + slice_values - 1) / slice_values;
  using slice_counts = std::array<std::size_t, bucket_count>;
  std::vector<slice_counts> places(slices);
  const auto slice_of = [&](std::size_t slice) {
    return values.subspan(slice * slice_values,
                          std::min(slice_values, values.size() - slice * slice_values));
  };
  // Each slice's counts start at zero, as the vector made them.
  share_out(slices, threads, [&](std::size_t slice) {
    slice_counts& counts = places[slice];
    for (const uint64_t value : slice_of(slice)) ++counts[bucket_of(value)];
  });
  bucket_bounds bounds{};
  std::size_t place = 0;
  for (std::size_t b = 0; b < bucket_count; ++b) {
    bounds[b] = place;
    for (slice_counts& counts : places) place += std::exchange(counts[b], place);
  }
  bounds[bucket_count] = place;
  share_out(slices, threads, [&](std::size_t slice) {
    slice_counts& next = places[slice];
    for (const uint64_t value : slice_of(slice)) spread[next[bucket_of(value)]++] = value;
  });
  return bounds;
}

// Sorts the values of one bucket from `from` into `to`: spread by their
// next bits, then each run of equal next bits sorted, which is short when
// the values are spread evenly.
void sort_bucket_into(std::span<const uint64_t> from, std::span<uint64_t> to) {
  constexpr unsigned digit_bits = 11;
  constexpr std::size_t digit_count = std::size_t{1} << digit_bits;
  // A bucket of fewer values than digits is not worth spreading.
  if (from.size() < digit_count) {
    std::copy(from.begin(), from.end(), to.begin());
    std::sort(to.begin(), to.end());
    return;
  }
  const auto digit_of = [](uint64_t value) {
    return static_cast<std::size_t>(value >> (64 - bucket_bits - digit_bits)) % digit_count;
  };
  const auto bounds = digit_bounds<digit_count>(from, digit_of);
  std::array<std::size_t, digit_count> next{};
  std::copy(bounds.begin(), bounds.end() - 1, next.begin());
  for (const uint64_t value : from) to[next[digit_of(value)]++] = value;
  for (std::size_t d = 0; d < digit_count; ++d) {
    std::sort(to.begin() + static_cast<std::ptrdiff_t>(bounds[d]),
              to.begin() + static_cast<std::ptrdiff_t>(bounds[d + 1]));
  }
}

// Whether the values are sorted by buckets, on threads, rather than all at
// once by this thread.
bool sorted_by_buckets(std::size_t values, unsigned threads) {
  return threads > 1 && values >= threaded_minimum;
}

}  // namespace

void sort_hashes(std::span<uint64_t> hashes, std::span<uint64_t> room, unsigned threads) {
  if (!sorted_by_buckets(hashes.size(), threads)) {
    std::sort(hashes.begin(), hashes.end());
    return;
  }
  const bool spread_apart = room.size() == hashes.size();
  const bucket_bounds bounds =
      spread_apart ? spread_by_slices(hashes, room, threads) : spread_into_buckets(hashes);
  share_out(bucket_count, threads, [&](std::size_t b) {
    const std::size_t size = bounds[b + 1] - bounds[b];
    if (spread_apart) {
      sort_bucket_into(room.subspan(bounds[b], size), hashes.subspan(bounds[b], size));
    } else {
      std::sort(hashes.begin() + static_cast<std::ptrdiff_t>(bounds[b]),
                hashes.begin() + static_cast<std::ptrdiff_t>(bounds[b + 1]));
    }
  });
}

void sort_hashes(std::span<uint64_t> hashes, unsigned threads) {
  // Taken quietly, so that no room is only slower, never the end of the run.
  malloc_array<uint64_t> room;
  if (sorted_by_buckets(hashes.size(), threads)) room.reset(new_items<uint64_t>(hashes.size(), true));
  sort_hashes(hashes, std::span<uint64_t>(room.get(), room ? hashes.size() : 0), threads);
}

}  // namespace vkz
