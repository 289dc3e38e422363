// What the lower layers have to say, as facts rather than words: a failure
// (which one, the file it concerns, the offset in it, the system's reason)
// or an event of a run (a value written, values restored). archive/ and
// patch/ hand each to the message_sink they were given, at the moment it
// happens, so that the run's lines keep their order; the words for them are
// the tool's message catalogue's.
#ifndef VKZ_BASE_REPORT_H_
#define VKZ_BASE_REPORT_H_

#include <cstdint>
#include <string_view>

#include "base/messages.h"

namespace vkz {

struct report {
  enum class kind {
    archive_unopenable,       // path: the main file or a part
    archive_signature_invalid,
    archive_table_invalid,
    archive_unlockable,       // path: the main file
    waiting_for_lock,         // said on standard error
    layout_unpatchable,
    part_unreadable,          // path: the part; offset: in the part
    part_changed,             // path: the part
    part_unwritable,          // path, offset in the part
    part_unopenable_for_writing,  // path, reason
    part_unsynced,            // path
    backup_damaged,           // path: the backup
    backup_unreadable,        // path, reason
    backup_unsaved,           // path, reason (may be empty)
    backup_folder_unsynced,   // path: the backup
    backup_record_outside_entries,  // offset: the record's
    run_partly_in_archive,
    value_written,            // path: the part; offset: in the part
    values_restored,          // count
    restore_of_changed_table,  // restore -i/-x when the table's layout is recorded
  };

  kind what;
  std::string_view path = {};
  uint64_t offset = 0;
  uint64_t count = 0;
  std::string_view reason = {};
};

// Adds the words for `said` to `out`. Supplied at link time by the tool's
// message catalogue (tool/run/message_texts.cc), the one place the texts
// are written, as the failure seam is supplied by the program that links it.
void word_report(const report& said, message_sink& out);

inline message_sink& operator<<(message_sink& out, const report& said) {
  word_report(said, out);
  return out;
}

}  // namespace vkz

#endif  // VKZ_BASE_REPORT_H_
