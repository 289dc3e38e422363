// What a patch run needs to take itself back when it fails: for every window
// it is about to write, the four bytes the archive held before the run, and
// whether the run added the window's offset to the backup. The records come
// in ascending offset order, each offset once, as the run merges them into
// the backup (patch/backup_merge.h). Where the run's new backup record holds
// those four bytes already (the offset was not recorded before, nor any of
// its bytes), they are not kept twice: the record says so, and they are read
// from the backup; a row of such windows 4 bytes apart, as a run that
// writes an entry's values for the first time has them, is kept as one
// record of their count.
//
// Held in memory up to a fixed budget and beyond it in a spill file of the
// run's own ("backup.tmp.<16 hex digits>.spill", base/replacement_file.h),
// which is never synced: it serves only the live run, since a run that dies
// is undone by restore from "backup.tmp". The file goes when the journal
// does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/replacement_file.h"

namespace vkz {

class undo_journal {
 public:
  struct record {
    uint64_t offset = 0;
    uint32_t raw = 0;            // the window's bytes before the run, little-endian
    bool recorded_now = false;   // the run added the offset to the backup
    bool raw_in_backup = false;  // `raw` is not kept: the new backup's record holds it
  };

  undo_journal() = default;
  undo_journal(const undo_journal&) = delete;
  undo_journal& operator=(const undo_journal&) = delete;

  // Offsets must ascend strictly; `raw_in_backup` only with `recorded_now`.
  // Once a record cannot be kept (no spill file, a failed write) the journal
  // is unusable and keeps nothing more.
  void add(uint64_t offset, uint32_t raw, bool recorded_now, bool raw_in_backup) {
    // The next window of a row, as a run's every window may be: inline.
    if (raw_in_backup && row_count_ > 0 && offset - row_first_ == 4 * row_count_) {
      ++row_count_;
      ++count_;
      return;
    }
    add_record(offset, raw, recorded_now, raw_in_backup);
  }
  bool usable() const { return !failed_; }
  // The system's reason why it became unusable; empty when none failed.
  const std::string& failure_reason() const { return failure_reason_; }
  uint64_t count() const { return count_; }
  // Whether any record has recorded_now set.
  bool adds_to_backup() const { return adds_to_backup_; }

  // Reading the records back, in their order. rewind() must come first,
  // after the last add().
  void rewind();
  // The next record; false at the end or when a read fails (then
  // usable() is false).
  bool next(record* out);

 private:
  void add_record(uint64_t offset, uint32_t raw, bool recorded_now, bool raw_in_backup);
  // Encodes a record: its distance from the one before, `flags`, then
  // `count` (for a row) or the four bytes (when they follow).
  void encode(uint64_t offset, unsigned char flags, uint64_t count, uint32_t raw);
  // Encodes the row of windows held back, if any.
  void end_row();
  bool spill();
  // Decodes the record at `at` of `bytes` (advanced past it) into `out`, or
  // into the row to hand out; false if the bytes end within it.
  bool decode(const std::vector<unsigned char>& bytes, std::size_t end, std::size_t* at,
              record* out);
  bool refill();

  // The bytes of records held in memory before they are spilled.
  static constexpr std::size_t memory_budget = std::size_t{1} << 20;

  // Encoded records not yet spilled, after those in the spill file.
  std::vector<unsigned char> held_;
  std::unique_ptr<replacement_file> spill_;
  uint64_t spilled_bytes_ = 0;
  uint64_t count_ = 0;
  uint64_t last_offset_ = 0;
  // A row of windows recorded now, their bytes in the backup, not yet
  // encoded: its first offset and how many.
  uint64_t row_first_ = 0;
  uint64_t row_count_ = 0;
  bool adds_to_backup_ = false;
  bool failed_ = false;
  std::string failure_reason_;

  // Reading: where in the spill file, and the bytes read from it.
  uint64_t read_from_ = 0;
  std::vector<unsigned char> chunk_;
  std::size_t chunk_at_ = 0;
  std::size_t chunk_end_ = 0;
  bool reading_held_ = false;
  uint64_t read_count_ = 0;
  uint64_t read_offset_ = 0;
  // What is left of a row being handed out.
  uint64_t row_left_ = 0;
};

}  // namespace vkz
