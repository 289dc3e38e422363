#include "base/line_buffer.h"
#include "tool/commands.h"
#include "tool/name_display.h"

#include <string>

namespace vkz {

int list_files(tool_state& state, int /*argc*/, const char* const* /*argv*/) {
  line_buffer lines;
  std::string shown;
  for (int32_t index = 0; index < state.arch.entry_count(); ++index) {
    shown.clear();
    append_displayed_name(shown, state.arch.entry_name(index), state.escape_names);
    lines << shown << '\n';
    lines.flush_if_large();
  }
  return 0;
}

}  // namespace vkz
