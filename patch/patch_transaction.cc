#include "patch/patch_transaction.h"

#include <algorithm>
#include <numeric>
#include <string>
#include <vector>

#include "archive/archive_lock.h"
#include "base/coding.h"
#include "base/replacement_file.h"
#include "base/stale_files.h"
#include "patch/batch_writer.h"

namespace vkz {
namespace {

// Windows are read and written in batches of this many.
constexpr uint64_t values_per_batch = 4096;

// The most bytes one batch takes.
constexpr std::size_t batch_bytes = (values_per_batch + 1) * patch_value_size;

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

void add_part_lengths(const archive& arch, uint64_t offset, uint64_t length,
                      part_writer::part_lengths& parts) {
  arch.for_each_piece(offset, length, [&](const archive::part_piece& piece) {
    uint64_t& needed = parts[piece.part];
    needed = std::max(needed, piece.in_part + piece.size);
    return true;
  });
}

part_writer::part_lengths parts_of(const archive& arch, std::span<const patch_run> runs) {
  part_writer::part_lengths parts;
  for (const patch_run& run : runs) {
    if (run.length > 0) add_part_lengths(arch, run.offset, run.length, parts);
  }
  return parts;
}

// The parts that restore writes: those of the records inside entries.
part_writer::part_lengths parts_of(const archive& arch, const std::vector<backup_record>& records,
                                   const entry_ranges& entries) {
  part_writer::part_lengths parts;
  if (arch.part_size() == 0) return parts;
  uint64_t begin = 0;
  uint64_t end = 0;  // the range of consecutive records gathered so far
  for (const backup_record& record : records) {
    if (!entries.contains(record.offset, patch_value_size)) continue;
    if (end <= begin || record.offset > end) {
      if (end > begin) add_part_lengths(arch, begin, end - begin, parts);
      begin = record.offset;
    }
    end = std::max(end, record.offset + patch_value_size);
  }
  if (end > begin) add_part_lengths(arch, begin, end - begin, parts);
  return parts;
}

}  // namespace

bool patch_transaction::begin() {
  // A patch needs the lock: a main file gone since the archive opened is a
  // failure, not a run without it.
  if (!lock_.acquire(arch_.part_name(0), archive_lock::kind::exclusive, out_)) return false;
  if (!lock_.held()) {
    out_ << "unable to lock archive " << arch_.part_name(0) << '\n';
    return false;
  }
  // Only a patch run writes the backup's temporary files, and always under
  // this lock: any there now was left by a run that was killed.
  remove_stale_temporary_files(folder_of(backup_file_name), backup_temporary_prefix,
                               backup_temporary_suffix, stale_when::always);
  std::string reason;
  const backup_state loaded = load_backup(backup_, &reason);
  if (loaded == backup_state::unreadable) {
    // Nothing is known of what it holds: neither written to nor restored from.
    report_unreadable_backup(reason, out_);
    return false;
  }
  damaged_ = loaded == backup_state::damaged;
  return true;
}

void patch_transaction::report_write(uint64_t offset, message_sink& out) const {
  const archive::part_piece where = arch_.locate(offset);
  out << "wrote to arch " << arch_.part_name(where.part) << " at offset ";
  out.decimal(static_cast<long long>(where.in_part)) << '\n';
}

bool patch_transaction::write_values(std::span<const patch_run> runs, patch_reporter& reporter) {
  if (damaged_) {
    report_damaged_backup(out_);
    return false;
  }
  message_sink& out = out_;
  part_writer writer(arch_, out);
  // A part in the way stops the run before anything changes, the backup
  // included.
  if (!writer.open_all(parts_of(arch_, runs), true)) return false;
  if (!record_old_values(runs)) return false;
  // The unpatched values reach the disk before the first byte changes, so a
  // run stopped at any moment can be undone by restore.
  if (!save_backup(backup_, out)) return false;
  const bool all_written = write_runs(runs, writer, reporter, out);
  return writer.finish() && all_written;
}

bool patch_transaction::record_old_values(std::span<const patch_run> runs) {
  // Bytes that an existing record covers are taken from it, not from the
  // archive, so that every record holds the bytes from before the first
  // patch and restore, in ascending order, brings every byte back.
  std::vector<backup_record> added;
  added.reserve(static_cast<std::size_t>(std::accumulate(
      runs.begin(), runs.end(), uint64_t{0},
      [](uint64_t sum, const patch_run& run) { return sum + window_count(run.length); })));
  std::vector<unsigned char> bytes(batch_bytes);
  uint32_t order = 0;
  for (const patch_run& run : runs) {
    const bool read = for_each_batch(run, [&](uint64_t, uint64_t begin, uint64_t end) {
      const uint64_t batch_offset = run.offset + begin;
      const uint64_t length = end - begin;
      if (!arch_.read_absolute(batch_offset, std::span(bytes.data(), length))) {
        const archive::part_piece where = arch_.locate(batch_offset);
        report_unreadable_part(arch_.part_name(where.part), where.in_part, out_);
        return false;
      }
      for (uint64_t k = 0; k < window_count(length); ++k) {
        const uint64_t position = window_position(length, k);
        const uint64_t offset = batch_offset + position;
        if (backup_.find(offset) != nullptr) continue;
        unsigned char* value = bytes.data() + position;
        for (std::size_t b = 0; !backup_.empty() && b < patch_value_size; ++b) {
          backup_.covered_byte(offset + b, value + b);
        }
        added.push_back(backup_record{offset, decode_fixed32(value), order++});
      }
      return true;
    });
    if (!read) return false;
  }
  // Two targets of one offset hold the same bytes before the run: the first
  // is kept.
  const bool ascending =
      std::adjacent_find(added.begin(), added.end(), [](const backup_record& a,
                                                        const backup_record& b) {
        return a.offset >= b.offset;
      }) == added.end();
  if (!ascending) backup_values::sort_and_deduplicate(added, backup_values::keep::first);
  backup_.merge(std::move(added));
  return true;
}

bool patch_transaction::write_runs(std::span<const patch_run> runs, part_writer& writer,
                                   patch_reporter& reporter, message_sink& out) const {
  std::vector<unsigned char> fresh(batch_bytes);
  std::vector<unsigned char> old(fresh.size());
  bool all_written = true;
  if (progress_ != nullptr) {
    uint64_t bytes = 0;
    uint64_t windows = 0;
    for (const patch_run& run : runs) {
      bytes += run.length;
      windows += window_count(run.length);
    }
    progress_->set_totals(bytes, windows);
  }
  for (std::size_t r = 0; r < runs.size(); ++r) {
    const patch_run& run = runs[r];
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
      return true;
    });
    all_written = filled && all_written;
  }
  return all_written;
}

