#include "tool/commands.h"

namespace vkz {

int list_files(tool_state& state, int /*argc*/, const char* const* /*argv*/) {
  for (int32_t index = 0; index < state.arch.entry_count(); ++index) {
    state.out << state.arch.entry_name(index) << '\n';
  }
  return 0;
}

}  // namespace vkz
