#include "patch/undo_journal.h"

#include <algorithm>
#include <cstring>

#include "base/coding.h"
#include "patch/backup.h"

namespace vkz {
namespace {

// A record starts with the distance of its (first) offset from the last
// offset before it (from 0 for the first record), in 7 bits a byte with the
// high bit set on every byte but the last, lowest first, after two bits in
// the first byte: bit 0 set when the four bytes follow, bit 1 when the run
// added the offset to the backup. Both clear: a row of windows 4 bytes
// apart, each added to the backup with its bytes, whose count follows in
// the same 7-bit form. Small distances take one byte.
constexpr unsigned char raw_follows = 1;
constexpr unsigned char added_now = 2;
constexpr unsigned char row = 0;
constexpr std::size_t longest_number = 10;
constexpr std::size_t longest_record = 2 * longest_number + 4;
// The spill file is read back this many bytes at a time.
constexpr std::size_t read_chunk = std::size_t{64} << 10;

void put_number(std::vector<unsigned char>& bytes, uint64_t value) {
  for (; value > 0x7F; value >>= 7) bytes.push_back(static_cast<unsigned char>(0x80 | (value & 0x7F)));
  bytes.push_back(static_cast<unsigned char>(value));
}

// Reads a number put_number wrote, after `bits` bits of it taken already
// from a first byte whose high bit was `more`.
bool take_number(const std::vector<unsigned char>& bytes, std::size_t end, std::size_t* at,
                 unsigned bits, bool more, uint64_t* value) {
  for (unsigned shift = bits; more; shift += 7) {
    if (*at >= end || shift >= 64) return false;
    const unsigned char byte = bytes[(*at)++];
    *value |= static_cast<uint64_t>(byte & 0x7F) << shift;
    more = (byte & 0x80) != 0;
  }
  return true;
}

}  // namespace

void undo_journal::add_record(uint64_t offset, uint32_t raw, bool recorded_now,
                              bool raw_in_backup) {
  if (failed_) return;
  ++count_;
  adds_to_backup_ = adds_to_backup_ || recorded_now;
  end_row();
  if (raw_in_backup) {
    row_first_ = offset;
    row_count_ = 1;
    return;
  }
  encode(offset, static_cast<unsigned char>(raw_follows | (recorded_now ? added_now : 0)), 0, raw);
}

void undo_journal::end_row() {
  if (row_count_ == 0) return;
  encode(row_first_, row, row_count_, 0);
  row_count_ = 0;
}

void undo_journal::encode(uint64_t offset, unsigned char flags, uint64_t count, uint32_t raw) {
  if (failed_) return;
  if (held_.size() + longest_record > memory_budget && !spill()) {
    failed_ = true;
    return;
  }
  if (held_.capacity() == 0) held_.reserve(memory_budget);
  uint64_t distance = offset - last_offset_;
  const bool more = distance > 0x1F;
  held_.push_back(static_cast<unsigned char>(((distance & 0x1F) << 2) | flags | (more ? 0x80 : 0)));
  if (more) put_number(held_, distance >> 5);
  if (flags == row) {
    put_number(held_, count);
    last_offset_ = offset + 4 * (count - 1);
    return;
  }
  unsigned char bytes[4];
  encode_fixed32(bytes, raw);
  held_.insert(held_.end(), bytes, bytes + 4);
  last_offset_ = offset;
}

bool undo_journal::spill() {
  if (!spill_) {
    spill_ = std::make_unique<replacement_file>(backup_file_name, backup_temporary_prefix,
                                                backup_spill_suffix);
    if (!spill_->is_open()) {
      failure_reason_ = spill_->failure_reason();
      return false;
    }
  }
  if (!spill_->output().append(held_.data(), held_.size())) {
    failure_reason_ = last_error_text();
    return false;
  }
  spilled_bytes_ += held_.size();
  held_.clear();
  return true;
}

void undo_journal::rewind() {
  end_row();
  row_left_ = 0;
  read_from_ = 0;
  chunk_at_ = 0;
  chunk_end_ = 0;
  reading_held_ = spilled_bytes_ == 0;
  read_count_ = 0;
  read_offset_ = 0;
}

bool undo_journal::refill() {
  // What is left of the chunk goes first, so that no record is cut.
  const std::size_t left = chunk_end_ - chunk_at_;
  if (chunk_.size() < read_chunk) chunk_.resize(read_chunk);
  std::memmove(chunk_.data(), chunk_.data() + chunk_at_, left);
  const auto wanted =
      static_cast<std::size_t>(std::min<uint64_t>(read_chunk - left, spilled_bytes_ - read_from_));
  if (!spill_->output().read_at(read_from_, chunk_.data() + left, wanted)) return false;
  read_from_ += wanted;
  chunk_at_ = 0;
  chunk_end_ = left + wanted;
  return true;
}

bool undo_journal::decode(const std::vector<unsigned char>& bytes, std::size_t end,
                          std::size_t* at, record* out) {
  if (*at >= end) return false;
  const unsigned char first = bytes[(*at)++];
  const unsigned char flags = first & (raw_follows | added_now);
  uint64_t distance = (first >> 2) & 0x1F;
  if (!take_number(bytes, end, at, 5, (first & 0x80) != 0, &distance)) return false;
  read_offset_ += distance;
  *out = record{read_offset_, 0, true, true};
  if (flags == added_now) return false;  // never written: a single such window is a row
  if (flags == row) {
    uint64_t windows_in_row = 0;
    if (!take_number(bytes, end, at, 0, true, &windows_in_row) || windows_in_row == 0) return false;
    row_left_ = windows_in_row - 1;
    return true;
  }
  if (end - *at < 4) return false;
  out->raw = decode_fixed32(bytes.data() + *at);
  out->recorded_now = (flags & added_now) != 0;
  out->raw_in_backup = false;
  *at += 4;
  return true;
}

bool undo_journal::next(record* out) {
  if (failed_ || read_count_ >= count_) return false;
  if (row_left_ > 0) {
    read_offset_ += 4;
    *out = record{read_offset_, 0, true, true};
    --row_left_;
    ++read_count_;
    return true;
  }
  bool decoded = false;
  if (!reading_held_) {
    if (chunk_end_ - chunk_at_ < longest_record && read_from_ < spilled_bytes_ && !refill()) {
      failure_reason_ = last_error_text();
      failed_ = true;
      return false;
    }
    decoded = decode(chunk_, chunk_end_, &chunk_at_, out);
    if (chunk_at_ == chunk_end_ && read_from_ == spilled_bytes_) {
      reading_held_ = true;
      chunk_at_ = 0;
    }
  } else {
    decoded = decode(held_, held_.size(), &chunk_at_, out);
  }
  if (!decoded) {
    failed_ = true;
    return false;
  }
  ++read_count_;
  return true;
}

}  // namespace vkz
