// The page onto the archive in the current folder, served on the loopback
// address until the run is interrupted, by a program of its own beside the
// tool (`vkz_tool ui` becomes it), so that only this program links the HTTP
// library and what that library loads: the tool itself starts as lean as
// ever for every other command.
#pragma once

#include <cstdint>
#include <string>

#include "base/messages.h"

namespace vkz {

struct ui_options {
  // The tool's own program, run for every command the page asks for.
  std::string program;
  // 0: a free one.
  uint16_t port = 0;
  bool open_browser = true;
};

// Serves the page until the run is interrupted; -1 after a message when it
// cannot.
int serve_ui(const ui_options& options, message_sink& out);

}  // namespace vkz
