// The backup of unpatched values: for every absolute offset the tool has
// patched, the four bytes it held before the first patch. Kept in
// "backup.tmp" in the current directory as a 4-byte record count followed by
// 12-byte records (8-byte offset, 4-byte value), little-endian, in ascending
// offset order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/messages.h"

namespace vkz {

inline constexpr const char* backup_file_name = "backup.tmp";
inline constexpr std::size_t backup_count_size = 4;
inline constexpr std::size_t backup_record_size = 12;

// What a new backup is written to before it replaces the old one: a name of
// its own per run, "backup.tmp.<unique>.new".
inline constexpr std::string_view backup_temporary_prefix = "backup.tmp.";
inline constexpr std::string_view backup_temporary_suffix = ".new";
// Spill files: where a backup out of order is sorted when it does not fit in
// memory, and where a piped input is kept to be read again:
// "backup.tmp.<unique>.spill".
inline constexpr std::string_view backup_spill_suffix = ".spill";

struct backup_record {
  uint64_t offset = 0;
  uint32_t value = 0;  // the four bytes as they stood, as a little-endian number
  // Where the record stood in the file it was loaded from; fills what would
  // be padding, so that a record takes 16 bytes.
  uint32_t load_order = 0;
};

// Which of several records for one offset stays: the one that came first
// (the lowest load_order) or the one that came last (the highest).
enum class duplicate_kept { first, last };

// The rules for several records of one offset, said here alone; the backup's
// reader, its sort, the transaction and the merge all follow them.
// Of the records a backup file holds for one offset, the later in the file
// is the one read.
inline constexpr duplicate_kept duplicate_in_file = duplicate_kept::last;
// When windows are recorded, the first record of an offset holds its bytes
// from before the first patch: a record saved by an earlier run stays, and of
// a run's own windows for one offset the first is recorded.
inline constexpr duplicate_kept duplicate_recorded = duplicate_kept::first;

// Whether, under `rule`, a record replaces the one kept so far for its offset,
// `later` telling whether it came after it.
constexpr bool replaces_kept(duplicate_kept rule, bool later) {
  return later == (rule == duplicate_kept::last);
}

// Puts `records` in ascending offset order, one per offset, chosen by `rule`
// among those of one offset.
void sort_and_deduplicate(std::vector<backup_record>& records, duplicate_kept rule);

// Sets `byte` to the byte at absolute `offset` as the records from `first`
// to `last` (ascending, one per offset) hold it, from the one that restore
// writes last over that byte; false if none covers it.
template <typename record_iterator>
bool byte_from_records(record_iterator first, record_iterator last, uint64_t offset,
                       unsigned char* byte) {
  bool covered = false;
  for (; first != last && first->offset <= offset; ++first) {
    // Restore writes in ascending order, so the highest covering record
    // decides what the byte becomes.
    if (offset - first->offset >= sizeof first->value) continue;
    *byte = static_cast<unsigned char>(first->value >> (8 * (offset - first->offset)));
    covered = true;
  }
  return covered;
}

enum class backup_state {
  loaded,      // read whole, or missing: an empty backup
  damaged,     // read whole, but its size disagrees with its count
  unreadable,  // exists but could not be opened or read: nothing is known of it
};

// Reports the backup damaged (report::kind::backup_damaged).
void report_damaged_backup(message_sink& out);

// Reports the backup unreadable, for the reason the backup's reader gave
// (patch/backup_stream.h).
void report_unreadable_backup(const std::string& reason, message_sink& out);

// Reports that the backup could not be saved, for `reason` (none when it is
// empty).
void report_unsaved_backup(std::string_view reason, message_sink& out);

// Whether `name` (a base name) is one that the backup's writer writes or
// may leave behind after a crash: "backup.tmp", one of its temporary files or one of
// its spill files.
bool is_backup_file_name(std::string_view name, bool ignore_case);

}  // namespace vkz

