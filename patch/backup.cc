/*
 * Holds the saved original values in memory as one sorted array and moves them to and from the
 * backup file. Loading drains a backup_reader into the array, and saving feeds the array in order
 * to a backup_writer, whose commit ends the save. Lookups are binary searches, so they depend on
 * every change to the array keeping offsets ascending and unique. The remaining functions
 * recognise the backup's own file names and word its error messages.
 */
#include "patch/backup.h"

#include <algorithm>
#include <string>

#include "base/coding.h"
#include "base/platform.h"
#include "base/replacement_file.h"
#include "patch/backup_stream.h"

namespace vkz {
namespace {

// The number of bytes one record covers; it must match the width of backup_record::value, which
// byte_from_records measures with sizeof.
constexpr std::size_t value_size = 4;

bool offset_before(const backup_record& record, uint64_t offset) {
  return record.offset < offset;
}

}  // namespace

// The pointer goes into the array, so a later merge or set may invalidate it.
const backup_record* backup_values::find(uint64_t offset) const {
  const auto it = std::lower_bound(records_.begin(), records_.end(), offset, offset_before);
  return it != records_.end() && it->offset == offset ? &*it : nullptr;
}

bool backup_values::covered_byte(uint64_t offset, unsigned char* byte) const {
  // The lowest offset at which a record can still reach this byte: for byte 10 that is 7, whose
  // record covers 7 to 10. Near zero it is held at 0, since the unsigned subtraction would wrap.
  const uint64_t lowest = offset >= value_size - 1 ? offset - (value_size - 1) : 0;
  const auto first = std::lower_bound(records_.begin(), records_.end(), lowest, offset_before);
  return byte_from_records(first, records_.end(), offset, byte);
}

void backup_values::sort_and_deduplicate(std::vector<backup_record>& records, keep rule) {
  std::sort(records.begin(), records.end(), [](const backup_record& a, const backup_record& b) {
    return a.offset != b.offset ? a.offset < b.offset : a.load_order < b.load_order;
  });
  // Compacts in place: the first `kept` records are final, and `kept` never passes `i`, so no
  // unread record is overwritten. Equal offsets are neighbours in load order, so offsets 8, 4, 8
  // loaded in that order give 4 and, under keep::last, the third record.
  std::size_t kept = 0;
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (kept > 0 && records[kept - 1].offset == records[i].offset) {
      if (rule == keep::last) records[kept - 1] = records[i];
    } else {
      records[kept++] = records[i];
    }
  }
  records.resize(kept);
}

void backup_values::merge(std::vector<backup_record>&& added) {
  // Without this return, records_[middle] below would be read past the end.
  if (added.empty()) return;
  if (records_.empty()) {
    records_ = std::move(added);
    return;
  }
  const std::size_t middle = records_.size();
  records_.insert(records_.end(), added.begin(), added.end());
  // Frees the added records before the merge, which may allocate a buffer of its own.
  added.clear();
  added.shrink_to_fit();
  // When all new offsets lie above the old ones, the array is already in order. Otherwise the two
  // sorted runs are merged; a repeated offset would stay twice.
  if (records_[middle - 1].offset > records_[middle].offset) {
    std::inplace_merge(records_.begin(), records_.begin() + static_cast<std::ptrdiff_t>(middle),
                       records_.end(), [](const backup_record& a, const backup_record& b) {
                         return a.offset < b.offset;
                       });
  }
}

backup_state load_backup(backup_values& values, std::string* unreadable_reason) {
  values.set({});
  backup_reader reader;
  const backup_state state = reader.open(unreadable_reason);
  if (state == backup_state::unreadable) return state;
  std::vector<backup_record> records;
  backup_record record;
  while (reader.next(&record)) records.push_back(record);
  // next returns false both at the end and on a read error; only this check tells them apart. The
  // records read so far are then dropped, leaving `values` empty.
  if (reader.failed()) {
    if (unreadable_reason != nullptr) *unreadable_reason = reader.failure_reason();
    return backup_state::unreadable;
  }
  // Nothing is sorted here: the array takes the order in which the reader hands out the records.
  values.set(std::move(records));
  return state;
}

bool save_backup(const backup_values& values, message_sink& out) {
  backup_writer output;
  // A failed add is reported by commit.
  const bool added = std::all_of(values.records().begin(), values.records().end(),
                                 [&](const backup_record& record) { return output.add(record); });
  // commit stands first so that it runs, and reports, even after a failed add.
  return output.commit(out) && added;
}

namespace {

// The backup's file name, and the start and the two endings of its
// temporary files' names, folded as is_backup_file_name compares them.
struct backup_name_forms {
  std::string name, prefix, suffix, spill_suffix;
};

const backup_name_forms& backup_names(bool ignore_case) {
  static const backup_name_forms exact{std::string(backup_file_name),
                                       std::string(backup_temporary_prefix),
                                       std::string(backup_temporary_suffix),
                                       std::string(backup_spill_suffix)};
  static const backup_name_forms folded{
      case_folded_name(backup_file_name), case_folded_name(backup_temporary_prefix),
      case_folded_name(backup_temporary_suffix), case_folded_name(backup_spill_suffix)};
  return ignore_case ? folded : exact;
}

}  // namespace

bool is_backup_file_name(std::string_view name, bool ignore_case) {
  // Folded whole, as the system folds names: a letter's folded form may be
  // longer or shorter than the letter.
  const std::string folded = ignore_case ? case_folded_name(name) : std::string(name);
  const backup_name_forms& forms = backup_names(ignore_case);
  if (folded == forms.name) return true;
  const auto temporary = [&](const std::string& ending) {
    // The strict comparison demands at least one character between prefix and ending. It also
    // rejects "backup.tmp.new", where the two would share a dot: 14 characters against 11 + 4.
    return folded.size() > forms.prefix.size() + ending.size() &&
           folded.starts_with(forms.prefix) && folded.ends_with(ending);
  };
  return temporary(forms.suffix) || temporary(forms.spill_suffix);
}

void report_damaged_backup(message_sink& out) {
  out << "damaged backup " << backup_file_name << ": run restore, then remove it\n";
}

void report_unreadable_backup(const std::string& reason, message_sink& out) {
  out << "unable to read backup " << backup_file_name << ": " << reason << '\n';
}

}  // namespace vkz
