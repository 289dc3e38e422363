// The records of an entry table, one after another, as the table stores them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "archive/format.h"
#include "archive/window_read_ahead.h"
#include "base/platform.h"

namespace vkz {

// Hands out each record whole in memory, through a window of the table that
// moves along it: a read-only mapping of the main file where the system
// allows, otherwise a buffer it is read into. Nothing past the table's end
// is read, and memory stays that of one window, whatever the table's size
// (a record longer than the window widens it).
class table_cursor {
 public:
  // The window shows 3/8 of window_size bytes of the table (as much as a
  // record needs, at least), from its first record on, and a mapped
  // window's successor is made ready while it is walked: two windows are
  // then window_size bytes at most, but for a record longer than them.
  static constexpr std::size_t window_size = std::size_t{4} << 20;
  table_cursor(const file& main_file, uint32_t table_size);
  table_cursor(const table_cursor&) = delete;
  table_cursor& operator=(const table_cursor&) = delete;

  // The next record and the length of its name (up to its zero byte); false
  // when the record does not fit in the table or cannot be read.
  bool next(const unsigned char** record, std::size_t* name_length) {
    if (handed_ == found_ && !find_more()) return false;
    const uint32_t start = starts_[handed_];
    *record = piece_ + start;
    *name_length = starts_[++handed_] - start - record_min_size;
    return true;
  }

 private:
  // Finds the records of the next piece of the window, or the next record
  // alone when it does not end in that piece, moving the window on when it
  // ends before the record does.
  bool find_more();
  // Moves the window on to start at or before the record begun at next_.
  bool move_window();
  // Shows `mapping`, which starts at `start`, from the record that begins
  // at `record_start`, and begins mapping the window after it.
  void show(mapped_view mapping, uint64_t start, uint64_t record_start);

  const file& main_file_;
  const uint64_t table_end_;
  std::size_t window_size_;
  // The table's bytes from window_start_ on are at [begin_, end_); the next
  // record starts at next_.
  uint64_t window_start_;
  const unsigned char* begin_ = nullptr;
  const unsigned char* next_ = nullptr;
  const unsigned char* end_ = nullptr;
  mapped_view mapping_;
  std::unique_ptr<unsigned char[]> buffer_;
  std::size_t buffer_room_ = 0;
  std::unique_ptr<window_read_ahead> ahead_;
  // The records found and not yet handed out: starts_[handed_] to
  // starts_[found_ - 1], from piece_; starts_[found_] is where the one after
  // them begins, next_.
  const std::size_t piece_size_;
  std::unique_ptr<uint32_t[]> starts_;
  const unsigned char* piece_ = nullptr;
  std::size_t handed_ = 0;
  std::size_t found_ = 0;
};

}  // namespace vkz
