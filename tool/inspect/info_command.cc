// info: the archive's parts, its entries and what the backup holds.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "archive/entry_ranges.h"
#include "base/checked_add.h"
#include "patch/backup.h"
#include "patch/backup_stream.h"
#include "patch/patch_run.h"
#include "patch/table_records.h"
#include "tool/inspect/inspect_commands.h"
#include "tool/run/json_text.h"

namespace vkz {
namespace {

struct backup_summary {
  uint64_t values = 0;
  uint64_t entries = 0;  // the entries that hold a recorded value whole
  uint64_t table = 0;    // the values in the header and the table
  uint64_t outside = 0;  // the values outside every entry and the table
};

// Reads the records through once, in ascending offset order, beside the
// entries in ascending order of their first byte. A record is the table's
// as restore takes it (patch/table_records.h). False if a read fails.
bool summarize(const archive& arch, const entry_ranges& ranges, backup_reader& records,
               backup_summary* summary) {
  // As a whole restore takes the records (patch/table_records.h).
  const bool layout_changed = arch.table_checked() ? records_table_change(records, arch)
                                                   : records_layout_change(records);
  records.rewind();
  backup_record record;
  bool have = records.next(&record);
  const auto take = [&] {
    ++summary->values;
    if (!layout_changed && in_header_or_table(arch, record.offset)) {
      ++summary->table;
    } else if (!ranges.contains(record.offset, patch_value_size)) {
      ++(taken_for_table(arch, record.offset, layout_changed) ? summary->table
                                                              : summary->outside);
    }
    have = records.next(&record);
  };
  for (std::size_t k = 0; k < ranges.size(); ++k) {
    if (ranges.end_of(k) - ranges.begin_of(k) < patch_value_size) continue;
    // The first record at or after the entry's start tells whether one lies
    // inside it: at or before where its last whole value starts.
    while (have && record.offset < ranges.begin_of(k)) take();
    if (have && record.offset <= ranges.end_of(k) - patch_value_size) ++summary->entries;
  }
  while (have) take();
  return !records.failed();
}

// What backup.tmp holds, as info tells it.
struct backup_view {
  backup_state state = backup_state::loaded;
  bool found = false;  // backup.tmp exists
  std::string reason;  // why it cannot be read
  backup_summary summary;
};

backup_view view_backup(const archive& arch, const entry_ranges& ranges) {
  backup_view view;
  backup_reader records;
  view.state = records.open(&view.reason);
  view.found = records.found();
  if (view.state == backup_state::loaded && !summarize(arch, ranges, records, &view.summary)) {
    view.state = backup_state::unreadable;
    view.reason = records.failure_reason();
  }
  return view;
}

void print_backup(const backup_view& view, message_sink& out) {
  const backup_summary& summary = view.summary;
  if (view.state == backup_state::unreadable) {
    out << "backup: unreadable (" << view.reason << ")\n";
  } else if (view.state == backup_state::damaged) {
    out << "backup: damaged\n";
  } else if (summary.values == 0) {
    // A file of no records is there all the same, and not a missing one.
    out << (view.found ? "backup: 0 records\n" : "backup: none\n");
  } else {
    out.format("backup: %llu recorded values in %llu entries",
               static_cast<unsigned long long>(summary.values),
               static_cast<unsigned long long>(summary.entries));
    if (summary.table > 0) {
      out.format(", %llu in the table", static_cast<unsigned long long>(summary.table));
    }
    if (summary.outside > 0) {
      out.format(", %llu outside every entry", static_cast<unsigned long long>(summary.outside));
    }
    out << '\n';
  }
}

// The bytes of the space, as ascending runs [begin, end): of each part, what
// it holds up to the part size (with no part size, the main file alone).
std::vector<std::pair<uint64_t, uint64_t>> space_of(const archive& arch) {
  std::vector<std::pair<uint64_t, uint64_t>> space;
  const uint64_t part_size = arch.part_size();
  if (part_size == 0) {
    if (arch.part_count() > 0) space.emplace_back(0, arch.part_length(0));
    return space;
  }
  for (int32_t part = 0; part < arch.part_count(); ++part) {
    const auto number = static_cast<uint64_t>(part);
    // A part that would start past the top of 64 bits holds none of it.
    if (number > 0 && part_size > UINT64_MAX / number) break;
    const uint64_t begin = number * part_size;
    uint64_t end = 0;
    if (add_overflows(begin, std::min(arch.part_length(number), part_size), &end)) end = UINT64_MAX;
    if (end > begin) space.emplace_back(begin, end);
  }
  return space;
}

// The bytes of the space that neither the header and the table nor any
// entry covers.
uint64_t unreferenced_bytes(const archive& arch, const entry_ranges& ranges) {
  const std::vector<std::pair<uint64_t, uint64_t>> space = space_of(arch);
  uint64_t unreferenced = 0;
  for (const auto& [begin, end] : space) unreferenced += end - begin;
  std::size_t piece = 0;  // the first piece of the space that may meet what comes
  const auto cover = [&](uint64_t begin, uint64_t end) {
    while (piece < space.size() && space[piece].second <= begin) ++piece;
    for (std::size_t p = piece; p < space.size() && space[p].first < end; ++p) {
      unreferenced -= std::min(end, space[p].second) - std::max(begin, space[p].first);
    }
  };
  // The covered runs in ascending order, each joined with those it meets.
  uint64_t run_begin = 0;
  uint64_t run_end = archive_header_size + uint64_t{arch.table_size()};
  for (std::size_t k = 0; k < ranges.size(); ++k) {
    if (ranges.begin_of(k) > run_end) {
      cover(run_begin, run_end);
      run_begin = ranges.begin_of(k);
    }
    run_end = std::max(run_end, ranges.end_of(k));
  }
  cover(run_begin, run_end);
  return unreferenced;
}

// The sum of the entries' sizes. A hostile table cannot make it wrap
// around: it stops at the top.
uint64_t entry_bytes(const archive& arch) {
  uint64_t bytes = 0;
  for (int32_t i = 0; i < arch.entry_count(); ++i) {
    bytes = saturating_add(bytes, arch.entry_size(i));
  }
  return bytes;
}

void print_text(const archive& arch, const entry_ranges& ranges, const backup_view& backup,
                message_sink& out) {
  out << "parts: ";
  out.decimal(arch.part_count()) << '\n';
  for (int32_t part = 0; part < arch.part_count(); ++part) {
    const auto index = static_cast<uint64_t>(part);
    out << "  " << arch.part_name(index) << ' ';
    out.decimal(arch.part_length(index)) << " bytes\n";
  }
  out << "part size: ";
  out.decimal(arch.part_size()) << '\n';
  if (!arch.table_checked()) {
    // Opened so only when the backup can put the table back.
    out << "entries: unknown, invalid archive table\n";
  } else {
    out << "entries: ";
    out.decimal(arch.entry_count()) << '\n';
    out.format("unreferenced: %llu bytes\n",
               static_cast<unsigned long long>(unreferenced_bytes(arch, ranges)));
    out << "entry bytes: ";
    out.decimal(entry_bytes(arch)) << '\n';
  }
  print_backup(backup, out);
}

void append_json_backup(const backup_view& view, std::string& text) {
  const backup_summary& summary = view.summary;
  text += "{\"state\":";
  if (view.state == backup_state::unreadable) {
    text += "\"unreadable\",\"reason\":";
    append_json_string(text, view.reason);
  } else if (view.state == backup_state::damaged) {
    text += "\"damaged\"";
  } else {
    text += summary.values == 0 ? "\"none\"" : "\"recorded\"";
    for (const auto& [name, count] : {std::pair{",\"values\":", summary.values},
                                      std::pair{",\"entries\":", summary.entries},
                                      std::pair{",\"table\":", summary.table},
                                      std::pair{",\"outside\":", summary.outside}}) {
      text += name;
      append_json_number(text, count);
    }
  }
  text += '}';
}

// The same facts as one JSON object, by the names the text gives them.
void print_json(const archive& arch, const entry_ranges& ranges, const backup_view& backup,
                message_sink& out) {
  std::string text = "{\"parts\":[";
  for (int32_t part = 0; part < arch.part_count(); ++part) {
    const auto index = static_cast<uint64_t>(part);
    text += part == 0 ? "{\"name\":" : ",{\"name\":";
    append_json_string(text, arch.part_name(index));
    text += ",\"size\":";
    append_json_number(text, arch.part_length(index));
    text += '}';
  }
  text += "],\"part_size\":";
  append_json_number(text, arch.part_size());
  if (!arch.table_checked()) {
    text += ",\"entries\":null";
  } else {
    text += ",\"entries\":";
    append_json_number(text, static_cast<uint64_t>(arch.entry_count()));
    text += ",\"unreferenced\":";
    append_json_number(text, unreferenced_bytes(arch, ranges));
    text += ",\"entry_bytes\":";
    append_json_number(text, entry_bytes(arch));
  }
  text += ",\"backup\":";
  append_json_backup(backup, text);
  text += "}\n";
  out << text;
}

}  // namespace

// The command table gives every command the run's state to change; this one
// only reads it.
// cppcheck-suppress constParameter
int info(tool_state& state, int /*argc*/, const char* const* /*argv*/) {
  const entry_ranges ranges(state.arch, entry_ranges::kept::entries);
  const backup_view backup = view_backup(state.arch, ranges);
  if (state.settings.json) {
    print_json(state.arch, ranges, backup, state.out);
  } else {
    print_text(state.arch, ranges, backup, state.out);
  }
  return 0;
}

}  // namespace vkz
