// replace_file: puts an edited copy of an entry back in place, undoably.
// The copy is compared with the entry in 4-byte values (the windows of
// patch/patch_run.h), and only the values that differ are recorded in the
// backup and written, as one patch transaction.
#include "base/checked_add.h"
#include "base/failure_seam.h"
#include "base/report.h"
#include "patch/patch_transaction.h"
#include "tool/edit/edit_commands.h"
#include "tool/edit/entry_comparison.h"
#include "tool/edit/input_file.h"
#include "tool/run/message_texts.h"
#include "tool/run/progress_meter.h"
#include "tool/run/name_display.h"

namespace vkz {
namespace {

// Whether the entry can take a replacement: found, at least one value long,
// in a layout the patcher writes, and readable.
bool check_replaceable_entry(const archive& arch, const char* name, int32_t* index,
                             message_sink& out) {
  *index = arch.find_entry(name);
  if (*index == -1) {
    report_missing_entry(name, out);
    return false;
  }
  const uint64_t offset = arch.entry_offset(*index);
  const uint64_t size = arch.entry_size(*index);
  if (size < patch_value_size) {
    out << "entry " << displayed(name) << " is too short to patch\n";
    return false;
  }
  if (arch.part_size() == 0 || add_overflows(offset, size)) {
    out << report{report::kind::layout_unpatchable};
    return false;
  }
  if (!arch.range_available(offset, size)) {
    report_unreadable_entry(name, out);
    return false;
  }
  return true;
}

}  // namespace

int replace_file(tool_state& state, int /*argc*/, const char* const* argv) {
  message_sink& out = state.out;
  const char* entry_name = argv[2];
  const char* file_name = argv[3];
  int32_t index = -1;
  if (!check_replaceable_entry(state.arch, entry_name, &index, out)) return -1;
  const uint64_t entry_size = state.arch.entry_size(index);
  if (refuse_closed_standard_input(file_name, out)) return -1;
  input_file input(file_name);
  // An input that is not a regular file is kept in a spill file: it is read
  // twice. Bytes past the entry's size only count toward the input's.
  if (!input.is_open() || !input.make_rereadable(entry_size)) {
    report_unreadable_file(file_name, input.failure_reason(), out);
    return -1;
  }
  uint64_t file_size = 0;
  if (input.known_length(&file_size) && file_size != entry_size) {
    // A file being written to is not given a length it had only in passing.
    if (input.unchanged()) {
      report_wrong_size(file_name, file_size, entry_name, entry_size, out);
    } else {
      report_changed_input(file_name, out);
    }
    return -1;
  }
  // Compared under the archive's lock, so that what is recorded and written
  // is what the entry holds.
  patch_transaction transaction(state.arch, out);
  transaction.set_quiet(state.settings.quiet);
  if (!transaction.begin()) return -1;
  entry_comparison comparison(state.arch, index, input, file_name, out);
  uint64_t differing = 0;
  if (!transaction.record_changes(comparison, &differing)) return -1;
  if (differing > 0) {
    reached_test_point("replace_file:between_walks");
    optional_progress progress(state.settings.progress, "values");
    transaction.report_progress_to(progress.counter());
    uint64_t unrecorded = 0;
    if (!transaction.write_changes(comparison, &unrecorded)) {
      if (unrecorded > 0 && !comparison.reported_change()) {
        report_changed_input(file_name, out);
      }
      return -1;
    }
  }
  out << "replaced ";
  out.decimal(differing) << " of ";
  out.decimal(comparison.compared()) << " values in " << displayed(entry_name) << '\n';
  return 0;
}

}  // namespace vkz
