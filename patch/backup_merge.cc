/*
 * Merges the windows of a run into the saved backup in one forward pass, writing ascending records
 * to merged_. held_ is a sliding stretch of saved records, of which the first written_ are already
 * written but may still overlap a coming window. Call add in ascending offset order, then finish
 * to write what remains.
 */
#include "patch/backup_merge.h"

#include <algorithm>

#include "base/checked_add.h"
#include "patch/patch_run.h"

namespace vkz {
namespace {

constexpr uint64_t reach = patch_value_size - 1;  // the bytes a record covers after its first

// A saved record came before the run's window at its offset, and stays.
static_assert(!replaces_kept(duplicate_recorded, true), "the merge keeps the saved record");

}  // namespace

bool backup_merge::hold_through(uint64_t limit) {
  while (!saved_ended_ && (held_.empty() || held_.back().offset <= limit)) {
    backup_record record;
    if (saved_.next(&record)) {
      held_.push_back(record);
    } else {
      // next returns false at the end and on failure alike; only failed tells them apart.
      saved_ended_ = true;
      saved_failed_ = saved_.failed();
    }
  }
  return !saved_failed_;
}

void backup_merge::pass(uint64_t offset) {
  for (; written_ < held_.size() && held_[written_].offset < offset; ++written_) {
    if (!merged_.add(held_[written_])) write_failed_ = true;
  }
  // Only written records are dropped, once their last byte lies before `offset`: for 100, one at
  // 96 goes and one at 97 stays.
  while (written_ > 0 && saturating_add(held_.front().offset, reach) < offset) {
    held_.pop_front();
    --written_;
  }
}

// Saved bytes win over raw ones: a saved 0x44332211 at 98 turns raw 0xDDCCBBAA at 100 into
// 0xDDCC4433.
uint32_t backup_merge::covered(uint64_t offset, uint32_t raw) const {
  uint32_t value = raw;
  for (uint64_t b = 0; b < patch_value_size; ++b) {
    unsigned char byte = 0;
    if (!byte_from_records(held_.begin(), held_.end(), offset + b, &byte)) continue;
    const auto shift = static_cast<unsigned>(8 * b);
    value = (value & ~(uint32_t{0xff} << shift)) | (uint32_t{byte} << shift);
  }
  return value;
}

bool backup_merge::add(uint64_t offset, uint32_t raw) {
  const uint64_t limit = saturating_add(offset, reach);
  if (!hold_through(limit)) return false;
  pass(offset);
  const bool saved = std::any_of(held_.begin(), held_.end(),
                                 [&](const backup_record& record) { return record.offset == offset; });
  const uint32_t value = saved ? raw : covered(offset, raw);
  if (journal_ != nullptr) journal_->add(offset, raw, !saved, !saved && value == raw);
  // pass stopped below this offset, so the saved record is still held and a later pass or finish
  // writes it.
  if (saved) return !write_failed_;  // the saved one stays
  if (!merged_.add(backup_record{offset, value, 0})) write_failed_ = true;
  return !write_failed_;
}

bool backup_merge::finish() {
  pass(UINT64_MAX);
  // A record at the very top offset is not below UINT64_MAX.
  for (; written_ < held_.size(); ++written_) {
    if (!merged_.add(held_[written_])) write_failed_ = true;
  }
  held_.clear();
  written_ = 0;
  backup_record record;
  while (!write_failed_ && saved_.next(&record)) {
    if (!merged_.add(record)) write_failed_ = true;
  }
  if (saved_.failed()) saved_failed_ = true;
  return !saved_failed_ && !write_failed_;
}

}  // namespace vkz
