#include "base/line_buffer.h"
#include "tool/commands.h"

namespace vkz {

int list_files(tool_state& state, int /*argc*/, const char* const* /*argv*/) {
  line_buffer lines;
  for (int32_t index = 0; index < state.arch.entry_count(); ++index) {
    lines << state.arch.entry_name(index) << '\n';
    lines.flush_if_large();
  }
  return 0;
}

}  // namespace vkz
