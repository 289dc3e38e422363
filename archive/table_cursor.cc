#include "archive/table_cursor.h"

#include <algorithm>

namespace vkz {
namespace {

// How much of the table one window shows.
constexpr uint64_t window_size_wanted = uint64_t{4} << 20;
// Where a mapped window may start: a boundary that lets the system map the
// file's cached pages in large pieces.
constexpr uint64_t window_alignment = uint64_t{1} << 20;
// Small tables get small read buffers.
constexpr uint64_t smallest_window = 64;

}  // namespace

table_cursor::table_cursor(const file& main_file, uint32_t table_size)
    : main_file_(main_file),
      table_end_(archive_header_size + uint64_t{table_size}),
      window_size_(static_cast<std::size_t>(
          std::max(std::min<uint64_t>(window_size_wanted, table_size), smallest_window))) {}

bool table_cursor::move_window() {
  const uint64_t loaded_end = window_start_ + static_cast<uint64_t>(end_ - begin_);
  if (loaded_end >= table_end_) return false;
  const uint64_t record_start = window_start_ + static_cast<uint64_t>(next_ - begin_);
  const uint64_t start = record_start - record_start % window_alignment;
  // The record begun does not fit in a window of this size: a larger one.
  while (start + window_size_ <= loaded_end) window_size_ *= 2;
  const uint64_t mapped_end = std::min(table_end_, start + window_size_);
  // The old window goes first: never two in memory at once.
  mapping_ = mapped_view();
  begin_ = next_ = end_ = nullptr;
  mapping_ = main_file_.map_for_reading(start, static_cast<std::size_t>(mapped_end - start));
  if (!mapping_.empty()) {
    window_start_ = start;
    begin_ = mapping_.data();
    end_ = begin_ + mapping_.size();
    next_ = begin_ + (record_start - start);
    return true;
  }
  const auto length =
      static_cast<std::size_t>(std::min<uint64_t>(table_end_ - record_start, window_size_));
  if (buffer_room_ < length) {
    buffer_.reset();
    buffer_.reset(new unsigned char[length]);
    buffer_room_ = length;
  }
  window_start_ = record_start;
  begin_ = buffer_.get();
  next_ = begin_;
  end_ = begin_;
  if (!main_file_.read_at(record_start, buffer_.get(), length)) return false;
  end_ = begin_ + length;
  return true;
}

}  // namespace vkz
