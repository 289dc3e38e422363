#include "patch/undo_journal.h"

#include <algorithm>
#include <cstring>

#include "base/coding.h"
#include "patch/backup.h"

namespace vkz {
namespace {

// A record: the distance of its offset from the one before (from 0 for the
// first), in 7 bits a byte with the high bit set on every byte but the last,
// lowest first, after two bits in the first byte: bit 0 set when the four
// bytes follow, bit 1 when the run added the offset to the backup. Small
// distances take one byte.
constexpr unsigned char raw_follows = 1;
constexpr unsigned char added_now = 2;
constexpr std::size_t longest_record = 10 + 4;
// The spill file is read back this many bytes at a time.
constexpr std::size_t read_chunk = std::size_t{64} << 10;

}  // namespace

void undo_journal::add(uint64_t offset, uint32_t raw, bool recorded_now, bool raw_in_backup) {
  if (failed_) return;
  if (held_.size() + longest_record > memory_budget && !spill()) {
    failed_ = true;
    return;
  }
  if (held_.capacity() == 0) held_.reserve(memory_budget);
  uint64_t distance = offset - last_offset_;
  unsigned char first = static_cast<unsigned char>(((distance & 0x1F) << 2) |
                                                   (raw_in_backup ? 0 : raw_follows) |
                                                   (recorded_now ? added_now : 0));
  distance >>= 5;
  held_.push_back(static_cast<unsigned char>(first | (distance != 0 ? 0x80 : 0)));
  for (; distance != 0; distance >>= 7) {
    held_.push_back(static_cast<unsigned char>((distance & 0x7F) | (distance > 0x7F ? 0x80 : 0)));
  }
  if (!raw_in_backup) {
    unsigned char bytes[4];
    encode_fixed32(bytes, raw);
    held_.insert(held_.end(), bytes, bytes + 4);
  }
  last_offset_ = offset;
  adds_to_backup_ = adds_to_backup_ || recorded_now;
  ++count_;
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
  std::size_t i = *at;
  if (i >= end) return false;
  const unsigned char first = bytes[i++];
  uint64_t distance = (first >> 2) & 0x1F;
  for (unsigned shift = 5, more = first & 0x80; more != 0; shift += 7) {
    if (i >= end || shift >= 64) return false;
    const unsigned char byte = bytes[i++];
    distance |= static_cast<uint64_t>(byte & 0x7F) << shift;
    more = byte & 0x80;
  }
  out->recorded_now = (first & added_now) != 0;
  out->raw_in_backup = (first & raw_follows) == 0;
  out->raw = 0;
  if (!out->raw_in_backup) {
    if (end - i < 4) return false;
    out->raw = decode_fixed32(bytes.data() + i);
    i += 4;
  }
  read_offset_ += distance;
  out->offset = read_offset_;
  *at = i;
  return true;
}

bool undo_journal::next(record* out) {
  if (failed_ || read_count_ >= count_) return false;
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
