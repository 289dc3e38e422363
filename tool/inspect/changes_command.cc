// changes: what restore would write back, value by value.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "archive/entry_ranges.h"
#include "archive/record_ranges.h"
#include "base/coding.h"
#include "base/report.h"
#include "patch/backup.h"
#include "patch/backup_stream.h"
#include "patch/patch_run.h"
#include "patch/table_records.h"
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

// The name under which records of the header and the table are shown.
constexpr std::string_view table_name = "(table)";

// "%s %llu %s %s\n": `shown`, the offset inside what it names, the recorded
// value and the value there now. False if the value now cannot be read.
bool print_change(const tool_state& state, const std::string& shown, uint64_t relative,
                  const backup_record& record) {
  const archive& arch = state.arch;
  unsigned char now[patch_value_size];
  if (!arch.read_absolute(record.offset, std::span(now, patch_value_size))) {
    report_unreadable_entry(shown, state.out);
    return false;
  }
  message_sink& out = state.out;
  out << shown << ' ';
  out.decimal(relative) << ' ';
  print_value(record.value, state.settings.float_values, out) << ' ';
  print_value(decode_fixed32(now), state.settings.float_values, out) << '\n';
  return true;
}

// Where a record is shown: under the entry that holds it, under
// table_name, or nowhere (passed over, or outside every entry).
struct record_place {
  enum class kind { entry, table, passed_over, outside } what;
  int32_t index = -1;
};

// As restore treats the record: with patterns, the picked entries and their
// own table records; without, the header and the table first, then the
// entries, and, once the table's layout changed, every other record as the
// table's too.
record_place place_of(const archive& arch, const entry_ranges& entries,
                      const record_ranges* picked_records, bool layout_changed,
                      uint64_t offset) {
  using kind = record_place::kind;
  if (picked_records == nullptr && in_header_or_table(arch, offset)) return {kind::table};
  const int32_t index = entries.holder(offset, patch_value_size);
  if (index != -1) return {kind::entry, index};
  if (picked_records != nullptr) {
    return {picked_records->overlaps(offset, patch_value_size) ? kind::table : kind::passed_over};
  }
  return {layout_changed ? kind::table : kind::outside};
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
  const bool layout_changed = records_layout_change(records);
  records.rewind();
  const bool every_record = !picks_entries(state.settings);
  name_selection selection = selection_of(state.settings);
  const auto picked = [&](const archive::entry_view& entry) {
    return selection.selects(entry.name);
  };
  // The entry a recorded value lies in, among the selected ones.
  const entry_ranges entries(state.arch, picked, entry_ranges::kept::entries);
  std::optional<record_ranges> picked_records;
  if (!every_record) picked_records.emplace(state.arch, picked);
  std::string shown;
  uint64_t listed = 0;
  bool all_read = true;
  backup_record record;
  while (records.next(&record)) {
    const record_place place =
        place_of(state.arch, entries, picked_records ? &*picked_records : nullptr,
                 layout_changed, record.offset);
    if (place.what == record_place::kind::passed_over) continue;
    ++listed;
    if (place.what == record_place::kind::outside) {
      out << report{.what = report::kind::backup_record_outside_entries,
                    .offset = record.offset};
      continue;
    }
    shown.clear();
    uint64_t relative = record.offset;
    if (place.what == record_place::kind::table) {
      shown = table_name;
    } else {
      append_displayed_name(shown, state.arch.entry_name(place.index), state.escape_names);
      relative -= state.arch.entry_offset(place.index);
    }
    all_read = print_change(state, shown, relative, record) && all_read;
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
