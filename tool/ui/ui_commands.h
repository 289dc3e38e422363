// The command that serves the page onto the archive.
#pragma once

#include "tool/run/run_state.h"

namespace vkz {

int ui(tool_state& state, int argc, const char* const* argv);

}  // namespace vkz
