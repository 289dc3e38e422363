// The commands that make a new archive: from a folder's files, or as a
// compact copy of the archive here.
#pragma once

#include "tool/run/run_state.h"

namespace vkz {

int create(tool_state& state, int argc, const char* const* argv);
int repack(tool_state& state, int argc, const char* const* argv);

}  // namespace vkz
