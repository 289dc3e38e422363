// info: the archive's parts, its entries and what the backup holds.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "archive/entry_ranges.h"
#include "base/checked_add.h"
#include "patch/backup.h"
#include "patch/backup_stream.h"
#include "patch/patch_run.h"
#include "tool/inspect/inspect_commands.h"

namespace vkz {
namespace {

struct backup_summary {
  uint64_t values = 0;
  uint64_t entries = 0;  // the entries that hold a recorded value whole
  uint64_t outside = 0;  // the values outside every entry
};

// Reads the records through once, in ascending offset order, beside the
// entries in ascending order of their first byte. False if a read fails.
bool summarize(const archive& arch, backup_reader& records, backup_summary* summary) {
  const entry_ranges ranges(arch, entry_ranges::kept::entries);
  backup_record record;
  bool have = records.next(&record);
  const auto take = [&] {
    ++summary->values;
    if (!ranges.contains(record.offset, patch_value_size)) ++summary->outside;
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

void print_backup(const archive& arch, message_sink& out) {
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
  } else if (!summarize(arch, records, &summary)) {
    unreadable(records.failure_reason());
  } else if (summary.values == 0) {
    out << "backup: none\n";
  } else {
    out.format("backup: %llu recorded values in %llu entries",
               static_cast<unsigned long long>(summary.values),
               static_cast<unsigned long long>(summary.entries));
    if (summary.outside > 0) {
      out.format(", %llu outside every entry", static_cast<unsigned long long>(summary.outside));
    }
    out << '\n';
  }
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
  out << "entries: ";
  out.decimal(arch.entry_count()) << '\n';
  uint64_t entry_bytes = 0;
  for (int32_t i = 0; i < arch.entry_count(); ++i) {
    // A hostile table cannot make the sum wrap around: it stops at the top.
    entry_bytes = saturating_add(entry_bytes, arch.entry_size(i));
  }
  out << "entry bytes: ";
  out.decimal(entry_bytes) << '\n';
  print_backup(arch, out);
  return 0;
}

}  // namespace vkz
