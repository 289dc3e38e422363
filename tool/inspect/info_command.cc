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
  const bool layout_changed = records_layout_change(records);
  records.rewind();
  backup_record record;
  bool have = records.next(&record);
  const auto take = [&] {
    ++summary->values;
    if (in_header_or_table(arch, record.offset)) {
      ++summary->table;
    } else if (!ranges.contains(record.offset, patch_value_size)) {
      ++(layout_changed ? summary->table : summary->outside);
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

void print_backup(const archive& arch, const entry_ranges& ranges, message_sink& out) {
  backup_reader records;
  std::string reason;
  const backup_state state = records.open(&reason);
  backup_summary summary;
  const auto unreadable = [&out](std::string_view why) {
    out << "backup: unreadable (" << why << ")\n";
  };
  if (state == backup_state::unreadable) {
    unreadable(reason);
  } else if (state == backup_state::damaged) {
    out << "backup: damaged\n";
  } else if (!summarize(arch, ranges, records, &summary)) {
    unreadable(records.failure_reason());
  } else if (summary.values == 0) {
    out << "backup: none\n";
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

}  // namespace

// The command table gives every command the run's state to change; this one
// only reads it.
// cppcheck-suppress constParameter
int info(tool_state& state, int /*argc*/, const char* const* /*argv*/) {
  const archive& arch = state.arch;
  message_sink& out = state.out;
  out << "parts: ";
  out.decimal(arch.part_count()) << '\n';
  for (int32_t part = 0; part < arch.part_count(); ++part) {
    const auto index = static_cast<uint64_t>(part);
    out << "  " << arch.part_name(index) << ' ';
    out.decimal(arch.part_length(index)) << " bytes\n";
  }
  out << "part size: ";
  out.decimal(arch.part_size()) << '\n';
  const entry_ranges ranges(arch, entry_ranges::kept::entries);
  if (!arch.table_checked()) {
    // Opened so only when the backup can put the table back.
    out << "entries: unknown, invalid archive table\n";
    print_backup(arch, ranges, out);
    return 0;
  }
  out << "entries: ";
  out.decimal(arch.entry_count()) << '\n';
  out.format("unreferenced: %llu bytes\n",
             static_cast<unsigned long long>(unreferenced_bytes(arch, ranges)));
  uint64_t entry_bytes = 0;
  for (int32_t i = 0; i < arch.entry_count(); ++i) {
    // A hostile table cannot make the sum wrap around: it stops at the top.
    entry_bytes = saturating_add(entry_bytes, arch.entry_size(i));
  }
  out << "entry bytes: ";
  out.decimal(entry_bytes) << '\n';
  print_backup(arch, ranges, out);
  return 0;
}

}  // namespace vkz
