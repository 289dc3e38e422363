#include "tool/commands.h"

namespace vkz {

int list_files(tool_state& state, int /*argc*/, const char* const* /*argv*/) {
  // The table is read again as it is listed: memory stays the same whatever
  // the number of entries.
  const bool listed = state.arch.for_each_entry([&](const archive::entry_view& entry) {
    state.out << entry.name << '\n';
    return true;
  });
  return listed ? 0 : -1;
}

}  // namespace vkz
