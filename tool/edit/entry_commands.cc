// add_file, remove_file and rename_file: entries added to the table, taken
// out of it and renamed, the table growing or shrinking in place, as one
// patch transaction that restore undoes. Every lookup is made under the
// archive's lock, from the table as it is then.
#include <string>

#include "base/failure_seam.h"
#include "tool/edit/edit_commands.h"
#include "tool/edit/table_run.h"
#include "tool/run/message_texts.h"
#include "tool/run/name_display.h"

namespace vkz {
namespace {

void report_existing(const char* name, message_sink& out) {
  out << "entry " << displayed(name) << " already exists\n";
}

}  // namespace

int add_file(tool_state& state, int /*argc*/, const char* const* argv) {
  message_sink& out = state.out;
  const char* entry_name = argv[2];
  const char* file_name = argv[3];
  std::string stored;
  if (!check_new_name(entry_name, &stored, out)) return -1;
  if (refuse_closed_standard_input(file_name, out)) return -1;
  input_file input(file_name);
  uint64_t length = 0;
  if (!input.is_open() || !input.make_rereadable(UINT64_MAX) || !input.known_length(&length)) {
    report_unreadable_file(file_name, input.failure_reason(), out);
    return -1;
  }
  table_run table(state);
  if (!table.check_layout()) return -1;
  patch_transaction transaction(state.arch, out);
  if (!transaction.begin()) return -1;
  if (state.arch.find_entry(entry_name) != -1) {
    report_existing(entry_name, out);
    return -1;
  }
  const std::size_t added = table.plan().add({stored, 0, length});
  if (!table.check_room(entry_name, out)) return -1;
  const uint64_t offset = table.place_input(input, file_name, length);
  table.plan().added_at(added).offset = offset;
  table.move_entries_in_the_way();
  if (!table.write(transaction)) return -1;
  out << "added " << displayed(entry_name) << ": ";
  out.decimal(length) << " bytes at offset ";
  out.decimal(offset) << '\n';
  table.report_moves(out);
  return 0;
}

int remove_file(tool_state& state, int /*argc*/, const char* const* argv) {
  message_sink& out = state.out;
  const char* entry_name = argv[2];
  table_run table(state);
  if (!table.check_layout()) return -1;
  patch_transaction transaction(state.arch, out);
  if (!transaction.begin()) return -1;
  // With duplicates, the first of the name goes, as every lookup takes it.
  const int32_t index = state.arch.find_entry(entry_name);
  if (index == -1) {
    report_missing_entry(entry_name, out);
    return -1;
  }
  table.plan().edit(static_cast<uint32_t>(index), state.arch.entry_name(index)).removed = true;
  if (!table.write(transaction)) return -1;
  out << "removed " << displayed(entry_name) << '\n';
  return 0;
}

int rename_file(tool_state& state, int /*argc*/, const char* const* argv) {
  message_sink& out = state.out;
  const char* old_name = argv[2];
  const char* new_name = argv[3];
  std::string stored;
  if (!check_new_name(new_name, &stored, out)) return -1;
  table_run table(state);
  if (!table.check_layout()) return -1;
  patch_transaction transaction(state.arch, out);
  if (!transaction.begin()) return -1;
  const int32_t index = state.arch.find_entry(old_name);
  if (index == -1) {
    report_missing_entry(old_name, out);
    return -1;
  }
  // The old name is taken before the lookup of the new one, which a
  // streamed table keeps in its place.
  const std::string old_stored = state.arch.entry_name(index);
  if (state.arch.find_entry(new_name) != -1) {
    report_existing(new_name, out);
    return -1;
  }
  record_edit& edit = table.plan().edit(static_cast<uint32_t>(index), old_stored);
  edit.renamed = true;
  edit.stored_name = stored;
  if (!table.check_room(new_name, out)) return -1;
  table.move_entries_in_the_way();
  if (!table.write(transaction)) return -1;
  out << "renamed " << displayed(old_name) << " to " << displayed(new_name) << '\n';
  return 0;
}

}  // namespace vkz
