// replace_file: puts an edited copy of an entry back, undoably. A copy of
// the entry's size, or a smaller one, is compared with the entry in 4-byte
// values (the windows of patch/patch_run.h), and only the values that
// differ are recorded in the backup and written, as one patch transaction;
// a smaller one then has its record's size rewritten. A larger one (or one
// too short for a value) is written past the end of the byte space and its
// record points there.
#include "base/checked_add.h"
#include "base/failure_seam.h"
#include "base/report.h"
#include "patch/patch_transaction.h"
#include "tool/edit/edit_commands.h"
#include "tool/edit/entry_comparison.h"
#include "tool/edit/input_file.h"
#include "tool/edit/table_run.h"
#include "tool/run/message_texts.h"
#include "tool/run/name_display.h"
#include "tool/run/progress_meter.h"

namespace vkz {
namespace {

struct replacement {
  const char* entry_name;
  const char* file_name;
  int32_t index;
  uint64_t file_size;
};

// Records and writes the values of `changes`, the comparison's alone.
bool write_compared(patch_transaction& transaction, counted_changes& changes,
                    const entry_comparison& comparison, const char* file_name,
                    message_sink& out) {
  uint64_t differing = 0;
  if (!transaction.record_changes(changes, &differing)) return false;
  if (differing == 0) return true;
  reached_test_point("replace_file:between_walks");
  uint64_t unrecorded = 0;
  if (transaction.write_changes(changes, &unrecorded)) return true;
  if (unrecorded > 0 && !comparison.reported_change()) report_changed_input(file_name, out);
  return false;
}

// Compares the file with the entry's first bytes, writes the values that
// differ and, for a smaller file, the record's new size.
int replace_in_place(tool_state& state, const replacement& r, input_file& input) {
  message_sink& out = state.out;
  const archive& arch = state.arch;
  const uint64_t offset = arch.entry_offset(r.index);
  const bool resized = r.file_size != arch.entry_size(r.index);
  if (!arch.range_available(offset, r.file_size)) {
    report_unreadable_entry(r.entry_name, out);
    return -1;
  }
  table_run table(state);
  if (resized && !table.check_layout()) return -1;
  // A smaller entry's new size goes in its record, whose windows come
  // before the entry's values.
  if (resized && offset < table.plan().new_end()) {
    out << report{report::kind::layout_unpatchable};
    return -1;
  }
  // Compared under the archive's lock, so that what is recorded and written
  // is what the entry holds.
  patch_transaction transaction(arch, out);
  transaction.set_quiet(state.settings.quiet);
  if (!transaction.begin()) return -1;
  entry_comparison comparison(arch, r.index, input, r.file_name, out, r.file_size);
  counted_changes counted(comparison);
  // One meter for the whole run: the bytes compared, then the values
  // written, which the comparison finds.
  optional_progress progress(state.settings.progress, "values");
  comparison.report_progress_to(progress.counter());
  transaction.report_progress_to(progress.counter());
  if (resized) {
    record_edit& edit =
        table.plan().edit(static_cast<uint32_t>(r.index), arch.entry_name(r.index));
    edit.resized = true;
    edit.size = r.file_size;
    if (!table.write(transaction, {&counted})) return -1;
  } else if (!write_compared(transaction, counted, comparison, r.file_name, out)) {
    return -1;
  }
  out << "replaced ";
  out.decimal(counted.count()) << " of ";
  out.decimal(comparison.compared()) << " values in " << displayed(r.entry_name) << '\n';
  return 0;
}

// Writes the file past the end of the byte space and points the record at it.
int replace_by_moving(tool_state& state, const replacement& r, input_file& input) {
  message_sink& out = state.out;
  table_run table(state);
  if (!table.check_layout()) return -1;
  const uint64_t old_size = state.arch.entry_size(r.index);
  record_edit& edit =
      table.plan().edit(static_cast<uint32_t>(r.index), state.arch.entry_name(r.index));
  edit.moved = true;
  edit.offset = table.place_input(input, r.file_name, r.file_size);
  edit.resized = true;
  edit.size = r.file_size;
  patch_transaction transaction(state.arch, out);
  transaction.set_quiet(state.settings.quiet);
  if (!transaction.begin() || !table.write(transaction)) return -1;
  out << "moved " << displayed(r.entry_name) << " to offset ";
  out.decimal(edit.offset) << ": ";
  out.decimal(r.file_size) << " bytes, was ";
  out.decimal(old_size) << '\n';
  return 0;
}

}  // namespace

int replace_file(tool_state& state, int /*argc*/, const char* const* argv) {
  message_sink& out = state.out;
  replacement r{argv[2], argv[3], state.arch.find_entry(argv[2]), 0};
  if (r.index == -1) {
    report_missing_entry(r.entry_name, out);
    return -1;
  }
  const uint64_t entry_size = state.arch.entry_size(r.index);
  if (state.arch.part_size() == 0 || add_overflows(state.arch.entry_offset(r.index), entry_size)) {
    out << report{report::kind::layout_unpatchable};
    return -1;
  }
  if (refuse_closed_standard_input(r.file_name, out)) return -1;
  input_file input(r.file_name);
  // An input that is not a regular file is kept in a spill file: it is read
  // more than once.
  if (!input.is_open() || !input.make_rereadable(UINT64_MAX) ||
      !input.known_length(&r.file_size)) {
    report_unreadable_file(r.file_name, input.failure_reason(), out);
    return -1;
  }
  if (r.file_size == entry_size && entry_size < patch_value_size) {
    out << "entry " << displayed(r.entry_name) << " is too short to patch\n";
    return -1;
  }
  // A file too short for one value cannot be compared in place.
  const bool in_place = r.file_size <= entry_size &&
                        (r.file_size >= patch_value_size || r.file_size == 0);
  return in_place ? replace_in_place(state, r, input) : replace_by_moving(state, r, input);
}

}  // namespace vkz
