#include "archive/entry_ranges.h"

#include <algorithm>
#include <iterator>

#include "base/checked_add.h"

namespace vkz {

void entry_ranges::add(uint64_t offset, uint64_t size, int32_t index) {
  uint64_t end = 0;
  if (size == 0 || add_overflows(offset, size, &end)) return;
  if (what_ == kept::entries) {
    added_.push_back({offset, end, index});
  } else {
    ranges_.push_back({offset, end});
  }
}

void entry_ranges::finish() {
  if (what_ == kept::entries) {
    // Stable: of the entries that start at one byte, the last in the table
    // stays the last, for holder().
    std::stable_sort(added_.begin(), added_.end(),
                     [](const added& a, const added& b) { return a.begin < b.begin; });
    ranges_.reserve(added_.size());
    ends_.reserve(added_.size());
    indices_.reserve(added_.size());
    for (const added& entry : added_) {
      ranges_.push_back({entry.begin, entry.end});
      ends_.push_back(entry.end);
      indices_.push_back(entry.index);
    }
    added_ = {};
  } else {
    std::sort(ranges_.begin(), ranges_.end(),
              [](const range& a, const range& b) { return a.begin < b.begin; });
  }
  for (std::size_t k = 1; k < ranges_.size(); ++k) {
    ranges_[k].furthest_end = std::max(ranges_[k].furthest_end, ranges_[k - 1].furthest_end);
  }
}

bool entry_ranges::contains(uint64_t offset, uint64_t length) const {
  uint64_t end = 0;
  if (add_overflows(offset, length, &end)) return false;
  const auto after = std::upper_bound(
      ranges_.begin(), ranges_.end(), offset,
      [](uint64_t value, const range& r) { return value < r.begin; });
  return after != ranges_.begin() && std::prev(after)->furthest_end >= end;
}

int32_t entry_ranges::holder(uint64_t offset, uint64_t length) const {
  uint64_t end = 0;
  if (add_overflows(offset, length, &end)) return -1;
  const auto after = std::upper_bound(
      ranges_.begin(), ranges_.end(), offset,
      [](uint64_t value, const range& r) { return value < r.begin; });
  for (auto k = static_cast<std::size_t>(after - ranges_.begin()); k > 0; --k) {
    if (ranges_[k - 1].furthest_end < end) break;  // no entry before reaches that far
    if (ends_[k - 1] >= end) return indices_[k - 1];
  }
  return -1;
}

}  // namespace vkz
