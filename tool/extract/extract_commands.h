// The commands that write entries out into files: one entry under its base
// name, or every entry (or those picked) under its full name; and the one
// that compares them with the files there.
#pragma once

#include "tool/run/run_state.h"

namespace vkz {

int extract_file(tool_state& state, int argc, const char* const* argv);
int extract_all(tool_state& state, int argc, const char* const* argv);
// Exits with 0 when no file differs, 1 when one does, -1 on a failure.
int compare(tool_state& state, int argc, const char* const* argv);

}  // namespace vkz
