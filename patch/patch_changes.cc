// Writing the windows found by comparing the archive with new bytes: one
// walk records them, a second one writes them, so that neither the windows
// nor their bytes are held here (the source may keep them between walks).
#include <algorithm>
#include <string>

#include "base/coding.h"
#include "base/failure_seam.h"
#include "patch/backup_merge.h"
#include "patch/batch_writer.h"
#include "patch/patch_transaction.h"

namespace vkz {

bool patch_transaction::record_changes(window_changes& changes, uint64_t* found) {
  *found = 0;
  if (!reload_backup()) return false;
  if (damaged_) {
    report_damaged_backup(out_);
    return false;
  }
  backup_.rewind();
  backup_writer output;
  journal_ = std::make_unique<undo_journal>();
  backup_merge merge(backup_, output, journal_.get());
  part_writer::part_lengths parts;
  uint64_t first = 0;
  uint64_t end = 0;  // the range of consecutive windows gathered so far
  uint64_t bytes = 0;
  bool merged = true;
  const bool walked =
      changes.for_each([&](const window_changes::change& next) {
        const uint64_t offset = next.offset;
        ++*found;
        if (end > first && offset <= end) {
          bytes += offset + patch_value_size - end;
        } else {
          if (end > first) add_part_lengths(arch_, first, end - first, parts);
          first = offset;
          bytes += patch_value_size;
        }
        end = offset + patch_value_size;
        merged = merge.add(offset, decode_fixed32(next.old));
        return merged;
      });
  if (end > first) add_part_lengths(arch_, first, end - first, parts);
  if (!walked && merged) return false;  // the changes' own failure, with its message
  merged = merged && merge.finish();
  if (merge.saved_failed()) {
    report_unreadable_backup(backup_.failure_reason(), out_);
    return false;
  }
  if (*found == 0) return true;
  // A part in the way stops the run before anything changes, the backup
  // included.
  change_writer_ = std::make_unique<part_writer>(arch_, out_, &change_told_);
  // The unpatched values reach the disk before the first byte changes, so a
  // run stopped at any moment can be undone by restore.
  if (!change_writer_->open_all(parts, true)) {
    change_writer_.reset();
    return false;
  }
  backup_.close();
  backup_saved_ = true;
  if (!journal_kept() || !output.commit(out_)) {
    change_writer_.reset();
    return false;
  }
  change_bytes_ = bytes;
  change_windows_ = *found;
  return true;
}

bool patch_transaction::joins(const change_batch& batch, const window_changes::change& next) {
  if (batch.windows == 0 || batch.fresh.size() % patch_value_size != 0) return false;
  const uint64_t end = batch.offset + batch.fresh.size();
  // A last window that overlaps the one before it goes in the same batch.
  if (next.offset < end) return next.offset + patch_value_size > end;
  return next.around_offset == batch.around_offset && next.offset - end <= bridged_gap &&
         next.offset + patch_value_size - batch.offset <= largest_bridged_write;
}

void patch_transaction::add_to_batch(change_batch& batch, const window_changes::change& next) {
  uint64_t end = batch.offset + batch.fresh.size();
  if (batch.windows == 0) {
    batch.offset = next.offset;
    batch.around_offset = next.around_offset;
    batch.fresh.clear();
    batch.changed.clear();
    end = next.offset;
  }
  // The bytes between are the archive's own: written back unchanged.
  const uint64_t new_end = next.offset + patch_value_size;
  const uint64_t from = end - next.around_offset;
  const unsigned char* around = next.around.data();
  if (end > next.offset) {
    batch.fresh.insert(batch.fresh.end(), next.fresh + (end - next.offset),
                       next.fresh + patch_value_size);
  } else {
    batch.fresh.insert(batch.fresh.end(), around + from, around + (next.offset - next.around_offset));
    batch.fresh.insert(batch.fresh.end(), next.fresh, next.fresh + patch_value_size);
  }
  batch.changed.push_back(static_cast<uint32_t>(window_count(batch.fresh.size()) - 1));
  batch.bytes += new_end - std::max(end, next.offset);
  ++batch.windows;
}

bool patch_transaction::write_batch_of_changes(change_batch& batch) {
  if (batch.windows == 0) return true;
  const write_batch written_batch{batch.offset, batch.fresh, {}};
  const std::size_t length = batch.fresh.size();
  // Only the windows that differ are reported; those between hold what
  // they held.
  bool written = change_writer_->check(batch.offset, length, false) &&
                 change_writer_->write(batch.offset, batch.fresh.data(), length, false);
  const auto reported = [&](uint64_t offset) {
    return !quiet_ && (offset < unreported_begin_ || offset >= unreported_end_);
  };
  if (written) {
    for (const uint32_t k : batch.changed) {
      const uint64_t offset = batch.offset + window_position(length, k);
      if (reported(offset)) report_write(offset, out_);
    }
  } else {
    std::size_t next = 0;  // the first window that differs not yet passed
    written = write_whole_or_by_window(
        *change_writer_, written_batch, [&](uint64_t k, uint64_t position, const unsigned char*) {
          while (next < batch.changed.size() && batch.changed[next] < k) ++next;
          if (next < batch.changed.size() && batch.changed[next] == k &&
              reported(written_batch.offset + position)) {
            report_write(written_batch.offset + position, out_);
          }
        });
  }
  if (progress_ != nullptr) progress_->add(batch.bytes, batch.windows);
  batch.windows = 0;
  batch.bytes = 0;
  // Where tests change the new bytes while the run writes them.
  reached_test_point("write_changes:batch_written");
  return written;
}

bool patch_transaction::write_changes(window_changes& changes, uint64_t* unrecorded) {
  *unrecorded = 0;
  if (!change_writer_) return false;
  // Only what the backup holds is written: the new bytes may have changed
  // since they were recorded.
  backup_reader recorded;
  std::string reason;
  if (recorded.open(&reason) != backup_state::loaded) {
    report_unreadable_backup(reason, out_);
    change_writer_.reset();
    return false;
  }
  if (progress_ != nullptr) progress_->add_totals(change_bytes_, change_windows_);
  // Every page of a batch is on its way to the disk while the next ones are
  // gathered, instead of all of them at the final sync.
  change_writer_->start_writeback_early(true);
  change_batch batch;
  batch.fresh.reserve(largest_bridged_write);
  bool all_written = true;
  backup_record record;
  bool have = recorded.next(&record);
  bool started = false;
  uint64_t last_offset = 0;
  const bool walked =
      changes.for_each_to_write([&](const window_changes::change& next) {
        // A run of windows below the last begins: the backup is read from
        // its first record again.
        if (started && next.offset < last_offset) {
          all_written = write_batch_of_changes(batch) && all_written;
          recorded.rewind();
          have = recorded.next(&record);
        }
        started = true;
        last_offset = next.offset;
        while (have && record.offset < next.offset) have = recorded.next(&record);
        const bool in_backup = have && record.offset == next.offset;
        if (!in_backup) ++*unrecorded;
        if (!in_backup || !joins(batch, next)) {
          all_written = write_batch_of_changes(batch) && all_written;
        }
        if (in_backup) add_to_batch(batch, next);
        // A part changed during the run stops it: nothing more is written.
        return !change_writer_->stopped();
      });
  all_written = write_batch_of_changes(batch) && all_written;
  if (recorded.failed()) report_unreadable_backup(recorded.failure_reason(), out_);
  const bool finished = change_writer_->finish();
  change_writer_.reset();
  const bool done = finished && walked && all_written && *unrecorded == 0 && !recorded.failed();
  // Let go before undo_run may rename a new backup over it.
  recorded.close();
  if (done) {
    done_writing();
  } else {
    undo_run();
  }
  return done;
}

}  // namespace vkz
