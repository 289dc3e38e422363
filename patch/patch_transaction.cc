#include "patch/patch_transaction.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "archive/archive_lock.h"
#include "base/coding.h"
#include "base/failure_seam.h"
#include "base/replacement_file.h"
#include "base/report.h"
#include "base/stale_files.h"
#include "patch/backup_merge.h"
#include "patch/batch_writer.h"
#include "patch/table_records.h"

namespace vkz {
namespace {

// Calls `visit(first_window, begin, end)` for each batch of the run's
// windows in order, which take bytes [begin, end) of the run; stops at the
// first false. A last window that overlaps the one before it goes in the
// same batch, so that the old bytes of both are read before either is
// written.
template <typename visitor>
bool for_each_batch(const patch_run& run, visitor&& visit) {
  const uint64_t windows = window_count(run.length);
  const bool overlapping_tail = run.length % patch_value_size != 0;
  for (uint64_t first = 0, last = 0; first < windows; first = last) {
    last = std::min(windows, first + values_per_batch);
    if (overlapping_tail && last == windows - 1) last = windows;
    const uint64_t begin = window_position(run.length, first);
    const uint64_t end = window_position(run.length, last - 1) + patch_value_size;
    if (!visit(first, begin, end)) return false;
  }
  return true;
}

part_writer::part_lengths parts_of(const archive& arch, const patch_runs& runs) {
  part_writer::part_lengths parts;
  for (std::size_t r = 0; r < runs.size(); ++r) {
    const patch_run run = runs.at(r);
    if (run.length > 0) add_part_lengths(arch, run.offset, run.length, parts);
  }
  return parts;
}

// The runs' indices in ascending offset order, when no two runs share a
// byte: their windows then come in ascending order, run after run. False
// when two runs overlap.
bool disjoint_order(const patch_runs& runs, std::vector<std::size_t>* order) {
  order_by_offset(runs, order);
  for (std::size_t i = 1; i < order->size(); ++i) {
    const patch_run before = runs.at((*order)[i - 1]);
    if (before.length > runs.at((*order)[i]).offset - before.offset) return false;
  }
  return true;
}

// Calls `visit(offset, raw)` for every window of `run`, in order, with the
// four bytes the archive holds there; false, after a message when a read
// fails (`read_failed` then set), or as soon as `visit` returns false.
template <typename visitor>
bool read_windows(const archive& arch, const patch_run& run, std::vector<unsigned char>& bytes,
                  message_sink& out, bool* read_failed, visitor&& visit) {
  return for_each_batch(run, [&](uint64_t, uint64_t begin, uint64_t end) {
    const uint64_t batch_offset = run.offset + begin;
    const uint64_t length = end - begin;
    if (!arch.read_absolute(batch_offset, std::span(bytes.data(), length))) {
      report_failed_read(arch, batch_offset, length, out);
      *read_failed = true;
      return false;
    }
    for (uint64_t k = 0; k < window_count(length); ++k) {
      const uint64_t position = window_position(length, k);
      if (!visit(batch_offset + position, decode_fixed32(bytes.data() + position))) return false;
    }
    return true;
  });
}

// Whether `offset` lies in one of `ranges` (ascending, each [first, last]).
bool in_ranges(const std::vector<std::pair<uint64_t, uint64_t>>& ranges, uint64_t offset) {
  const auto it = std::upper_bound(
      ranges.begin(), ranges.end(), offset,
      [](uint64_t value, const std::pair<uint64_t, uint64_t>& r) { return value < r.first; });
  return it != ranges.begin() && std::prev(it)->second >= offset;
}

}  // namespace

bool patch_transaction::begin() {
  // Taken on the main file the archive reads, whatever is at its name now.
  const std::shared_ptr<const file> main_file = arch_.part_file(0);
  if (!main_file) {
    out_ << report{report::kind::archive_unlockable, arch_.part_name(0)};
    return false;
  }
  // Where tests change the table as another run would while this one waits.
  reached_test_point("patch:before_lock");
  if (!lock_.acquire(*main_file, arch_.part_name(0), archive_lock::kind::exclusive, out_)) {
    return false;
  }
  // The table was read before the lock was had: a run that changed it
  // meanwhile moved what this run would write.
  if (!arch_.table_unchanged()) {
    out_ << report{report::kind::part_changed, arch_.part_name(0)};
    return false;
  }
  // Only a patch run writes the backup's temporary files, and always under
  // this lock: any there now was left by a run that was killed.
  remove_stale_temporary_files(folder_of(backup_file_name), backup_temporary_prefix,
                               backup_temporary_suffix, stale_when::always);
  // Spill files are also made by runs that only read the backup, without
  // this lock: only those no live run holds are stale.
  remove_stale_temporary_files(folder_of(backup_file_name), backup_temporary_prefix,
                               backup_spill_suffix, stale_when::unlocked);
  std::string reason;
  const backup_state loaded = backup_.open(&reason);
  if (loaded == backup_state::unreadable) {
    // Nothing is known of what it holds: neither written to nor restored from.
    report_unreadable_backup(reason, out_);
    return false;
  }
  damaged_ = loaded == backup_state::damaged;
  backup_existed_ = path_exists(backup_file_name);
  return true;
}

void patch_transaction::report_write(uint64_t offset, message_sink& out) const {
  const archive::part_piece where = arch_.locate(offset);
  out << report{report::kind::value_written, arch_.part_name(where.part), where.in_part};
}

bool patch_transaction::write_values(const patch_runs& runs, patch_reporter& reporter) {
  if (damaged_) {
    report_damaged_backup(out_);
    return false;
  }
  message_sink& out = out_;
  part_writer writer(arch_, out, &change_told_);
  // A part in the way stops the run before anything changes, the backup
  // included.
  if (!writer.open_all(parts_of(arch_, runs), true)) return false;
  run_spans spans;
  const bool by_span = spans.plan(arch_, runs);
  // The unpatched values reach the disk before the first byte changes, so a
  // run stopped at any moment can be undone by restore.
  if (!save_with_old_values(runs, by_span ? &spans : nullptr)) return false;
  const bool all_written = by_span ? write_spans(spans, runs, writer, reporter, out)
                                   : write_runs(runs, writer, reporter, out);
  if (writer.finish() && all_written) {
    done_writing();
    return true;
  }
  undo_run();
  return false;
}

bool patch_transaction::save_with_old_values(const patch_runs& runs, run_spans* spans) {
  if (!reload_backup()) return false;
  backup_.rewind();
  backup_writer output;
  journal_ = std::make_unique<undo_journal>();
  backup_merge merge(backup_, output, journal_.get());
  std::vector<unsigned char> bytes(batch_buffer_bytes);
  bool read_failed = false;
  std::vector<std::size_t> order;
  bool merged = true;
  if (spans != nullptr) {
    merged = merge_span_values(*spans, runs, merge, &read_failed);
  } else if (disjoint_order(runs, &order)) {
    for (std::size_t i = 0; merged && i < order.size(); ++i) {
      merged = read_windows(arch_, runs.at(order[i]), bytes, out_, &read_failed,
                            [&](uint64_t offset, uint32_t raw) { return merge.add(offset, raw); });
    }
  } else {
    // Runs that share bytes are gathered first, 16 bytes a window. Two
    // targets of one offset hold the same bytes before the run; which is
    // recorded is the rule's (patch/backup.h).
    std::vector<backup_record> added;
    uint32_t index = 0;
    for (std::size_t r = 0; merged && r < runs.size(); ++r) {
      merged = read_windows(arch_, runs.at(r), bytes, out_, &read_failed,
                            [&](uint64_t offset, uint32_t raw) {
                              added.push_back(backup_record{offset, raw, index++});
                              return true;
                            });
    }
    sort_and_deduplicate(added, duplicate_recorded);
    for (std::size_t i = 0; merged && i < added.size(); ++i) {
      merged = merge.add(added[i].offset, added[i].value);
    }
  }
  if (read_failed) return false;
  merged = merged && merge.finish();
  if (merge.saved_failed()) {
    report_unreadable_backup(backup_.failure_reason(), out_);
    return false;
  }
  backup_.close();
  backup_saved_ = true;
  return journal_kept() && output.commit(out_);
}

bool patch_transaction::write_runs(const patch_runs& runs, part_writer& writer,
                                   patch_reporter& reporter, message_sink& out) const {
  std::vector<unsigned char> fresh(batch_buffer_bytes);
  std::vector<unsigned char> old(fresh.size());
  bool all_written = true;
  count_progress_totals(runs);
  // A part changed during the run stops it: nothing more is written.
  for (std::size_t r = 0; r < runs.size() && !writer.stopped(); ++r) {
    const patch_run run = runs.at(r);
    const bool filled = for_each_batch(run, [&](uint64_t first, uint64_t begin, uint64_t end) {
      const auto length = static_cast<std::size_t>(end - begin);
      const std::span<unsigned char> bytes(fresh.data(), length);
      if (!run.source.fill(begin, bytes)) return false;
      const write_batch batch{run.offset + begin, bytes, std::span(old.data(), length)};
      const bool written = write_whole_or_by_window(
          writer, batch, [&](uint64_t k, uint64_t position, const unsigned char* before) {
            if (quiet_) return;
            report_write(batch.offset + position, out);
            reporter.value_written(r, first + k, decode_fixed32(before), out);
          });
      all_written = written && all_written;
      if (progress_ != nullptr) progress_->add(end - begin, window_count(end - begin));
      return !writer.stopped();
    });
    all_written = filled && all_written;
  }
  return all_written;
}

void patch_transaction::count_progress_totals(const patch_runs& runs) const {
  if (progress_ == nullptr) return;
  uint64_t bytes = 0;
  uint64_t windows = 0;
  for (std::size_t r = 0; r < runs.size(); ++r) {
    const uint64_t length = runs.at(r).length;
    bytes += length;
    windows += window_count(length);
  }
  progress_->set_totals(bytes, windows);
}

patch_transaction::record_fate patch_transaction::fate_of(const restore_pass& pass,
                                                          uint64_t offset) const {
  if (pass.picked != nullptr && !pass.picked->entries.contains(offset, patch_value_size) &&
      !pass.picked->records.overlaps(offset, patch_value_size)) {
    return record_fate::passed_over;
  }
  if (arch_.part_size() == 0) return record_fate::unpatchable;
  // Once the layout changed no table is needed: every record is the
  // table's edits' or inside an entry, and all of them go back.
  const bool inside = taken_for_table(arch_, offset, pass.layout_changed) ||
                      (!pass.layout_changed && pass.entries->contains(offset, patch_value_size));
  return inside ? record_fate::written_back : record_fate::outside;
}

part_writer::part_lengths patch_transaction::parts_to_restore(const restore_pass& pass,
                                                              uint64_t* records) {
  part_writer::part_lengths parts;
  *records = 0;
  backup_.rewind();
  uint64_t first = 0;
  uint64_t end = 0;  // the range of consecutive records gathered so far
  backup_record record;
  while (backup_.next(&record)) {
    ++*records;
    if (fate_of(pass, record.offset) != record_fate::written_back) continue;
    if (end <= first || record.offset > end) {
      if (end > first) add_part_lengths(arch_, first, end - first, parts);
      first = record.offset;
    }
    end = std::max(end, record.offset + patch_value_size);
  }
  if (end > first) add_part_lengths(arch_, first, end - first, parts);
  return parts;
}

bool patch_transaction::check_restore(const restore_pass& pass) const {
  if (backup_.failed()) {
    report_unreadable_backup(backup_.failure_reason(), out_);
    return false;
  }
  if (pass.layout_changed && pass.picked != nullptr) {
    out_ << report{report::kind::restore_of_changed_table};
    return false;
  }
  if (pass.layout_changed) return true;
  // The table read again is not the one checked when the archive opened,
  // or it was not checked at all.
  if (!arch_.table_checked() || !pass.entries->complete() ||
      (pass.picked != nullptr &&
       (!pass.picked->entries.complete() || !pass.picked->records.complete()))) {
    out_ << report{report::kind::archive_table_invalid};
    return false;
  }
  return true;
}

bool patch_transaction::table_layout_recorded() { return records_layout_change(backup_); }

bool patch_transaction::restore(const restore_choice* picked) {
  message_sink& out = out_;
  part_writer writer(arch_, out, &change_told_);
  // A whole restore after any edit of the table writes every record back
  // (patch/table_records.h); restore -i refuses only a changed layout.
  const bool layout_changed = picked != nullptr || !arch_.table_checked()
                                  ? records_layout_change(backup_)
                                  : records_table_change(backup_, arch_);
  // No table is walked when none is needed.
  const std::optional<entry_ranges> entries =
      layout_changed || !arch_.table_checked() ? std::nullopt
                                               : std::optional<entry_ranges>(std::in_place, arch_);
  restore_pass pass{entries ? &*entries : nullptr, picked, layout_changed, 0, false, {}, false};
  if (!check_restore(pass)) return false;
  uint64_t records = 0;
  // A part that cannot be opened is named once; its records are kept.
  const part_writer::part_lengths parts = parts_to_restore(pass, &records);
  if (!backup_.failed()) {
    writer.open_all(parts, false);
    write_back(pass, records, writer, out);
  }
  if (backup_.failed()) {
    // What was written back is still recorded: restore can run again.
    report_unreadable_backup(backup_.failure_reason(), out);
    writer.finish();
    return false;
  }
  // The values written back are counted, and forgotten, only once they are
  // on the disk.
  if (!writer.finish()) return false;
  out << report{.what = report::kind::values_restored,
                .count = static_cast<uint64_t>(pass.restored)};
  // A damaged backup stays exactly as it was: nothing in it is lost. What
  // is left to do with it is said, as the other commands say it.
  if (damaged_) {
    report_damaged_backup(out);
    return false;
  }
  // Only a backup that lost records is replaced: the others stay untouched.
  if (picked != nullptr && pass.restored == 0) return !pass.selected_left;
  uint64_t kept = 0;
  if (!save_kept(pass, &kept)) return false;
  return picked != nullptr ? !pass.selected_left : kept == 0;
}

bool patch_transaction::written_back(const restore_pass& pass, uint64_t offset) const {
  return fate_of(pass, offset) == record_fate::written_back && !in_ranges(pass.failed, offset);
}

bool patch_transaction::save_kept(const restore_pass& pass, uint64_t* kept) {
  backup_.rewind();
  backup_writer output;
  backup_record record;
  while (backup_.next(&record)) {
    if (!written_back(pass, record.offset) && !output.add(record)) break;
  }
  if (backup_.failed()) {
    report_unreadable_backup(backup_.failure_reason(), out_);
    return false;
  }
  *kept = output.count();
  backup_.close();
  return output.commit(out_);
}

void patch_transaction::write_back(restore_pass& pass, uint64_t records, part_writer& writer,
                                   message_sink& out) {
  if (progress_ != nullptr) progress_->set_totals(records * patch_value_size, records);
  std::vector<backup_record> group;
  group.reserve(static_cast<std::size_t>(values_per_batch));
  std::vector<unsigned char> bytes(largest_bridged_write);
  const auto flush = [&] {
    if (!group.empty() && !write_joined_group(pass, group, bytes, writer, out)) {
      // Each run of consecutive values on its own, each failure told.
      std::vector<backup_record> consecutive;
      for (const backup_record& record : group) {
        if (!consecutive.empty() && record.offset != consecutive.back().offset + patch_value_size) {
          write_group(pass, consecutive, bytes, writer, out);
          consecutive.clear();
        }
        consecutive.push_back(record);
      }
      write_group(pass, consecutive, bytes, writer, out);
    }
    group.clear();
  };
  // Records skipped count as done as well: the work left is what is shown.
  const auto skipped = [&] {
    if (progress_ != nullptr) progress_->add(patch_value_size, 1);
  };
  backup_.rewind();
  backup_record record;
  // A part changed during the run stops it: what is left stays recorded.
  while (!writer.stopped() && backup_.next(&record)) {
    if (!joins_group(group, record)) flush();
    const record_fate fate = fate_of(pass, record.offset);
    if (fate == record_fate::written_back) {
      group.push_back(record);
      continue;
    }
    // What was gathered goes first, so that the lines come in ascending order.
    flush();
    skipped();
    if (fate == record_fate::passed_over) continue;
    pass.selected_left = true;
    if (fate == record_fate::unpatchable) {
      out << report{report::kind::layout_unpatchable};
    } else {
      out << report{.what = report::kind::backup_record_outside_entries,
                    .offset = record.offset};
    }
  }
  flush();
}

bool patch_transaction::joins_group(const std::vector<backup_record>& group,
                                    const backup_record& record) const {
  if (group.empty() || group.size() >= values_per_batch) return false;
  const uint64_t group_end = group.back().offset + patch_value_size;
  // Records are in ascending order and inside the parts: none wraps around.
  if (record.offset < group_end) return record.offset + patch_value_size - group.front().offset <=
                                        largest_bridged_write;
  return bridges_gap(arch_, group.front().offset, group_end, record.offset,
                     record.offset + patch_value_size);
}

bool patch_transaction::write_joined_group(restore_pass& pass,
                                           const std::vector<backup_record>& group,
                                           std::vector<unsigned char>& bytes, part_writer& writer,
                                           message_sink& out) {
  const uint64_t first_offset = group.front().offset;
  const auto length =
      static_cast<std::size_t>(group.back().offset + patch_value_size - first_offset);
  if (!writer.check(first_offset, length, false) ||
      !writer.read(first_offset, bytes.data(), length)) {
    return false;
  }
  // In ascending order, as restore writes them one by one: of two records
  // that overlap, the later's bytes stand.
  for (const backup_record& record : group) {
    encode_fixed32(bytes.data() + (record.offset - first_offset), record.value);
  }
  if (!writer.write(first_offset, bytes.data(), length, false)) return false;
  for (const backup_record& record : group) {
    if (!quiet_) report_write(record.offset, out);
    pass.note_written();
    ++pass.restored;
  }
  if (progress_ != nullptr) progress_->add(group.size() * patch_value_size, group.size());
  return true;
}

void patch_transaction::write_group(restore_pass& pass, const std::vector<backup_record>& group,
                                    std::vector<unsigned char>& bytes, part_writer& writer,
                                    message_sink& out) {
  for (std::size_t i = 0; i < group.size(); ++i) {
    encode_fixed32(bytes.data() + i * patch_value_size, group[i].value);
  }
  const write_batch batch{group.front().offset,
                          std::span(bytes.data(), group.size() * patch_value_size), {}};
  std::size_t next = 0;  // the first window not yet told of
  write_whole_or_by_window(writer, batch, [&](uint64_t k, uint64_t, const unsigned char*) {
    for (; next < k; ++next) pass.note_failed(group[next].offset);
    if (!quiet_) report_write(group[k].offset, out);
    pass.note_written();
    ++pass.restored;
    next = static_cast<std::size_t>(k) + 1;
  });
  for (; next < group.size(); ++next) pass.note_failed(group[next].offset);
  if (progress_ != nullptr) progress_->add(group.size() * patch_value_size, group.size());
}

}  // namespace vkz
