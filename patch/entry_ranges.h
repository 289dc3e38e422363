// The entries' byte ranges, sorted, to tell whether bytes of the logical
// byte space lie inside one entry.
#pragma once

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <vector>

#include "archive/archive.h"

namespace vkz {

class entry_ranges {
 public:
  explicit entry_ranges(const archive& arch) : entry_ranges(arch, [](int32_t) { return true; }) {}

  // The ranges of the entries whose index `chosen` accepts.
  template <typename index_predicate>
  entry_ranges(const archive& arch, index_predicate&& chosen) {
    for (int32_t i = 0; i < arch.entry_count(); ++i) {
      const uint64_t offset = arch.entry_offset(i);
      const uint64_t size = arch.entry_size(i);
      // Every entry is put to `chosen`, in table order.
      if (chosen(i) && size > 0 && size <= UINT64_MAX - offset) {
        ranges_.push_back({offset, offset + size});
      }
    }
    std::sort(ranges_.begin(), ranges_.end(),
              [](const range& a, const range& b) { return a.begin < b.begin; });
    // Each range's end becomes the furthest end of it and every range before
    // it: the entries that start at or before an offset reach that far.
    for (std::size_t i = 1; i < ranges_.size(); ++i) {
      ranges_[i].furthest_end = std::max(ranges_[i].end, ranges_[i - 1].furthest_end);
    }
  }

  // Whether [offset, offset + length) lies inside one entry.
  bool contains(uint64_t offset, uint64_t length) const {
    if (length > UINT64_MAX - offset) return false;
    auto it = std::upper_bound(ranges_.begin(), ranges_.end(), offset,
                               [](uint64_t value, const range& r) { return value < r.begin; });
    return it != ranges_.begin() && std::prev(it)->furthest_end >= offset + length;
  }

 private:
  struct range {
    range(uint64_t b, uint64_t e) : begin(b), end(e), furthest_end(e) {}
    uint64_t begin;
    uint64_t end;
    uint64_t furthest_end;
  };
  std::vector<range> ranges_;
};

}  // namespace vkz

