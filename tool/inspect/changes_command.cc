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
#include "tool/run/json_text.h"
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
  if (picked_records == nullptr && !layout_changed && in_header_or_table(arch, offset)) {
    return {kind::table};
  }
  const int32_t index = entries.holder(offset, patch_value_size);
  if (index != -1) return {kind::entry, index};
  if (picked_records != nullptr) {
    return {picked_records->overlaps(offset, patch_value_size) ? kind::table : kind::passed_over};
  }
  return {taken_for_table(arch, offset, layout_changed) ? kind::table : kind::outside};
}

// One recorded value: where it lies, the value recorded and the value there
// now.
struct change {
  record_place place;
  uint64_t offset = 0;    // in the archive's byte space
  uint64_t relative = 0;  // inside the entry; for the table's, as `offset`
  uint32_t recorded = 0;
  bool now_read = false;  // whether the value now could be read
  uint32_t now = 0;
};

// The lines "%s %llu %s %s\n": the entry (or table_name), the offset inside
// it, the recorded value and the value there now; then "%llu recorded
// values\n".
class text_changes {
 public:
  explicit text_changes(const tool_state& state) : state_(state) {}

  void print(const change& value) {
    if (value.place.what == record_place::kind::outside) {
      state_.messages << report{.what = report::kind::backup_record_outside_entries,
                                .offset = value.offset};
      return;
    }
    const std::string_view name = value.place.what == record_place::kind::table
                                      ? table_name
                                      : state_.arch.entry_name(value.place.index);
    if (!value.now_read) {
      report_unreadable_entry(name, state_.messages);
      return;
    }
    const bool as_float = state_.settings.float_values;
    message_sink& out = state_.out;
    out << displayed(name) << ' ';
    out.decimal(value.relative) << ' ';
    print_value(value.recorded, as_float, out) << ' ';
    print_value(value.now, as_float, out) << '\n';
  }
  void finish(uint64_t listed) { state_.out.decimal(listed) << " recorded values\n"; }
  void abandon() {}

 private:
  const tool_state& state_;
};

// {"changes":[...],"recorded_values":N}, an object a line for each value;
// the messages a value gives in text go to the run's messages.
class json_changes {
 public:
  explicit json_changes(const tool_state& state) : state_(state) {
    state.out << "{\"changes\":[";
  }

  void print(const change& value) {
    const archive& arch = state_.arch;
    const record_place::kind what = value.place.what;
    line_ = listed_ == 0 ? "\n{" : ",\n{";
    ++listed_;
    if (what == record_place::kind::entry) {
      append_json_name(line_, arch.entry_name(value.place.index));
      line_ += ',';
    } else if (what == record_place::kind::table) {
      line_ += "\"table\":true,";
    } else {
      state_.messages << report{.what = report::kind::backup_record_outside_entries,
                                .offset = value.offset};
    }
    if (what != record_place::kind::outside) {
      line_ += "\"offset\":";
      append_json_number(line_, value.relative);
      line_ += ',';
    }
    line_ += "\"archive_offset\":";
    append_json_number(line_, value.offset);
    line_ += ",\"recorded\":";
    append_value(value.recorded);
    if (what == record_place::kind::outside) {
      line_ += ",\"outside\":true";
    } else if (value.now_read) {
      line_ += ",\"now\":";
      append_value(value.now);
    } else {
      report_unreadable_entry(what == record_place::kind::table
                                  ? std::string_view(table_name)
                                  : arch.entry_name(value.place.index),
                              state_.messages);
      line_ += ",\"now\":null";
    }
    line_ += '}';
    state_.out << line_;
  }
  void finish(uint64_t listed) {
    line_ = "\n],\"recorded_values\":";
    append_json_number(line_, listed);
    line_ += "}\n";
    state_.out << line_;
  }
  // Closes the document of a walk that could not read every record: it
  // parses, without the count.
  void abandon() { state_.out << "\n]}\n"; }

 private:
  void append_value(uint32_t value) {
    if (state_.settings.float_values) {
      append_json_float(line_, value);
    } else {
      append_json_number(line_, value);
    }
  }

  const tool_state& state_;
  std::string line_;
  uint64_t listed_ = 0;
};

// Walks the records in ascending offset and hands each that the run shows
// to `printer`. False, after the message, when the backup cannot be read;
// `*all_read` false when a value now could not be.
template <typename printer_type>
bool walk_changes(tool_state& state, backup_reader& records, name_selection& selection,
                  printer_type& printer, bool* all_read) {
  // As restore takes the records (patch/table_records.h).
  const bool layout_changed = picks_entries(state.settings) || !state.arch.table_checked()
                                  ? records_layout_change(records)
                                  : records_table_change(records, state.arch);
  records.rewind();
  const auto picked = [&](const archive::entry_view& entry) {
    return selection.selects(entry.name);
  };
  // The entry a recorded value lies in, among the selected ones.
  const entry_ranges entries(state.arch, picked, entry_ranges::kept::entries);
  std::optional<record_ranges> picked_records;
  if (picks_entries(state.settings)) picked_records.emplace(state.arch, picked);
  uint64_t listed = 0;
  backup_record record;
  while (records.next(&record)) {
    change value{place_of(state.arch, entries, picked_records ? &*picked_records : nullptr,
                          layout_changed, record.offset),
                 record.offset, record.offset, record.value};
    if (value.place.what == record_place::kind::passed_over) continue;
    if (value.place.what == record_place::kind::entry) {
      value.relative -= state.arch.entry_offset(value.place.index);
    }
    if (value.place.what != record_place::kind::outside) {
      unsigned char now[patch_value_size];
      value.now_read = state.arch.read_absolute(record.offset, std::span(now, patch_value_size));
      value.now = decode_fixed32(now);
      if (!value.now_read) *all_read = false;
    }
    printer.print(value);
    ++listed;
  }
  if (records.failed()) {
    printer.abandon();
    report_unreadable_backup(records.failure_reason(), state.messages);
    return false;
  }
  printer.finish(listed);
  return true;
}

}  // namespace

int changes(tool_state& state, int /*argc*/, const char* const* /*argv*/) {
  message_sink& messages = state.messages;
  backup_reader records;
  std::string reason;
  const backup_state loaded = records.open(&reason);
  if (loaded == backup_state::unreadable) {
    report_unreadable_backup(reason, messages);
    return -1;
  }
  if (loaded == backup_state::damaged) {
    report_damaged_backup(messages);
    return -1;
  }
  name_selection selection = selection_of(state.settings);
  bool all_read = true;
  bool walked = false;
  if (state.settings.json) {
    json_changes printer(state);
    walked = walk_changes(state, records, selection, printer, &all_read);
  } else {
    text_changes printer(state);
    walked = walk_changes(state, records, selection, printer, &all_read);
  }
  if (!walked) return -1;
  const bool all_matched = report_unmatched_includes(selection, messages);
  return all_read && all_matched ? 0 : -1;
}

}  // namespace vkz
