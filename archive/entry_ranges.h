// The entries' byte ranges, sorted, to tell whether bytes of the logical
// byte space lie inside one entry.
#pragma once

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <vector>

#include "archive/archive.h"
#include "base/checked_add.h"

namespace vkz {

class entry_ranges {
 public:
  // The ranges of every entry, through one walk of the table, which may be
  // streamed: 16 bytes an entry.
  explicit entry_ranges(const archive& arch) {
    complete_ = arch.for_each_stored_entry([&](const archive::stored_entry_view& entry) {
      add(entry.offset, entry.size);
      return true;
    });
    finish();
  }

  // The ranges of the entries that `chosen` accepts. Every entry is put to
  // it, in table order.
  template <typename entry_predicate>
  entry_ranges(const archive& arch, entry_predicate&& chosen) {
    complete_ = arch.for_each_entry([&](const archive::entry_view& entry) {
      if (chosen(entry)) add(entry.offset, entry.size);
      return true;
    });
    finish();
  }

  // False when the table could not be read again: the ranges are then not
  // to be used.
  bool complete() const { return complete_; }

  // Whether [offset, offset + length) lies inside one entry.
  bool contains(uint64_t offset, uint64_t length) const {
    uint64_t end = 0;
    if (add_overflows(offset, length, &end)) return false;
    auto it = std::upper_bound(ranges_.begin(), ranges_.end(), offset,
                               [](uint64_t value, const range& r) { return value < r.begin; });
    return it != ranges_.begin() && std::prev(it)->furthest_end >= end;
  }

 private:
  void add(uint64_t offset, uint64_t size) {
    uint64_t end = 0;
    if (size > 0 && !add_overflows(offset, size, &end)) ranges_.push_back({offset, end});
  }
  void finish() {
    std::sort(ranges_.begin(), ranges_.end(),
              [](const range& a, const range& b) { return a.begin < b.begin; });
    // Each range's end becomes the furthest end of it and every range before
    // it: the entries that start at or before an offset reach that far.
    for (std::size_t i = 1; i < ranges_.size(); ++i) {
      ranges_[i].furthest_end = std::max(ranges_[i].furthest_end, ranges_[i - 1].furthest_end);
    }
  }

  struct range {
    uint64_t begin;
    uint64_t furthest_end;  // the entry's own end until the constructor is done
  };
  std::vector<range> ranges_;
  bool complete_ = false;
};

}  // namespace vkz

