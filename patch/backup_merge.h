// The new backup of a patch run: the saved records and the run's own merged
// as two streams in ascending offset order. Of one offset, the record saved
// before stays over the run's (duplicate_recorded, patch/backup.h). The
// bytes that a saved record covers are taken from it, not from the archive,
// so that every record holds the bytes from before the first patch and
// restore, in ascending order, brings every byte back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>

#include "patch/backup.h"
#include "patch/backup_stream.h"
#include "patch/undo_journal.h"

namespace vkz {

class backup_merge {
 public:
  // `saved` from its first record on; the merged records go to `merged`.
  // With `journal`, every window added is also kept there, with what it
  // held, whether the merge recorded it now, and whether that record holds
  // the same four bytes.
  backup_merge(backup_reader& saved, backup_writer& merged, undo_journal* journal = nullptr)
      : saved_(saved), merged_(merged), journal_(journal) {}

  // The window at `offset` held `raw` in the archive before this run.
  // Offsets must ascend strictly. False when reading the saved records or
  // writing failed (saved_failed() tells which).
  bool add(uint64_t offset, uint32_t raw);
  // Adds the saved records after the last window; false as add().
  bool finish();
  bool saved_failed() const { return saved_failed_; }

 private:
  // Reads saved records until one lies beyond `limit` or they end.
  bool hold_through(uint64_t limit);
  // Writes the held records below `offset`, and forgets those that can no
  // longer cover a byte at or after it.
  void pass(uint64_t offset);
  uint32_t covered(uint64_t offset, uint32_t raw) const;

  backup_reader& saved_;
  backup_writer& merged_;
  undo_journal* journal_;
  // The saved records near the last window; the first `written_` of them
  // are in the new backup already.
  std::deque<backup_record> held_;
  std::size_t written_ = 0;
  bool saved_ended_ = false;
  bool saved_failed_ = false;
  bool write_failed_ = false;
};

}  // namespace vkz
