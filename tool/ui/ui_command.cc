// ui: the archive in the browser. The run checks that the archive opens,
// then lets it go: the page opens it afresh for every view, and every change
// is a run of the tool's own command, so that the page holds no lock while
// it waits for the user.
#include <charconv>
#include <string>

#include "base/process.h"
#include "tool/ui/ui_commands.h"
#include "tool/ui/ui_server.h"

namespace vkz {
namespace {

bool parse_port(const std::string& text, uint16_t* port) {
  unsigned value = 0;
  const char* end = text.data() + text.size();
  const std::from_chars_result parsed = std::from_chars(text.data(), end, value);
  if (text.empty() || parsed.ptr != end || parsed.ec != std::errc() || value > 65535) {
    return false;
  }
  *port = static_cast<uint16_t>(value);
  return true;
}

}  // namespace

int ui(tool_state& state, int /*argc*/, const char* const* argv) {
  ui_options options;
  if (!state.settings.port.empty() && !parse_port(state.settings.port, &options.port)) {
    state.out << "invalid port: " << state.settings.port << '\n';
    return -1;
  }
  options.open_browser = !state.settings.no_browser;
  options.program = own_program_path();
  if (options.program.empty()) options.program = argv[0];
  state.arch.close();
  return serve_ui(options, state.out);
}

}  // namespace vkz
