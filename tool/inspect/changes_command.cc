// changes: what restore would write back, value by value.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "base/checked_add.h"
#include "base/coding.h"
#include "patch/backup.h"
#include "patch/backup_stream.h"
#include "patch/patch_run.h"
#include "tool/inspect/inspect_commands.h"
#include "tool/run/command_messages.h"
#include "tool/run/float_text.h"
#include "tool/run/name_display.h"
#include "tool/select/entry_selection.h"

namespace vkz {
namespace {

// The selected entries by their first byte, to find the one a recorded value
// lies in.
class entry_finder {
 public:
  entry_finder(const archive& arch, name_selection& selection) {
    for (int32_t i = 0; i < arch.entry_count(); ++i) {
      const uint64_t offset = arch.entry_offset(i);
      uint64_t end = 0;
      if (selection.selects(arch.entry_name(i)) && arch.entry_size(i) > 0 &&
          !add_overflows(offset, arch.entry_size(i), &end)) {
        spans_.push_back({offset, end, end, i});
      }
    }
    std::stable_sort(spans_.begin(), spans_.end(),
                     [](const entry_span& a, const entry_span& b) { return a.begin < b.begin; });
    for (std::size_t i = 1; i < spans_.size(); ++i) {
      spans_[i].furthest_end = std::max(spans_[i].end, spans_[i - 1].furthest_end);
    }
  }

  // The entry that holds the value at `offset` whole, the one that starts
  // nearest before it among several; -1 if none.
  int32_t find(uint64_t offset) const {
    uint64_t end = 0;
    if (add_overflows(offset, patch_value_size, &end)) return -1;
    auto it = std::upper_bound(spans_.begin(), spans_.end(), offset,
                               [](uint64_t value, const entry_span& s) { return value < s.begin; });
    while (it != spans_.begin()) {
      --it;
      if (it->furthest_end < end) break;  // no entry before reaches that far
      if (it->end >= end) return it->index;
    }
    return -1;
  }

 private:
  struct entry_span {
    uint64_t begin;
    uint64_t end;
    uint64_t furthest_end;  // the furthest end of this span and every one before
    // Read through an iterator, which cppcheck does not follow.
    // cppcheck-suppress unusedStructMember
    int32_t index;
  };
  std::vector<entry_span> spans_;
};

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
  const entry_finder entries(state.arch, selection);
  std::string shown;
  uint64_t listed = 0;
  bool all_read = true;
  backup_record record;
  while (records.next(&record)) {
    const int32_t index = entries.find(record.offset);
    if (index == -1) {
      if (!every_record) continue;
      out << "backup record at offset ";
      out.decimal(record.offset) << " is outside every entry\n";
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
