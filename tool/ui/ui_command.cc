// ui: the archive in the browser. The run checks that the archive opens,
// then lets it go and becomes the page's server, a program of its own beside
// the tool (tool/ui/http/page_server.h): the page opens the archive afresh
// for every view, and every change is a run of the tool's own command, so
// that the page holds no lock while it waits for the user.
#include <charconv>
#include <string>

#include "base/platform.h"
#include "base/process.h"
#include "tool/ui/ui_commands.h"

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
  uint16_t port = 0;
  if (!state.settings.port.empty() && !parse_port(state.settings.port, &port)) {
    state.out << "invalid port: " << state.settings.port << '\n';
    return -1;
  }
  std::string program = own_program_path();
  if (program.empty()) program = argv[0];
  const std::string server = sibling_program_path("vkz_page_server");
  if (server.empty() || !names_regular_file(server)) {
    state.out << "this build has no ui\n";
    return -1;
  }
  state.arch.close();
  state.out.flush_through();
  std::string failure;
  const int status = run_in_place(
      server, {server, program, std::to_string(port), state.settings.no_browser ? "0" : "1"},
      &failure);
  if (status < 0) {
    state.out << "unable to start " << server << '\n';
    report_reason(failure, state.out);
  }
  return status == 0 ? 0 : -1;
}

}  // namespace vkz
