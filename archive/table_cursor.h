// The records of an entry table, one after another, as the table stores them.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "archive/format.h"
#include "base/platform.h"

namespace vkz {

// Hands out each record whole in memory, through a window of the table that
// moves along it: a read-only mapping of the main file where the system
// allows, otherwise a buffer it is read into. Nothing past the table's end
// is read, and memory stays that of one window, whatever the table's size
// (a record longer than the window widens it).
class table_cursor {
 public:
  table_cursor(const file& main_file, uint32_t table_size);
  table_cursor(const table_cursor&) = delete;
  table_cursor& operator=(const table_cursor&) = delete;

  // The next record and the length of its name (up to its zero byte); false
  // when the record does not fit in the table or cannot be read.
  bool next(const unsigned char** record, std::size_t* name_length) {
    for (;;) {
      const auto have = static_cast<std::size_t>(end_ - next_);
      if (have >= record_min_size) {
        const unsigned char* name = next_ + record_fixed_size;
        const unsigned char* zero = find_zero(name, end_);
        if (zero != nullptr) {
          *record = next_;
          *name_length = static_cast<std::size_t>(zero - name);
          next_ = zero + 1;
          return true;
        }
      }
      if (!move_window()) return false;
    }
  }

 private:
  // The first zero byte of [from, end), or nullptr. Names are short: eight
  // bytes at a time, in line, beat a call that is made for long runs.
  static const unsigned char* find_zero(const unsigned char* from, const unsigned char* end) {
    if constexpr (std::endian::native == std::endian::little) {
      constexpr uint64_t ones = 0x0101010101010101;
      constexpr uint64_t highs = 0x8080808080808080;
      for (; end - from >= 8; from += 8) {
        uint64_t word = 0;
        std::memcpy(&word, from, 8);
        // The lowest byte flagged is the first zero (higher flags may be
        // false ones, borrowed from it).
        const uint64_t zeros = (word - ones) & ~word & highs;
        if (zeros != 0) return from + std::countr_zero(zeros) / 8;
      }
    }
    return static_cast<const unsigned char*>(
        std::memchr(from, 0, static_cast<std::size_t>(end - from)));
  }

  // Moves the window on to start at or before the record begun at next_.
  bool move_window();

  const file& main_file_;
  const uint64_t table_end_;
  std::size_t window_size_;
  // The table's bytes from window_start_ on are at [begin_, end_); the next
  // record starts at next_.
  uint64_t window_start_ = archive_header_size;
  const unsigned char* begin_ = nullptr;
  const unsigned char* next_ = nullptr;
  const unsigned char* end_ = nullptr;
  mapped_view mapping_;
  std::unique_ptr<unsigned char[]> buffer_;
  std::size_t buffer_room_ = 0;
};

}  // namespace vkz
