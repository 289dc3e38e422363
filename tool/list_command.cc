#include <cstdio>
#include <cstring>
#include <string>

#include "tool/commands.h"

namespace vkz {

int list_files(tool_state& state, int /*argc*/, const char* const* /*argv*/) {
  // Names go out through one large buffer, not one call per line.
  constexpr std::size_t flush_size = std::size_t{1} << 20;
  std::string lines;
  lines.reserve(flush_size + 4096);
  for (int32_t index = 0; index < state.arch.entry_count(); ++index) {
    lines += state.arch.entry_name(index);
    lines += '\n';
    if (lines.size() >= flush_size) {
      if (std::fwrite(lines.data(), 1, lines.size(), stdout) != lines.size()) return -1;
      lines.clear();
    }
  }
  std::fwrite(lines.data(), 1, lines.size(), stdout);
  return 0;
}

}  // namespace vkz
