// The index of which entry holds a byte range of the logical byte space: the
// entries' ranges sorted by their first byte, from one walk of the table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "archive/archive.h"

namespace vkz {

class entry_ranges {
 public:
  // What is kept of each entry: its range only (16 bytes an entry), or also
  // its own end and its index (28 bytes), which holder() and end_of() need.
  enum class kept { ranges, entries };

  // The ranges of every entry, through one walk of the table, which may be
  // streamed.
  explicit entry_ranges(const archive& arch, kept what = kept::ranges) : what_(what) {
    complete_ = arch.for_each_stored_entry([&](const archive::stored_entry_view& entry) {
      add(entry.offset, entry.size, entry.index);
      return true;
    });
    finish();
  }

  // The ranges of the entries that `chosen` accepts. Every entry is put to
  // it, in table order.
  template <typename entry_predicate>
  entry_ranges(const archive& arch, entry_predicate&& chosen, kept what = kept::ranges)
      : what_(what) {
    complete_ = arch.for_each_entry([&](const archive::entry_view& entry) {
      if (chosen(entry)) add(entry.offset, entry.size, entry.index);
      return true;
    });
    finish();
  }

  // False when the table could not be read again: the ranges are then not
  // to be used.
  bool complete() const { return complete_; }

  // Whether [offset, offset + length) lies inside one entry.
  bool contains(uint64_t offset, uint64_t length) const;
  // The index of the entry that holds [offset, offset + length) whole: of
  // several, the one that starts nearest before it, and of those that start
  // there the last in the table; -1 if none. Needs kept::entries.
  int32_t holder(uint64_t offset, uint64_t length) const;

  // The entries that are not empty, in ascending order of their first byte:
  // the k-th of them is [begin_of(k), end_of(k)). end_of needs
  // kept::entries.
  std::size_t size() const { return ranges_.size(); }
  uint64_t begin_of(std::size_t k) const { return ranges_[k].begin; }
  uint64_t end_of(std::size_t k) const { return ends_[k]; }

 private:
  void add(uint64_t offset, uint64_t size, int32_t index);
  void finish();

  struct range {
    uint64_t begin;
    // The furthest end of this entry and every one before it: the entries
    // that start at or before an offset reach that far. The entry's own end
    // until finish().
    uint64_t furthest_end;
  };
  struct added {
    uint64_t begin;
    uint64_t end;
    int32_t index;
  };

  kept what_;
  bool complete_ = false;
  std::vector<range> ranges_;
  // With kept::entries, each range's own end and entry, beside it; and the
  // entries as the walk gave them, until finish().
  std::vector<uint64_t> ends_;
  std::vector<int32_t> indices_;
  std::vector<added> added_;
};

}  // namespace vkz