bool patch_transaction::restore(const entry_ranges* selected) {
  message_sink& out = out_;
  part_writer writer(arch_, out);
  const entry_ranges entries(arch_);
  std::vector<bool> keep(backup_.size(), true);
  // A part that cannot be opened is named once; its records are kept.
  writer.open_all(parts_of(arch_, backup_.records(), selected != nullptr ? *selected : entries),
                  false);
  const int restored = write_back(entries, selected, writer, keep, out);
  // The values written back are counted, and forgotten, only once they are
  // on the disk.
  if (!writer.finish()) return false;
  out << "restored ";
  out.decimal(restored) << " values\n";
  // A damaged backup stays exactly as it was: nothing in it is lost.
  if (damaged_) return false;
  if (selected == nullptr) {
    backup_.keep_only(keep);
    return save_backup(backup_, out) && backup_.empty();
  }
  // Only a backup that lost records is replaced: the others stay untouched.
  if (restored > 0) {
    backup_.keep_only(keep);
    if (!save_backup(backup_, out)) return false;
  }
  return std::none_of(backup_.records().begin(), backup_.records().end(),
                      [&](const backup_record& record) {
                        return selected->contains(record.offset, patch_value_size);
                      });
}

int patch_transaction::write_back(const entry_ranges& entries, const entry_ranges* selected,
                                  part_writer& writer, std::vector<bool>& keep,
                                  message_sink& out) const {
  const std::vector<backup_record>& records = backup_.records();
  std::vector<unsigned char> bytes(values_per_batch * patch_value_size);
  int restored = 0;
  if (progress_ != nullptr) {
    progress_->set_totals(records.size() * patch_value_size, records.size());
  }
  std::size_t first = 0;
  // Records skipped count as done as well: the work left is what is shown.
  const auto advance = [&](std::size_t to) {
    if (progress_ != nullptr) progress_->add((to - first) * patch_value_size, to - first);
    first = to;
  };
  while (first < records.size()) {
    if (selected != nullptr && !selected->contains(records[first].offset, patch_value_size)) {
      advance(first + 1);
      continue;
    }
    if (arch_.part_size() == 0) {
      out << "archive layout not supported for patching\n";
      advance(first + 1);
      continue;
    }
    if (!entries.contains(records[first].offset, patch_value_size)) {
      out << "backup record at offset ";
      out.decimal(records[first].offset) << " is outside every entry\n";
      advance(first + 1);
      continue;
    }
    const std::size_t end = group_end(entries, selected, first);
    for (std::size_t i = first; i < end; ++i) {
      encode_fixed32(bytes.data() + (i - first) * patch_value_size, records[i].value);
    }
    const write_batch batch{records[first].offset,
                            std::span(bytes.data(), (end - first) * patch_value_size), {}};
    write_whole_or_by_window(writer, batch, [&](uint64_t k, uint64_t, const unsigned char*) {
      if (!quiet_) report_write(records[first + k].offset, out);
      keep[first + k] = false;
      ++restored;
    });
    advance(end);
  }
  return restored;
}

std::size_t patch_transaction::group_end(const entry_ranges& entries, const entry_ranges* selected,
                                         std::size_t first) const {
  const std::vector<backup_record>& records = backup_.records();
  std::size_t end = first + 1;
  while (end < records.size() && end - first < values_per_batch &&
         records[end - 1].offset <= UINT64_MAX - patch_value_size &&
         records[end].offset == records[end - 1].offset + patch_value_size &&
         entries.contains(records[end].offset, patch_value_size) &&
         (selected == nullptr || selected->contains(records[end].offset, patch_value_size))) {
    ++end;
  }
  return end;
}

}  // namespace vkz
