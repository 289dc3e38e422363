// changes: what restore would write back, value by value.
#include <cstdint>
#include <string>

#include "archive/entry_ranges.h"
#include "base/coding.h"
#include "base/report.h"
#include "patch/backup.h"
#include "patch/backup_stream.h"
#include "patch/patch_run.h"
#include "tool/inspect/inspect_commands.h"
#include "tool/run/float_text.h"
#include "tool/run/message_texts.h"
#include "tool/run/name_display.h"
#include "tool/select/entry_selection.h"

namespace vkz {
namespace {

// Unsigned decimal, or the shortest text that reads back as the same float.
message_sink& print_value(uint32_t value, bool as_float, message_sink& out) {
  if (as_float) return out << float_text(value);
  return out.decimal(value);
}

// "%s %llu %s %s\n": the entry, the offset inside it, the recorded value
// and the value there now. False if the value now cannot be read.
bool print_change(const tool_state& state, int32_t index, const backup_record& record,
                  std::string& shown) {
  const archive& arch = state.arch;
  shown.clear();
  append_displayed_name(shown, arch.entry_name(index), state.escape_names);
  unsigned char now[patch_value_size];
  if (!arch.read_absolute(record.offset, std::span(now, patch_value_size))) {
    report_unreadable_entry(shown, state.out);
    return false;
  }
  message_sink& out = state.out;
  out << shown << ' ';
  out.decimal(record.offset - arch.entry_offset(index)) << ' ';
  print_value(record.value, state.settings.float_values, out) << ' ';
  print_value(decode_fixed32(now), state.settings.float_values, out) << '\n';
  return true;
}

}  // namespace

// The command table gives every command the run's state to change; this one
// only reads it.
// cppcheck-suppress constParameter
int changes(tool_state& state, int /*argc*/, const char* const* /*argv*/) {
  message_sink& out = state.out;
  backup_reader records;
  std::string reason;
  const backup_state loaded = records.open(&reason);
  if (loaded == backup_state::unreadable) {
    report_unreadable_backup(reason, out);
    return -1;
  }
  if (loaded == backup_state::damaged) {
    report_damaged_backup(out);
    return -1;
  }
  const bool every_record = !picks_entries(state.settings);
  name_selection selection = selection_of(state.settings);
  // The entry a recorded value lies in, among the selected ones.
  const entry_ranges entries(
      state.arch, [&](const archive::entry_view& entry) { return selection.selects(entry.name); },
      entry_ranges::kept::entries);
  std::string shown;
  uint64_t listed = 0;
  bool all_read = true;
  backup_record record;
  while (records.next(&record)) {
    const int32_t index = entries.holder(record.offset, patch_value_size);
    if (index == -1) {
      if (!every_record) continue;
      out << report{.what = report::kind::backup_record_outside_entries,
                    .offset = record.offset};
    } else if (!print_change(state, index, record, shown)) {
      all_read = false;
    }
    ++listed;
  }
  if (records.failed()) {
    report_unreadable_backup(records.failure_reason(), out);
    return -1;
  }
  out.decimal(listed) << " recorded values\n";
  const bool all_matched = report_unmatched_includes(selection, out);
  return all_read && all_matched ? 0 : -1;
}

}  // namespace vkz
