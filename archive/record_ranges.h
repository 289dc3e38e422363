// Where chosen entries' own records lie in the entry table: the bytes that
// the table holds for each, as offsets of the main file, from one walk of
// the table.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "archive/archive.h"
#include "archive/format.h"

namespace vkz {

class record_ranges {
 public:
  // Of a record, its bytes from record_kept_from to the end of its name's
  // zero byte are kept: its first bytes share a 4-byte window with the end
  // of the record before it, which is not this entry's.
  static constexpr uint64_t record_kept_from = 4;

  // The records of the entries that `chosen` accepts. Every entry is put to
  // it, in table order.
  template <typename entry_predicate>
  record_ranges(const archive& arch, entry_predicate&& chosen) {
    uint64_t start = archive_header_size;
    complete_ = arch.for_each_entry([&](const archive::entry_view& entry) {
      const uint64_t end = start + record_fixed_size + entry.name.size() + 1;
      if (chosen(entry)) ranges_.emplace_back(start + record_kept_from, end);
      start = end;
      return true;
    });
  }

  // False when the table could not be read again: the ranges are then not
  // to be used.
  bool complete() const { return complete_; }

  // Whether [offset, offset + length) shares a byte with one of the ranges.
  bool overlaps(uint64_t offset, uint64_t length) const;

 private:
  bool complete_ = false;
  // Ascending and apart, each [begin, end).
  std::vector<std::pair<uint64_t, uint64_t>> ranges_;
};

}  // namespace vkz
