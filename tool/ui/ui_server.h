// The page onto the archive in the current folder, served on the loopback
// address until the run is interrupted. Only a build that has the HTTP
// library serves it; the others say so.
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
// cannot ("this build has no ui\n" in a build without the library).
int serve_ui(const ui_options& options, message_sink& out);

}  // namespace vkz
