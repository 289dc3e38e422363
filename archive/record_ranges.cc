#include "archive/record_ranges.h"

#include <algorithm>

namespace vkz {

bool record_ranges::overlaps(uint64_t offset, uint64_t length) const {
  if (length == 0) return false;
  // The first range that ends after `offset` is the only one that can.
  const auto after = std::upper_bound(
      ranges_.begin(), ranges_.end(), offset,
      [](uint64_t value, const std::pair<uint64_t, uint64_t>& r) { return value < r.second; });
  return after != ranges_.end() && (after->first <= offset || after->first - offset < length);
}

}  // namespace vkz
