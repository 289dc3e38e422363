#include "tool/commands.h"
#include "tool/name_display.h"

#include <string>

namespace vkz {

int list_files(tool_state& state, int /*argc*/, const char* const* /*argv*/) {
  // The table is read again as it is listed: memory stays the same whatever
  // the number of entries.
  std::string shown;
  const bool listed = state.arch.for_each_entry([&](const archive::entry_view& entry) {
    if (!state.escape_names) {
      state.out << entry.name << '\n';
      return true;
    }
    shown.clear();
    append_displayed_name(shown, entry.name, true);
    state.out << shown << '\n';
    return true;
  });
  return listed ? 0 : -1;
}

}  // namespace vkz
