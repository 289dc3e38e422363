// The page's server, started by `vkz_tool ui` in the archive's folder:
//   vkz_page_server TOOL PORT OPEN_BROWSER
// TOOL is the tool's own program, run for every command the page asks for;
// PORT 0 asks the system for a free one; OPEN_BROWSER is 1 or 0.
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/messages.h"
#include "base/signal_dispositions.h"
#include "base/temporary_files.h"
#include "page_server.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    vkz::print_error_text("usage: vkz_page_server TOOL PORT OPEN_BROWSER (started by vkz_tool ui)\n");
    return 2;
  }
  // Uploads are removed when the page is interrupted; a browser that goes
  // away mid-answer fails that write, not the server.
  vkz::remove_temporary_files_on_interrupt();
  vkz::ignore_broken_pipe_signal();
  vkz::ui_options options;
  options.program = argv[1];
  options.port = static_cast<uint16_t>(std::strtoul(argv[2], nullptr, 10));
  options.open_browser = std::strcmp(argv[3], "1") == 0;
  vkz::output_sink out;
  const int status = vkz::serve_ui(options, out);
  out.flush();
  return status == 0 ? 0 : 255;
}
