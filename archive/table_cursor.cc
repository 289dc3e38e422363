#include "archive/table_cursor.h"

#include <algorithm>
#include <utility>

#include "archive/record_starts.h"
#include "archive/zero_byte.h"

namespace vkz {
namespace {

// Where a mapped window may start: a boundary that lets the system map the
// file's cached pages in large pieces.
constexpr uint64_t window_alignment = uint64_t{1} << 20;
// Small tables get small read buffers.
constexpr uint64_t smallest_window = 64;
// How much of a window the one after it shows again, when it is mapped
// ahead: room for the record that runs past the window's end, mostly.
constexpr uint64_t ahead_overlap = uint64_t{64} << 10;
// How much of the window the records are found in at once: small enough for
// the processor's nearer caches to keep while they are handed out.
constexpr uint64_t piece_size_wanted = uint64_t{128} << 10;

}  // namespace

table_cursor::table_cursor(const file& main_file, uint32_t table_size)
    : main_file_(main_file),
      table_end_(archive_header_size + uint64_t{table_size}),
      window_size_(static_cast<std::size_t>(std::max(
          std::min<uint64_t>(window_size / 8 * 3, table_size),
          smallest_window))),
      window_start_(archive_header_size),
      piece_size_(static_cast<std::size_t>(std::min<uint64_t>(piece_size_wanted, table_size))) {
  starts_ = std::make_unique_for_overwrite<uint32_t[]>(record_starts_room(piece_size_));
  // Only a table longer than a window has a window after the first.
  if (window_size_ > 2 * ahead_overlap && table_size > window_size_) {
    ahead_ = std::make_unique<window_read_ahead>();
  }
}

bool table_cursor::find_more() {
  for (;;) {
    const std::size_t have = static_cast<std::size_t>(end_ - next_);
    if (have >= record_min_size) {
      piece_ = next_;
      handed_ = 0;
      found_ = find_record_starts(piece_, piece_ + std::min(have, piece_size_), starts_.get());
      if (found_ == 0) {
        const unsigned char* zero = name_end(piece_, end_);
        if (zero != nullptr) {
          found_ = 1;
          starts_[0] = 0;
          starts_[1] = static_cast<uint32_t>(zero + 1 - piece_);
        }
      }
      next_ = piece_ + starts_[found_];
      if (found_ > 0) return true;
    }
    if (!move_window()) return false;
  }
}

bool table_cursor::move_window() {
  const uint64_t loaded_end = window_start_ + static_cast<uint64_t>(end_ - begin_);
  if (loaded_end >= table_end_) return false;
  const uint64_t record_start = window_start_ + static_cast<uint64_t>(next_ - begin_);
  const uint64_t start = record_start - record_start % window_alignment;
  // The record begun does not fit in a window of this size: a larger one.
  while (start + window_size_ <= loaded_end) window_size_ *= 2;
  const uint64_t mapped_end = std::min(table_end_, start + window_size_);
  // The old window goes first: never more than this one and the one ahead
  // in memory at once.
  mapping_ = mapped_view();
  begin_ = next_ = end_ = nullptr;
  if (ahead_) {
    uint64_t ahead_start = 0;
    mapped_view ahead = ahead_->take(record_start, loaded_end, &ahead_start);
    if (!ahead.empty()) {
      show(std::move(ahead), ahead_start, record_start);
      return true;
    }
  }
  mapped_view mapping =
      main_file_.map_for_reading(start, static_cast<std::size_t>(mapped_end - start));
  if (!mapping.empty()) {
    show(std::move(mapping), start, record_start);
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

void table_cursor::show(mapped_view mapping, uint64_t start, uint64_t record_start) {
  mapping_ = std::move(mapping);
  window_start_ = start;
  begin_ = mapping_.data();
  end_ = begin_ + mapping_.size();
  next_ = begin_ + (record_start - start);
  const uint64_t mapped_end = start + mapping_.size();
  if (ahead_ && mapped_end < table_end_) {
    const uint64_t ahead_start = mapped_end - ahead_overlap;
    ahead_->begin(main_file_, ahead_start,
                  static_cast<std::size_t>(std::min(table_end_, ahead_start + window_size_) -
                                           ahead_start));
  }
}

}  // namespace vkz
