#include <string>

#include "tool/commands.h"
#include "tool/entry_selection.h"
#include "tool/name_display.h"

namespace vkz {
namespace {

// "%llu %s %llu ": the size, the part file that holds the entry's first byte
// and that byte's offset inside it.
void print_placement(const archive& arch, const archive::entry_view& entry, message_sink& out) {
  out.decimal(entry.size) << ' ';
  archive::part_piece first{0, entry.offset, 0, 0};
  if (arch.part_size() != 0) first = arch.locate(entry.offset);
  out << arch.part_name(first.part) << ' ';
  out.decimal(first.in_part) << ' ';
}

}  // namespace

int list_files(tool_state& state, int /*argc*/, const char* const* /*argv*/) {
  const command_settings& settings = state.settings;
  name_selection selection = selection_of(settings);
  // A line that ends with NUL is read by a program: its name goes as stored.
  const bool escape = state.escape_names && !settings.null_ends_lines;
  const char line_end = settings.null_ends_lines ? '\0' : '\n';
  // The table is read again as it is listed: memory stays the same whatever
  // the number of entries.
  std::string shown;
  const bool listed = state.arch.for_each_entry([&](const archive::entry_view& entry) {
    if (!selection.selects(entry.name)) return true;
    if (settings.long_listing) print_placement(state.arch, entry, state.out);
    if (!escape) {
      state.out << entry.name << line_end;
      return true;
    }
    shown.clear();
    append_displayed_name(shown, entry.name, true);
    state.out << shown << line_end;
    return true;
  });
  const bool all_matched = report_unmatched_includes(selection, state.out);
  return listed && all_matched ? 0 : -1;
}

}  // namespace vkz
