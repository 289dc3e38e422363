// The commands that look at the archive and change nothing: the listing,
// info, an entry's bytes on standard output, and what restore would write back.
#pragma once

#include "tool/run/run_state.h"

namespace vkz {

int list_files(tool_state& state, int argc, const char* const* argv);
int info(tool_state& state, int argc, const char* const* argv);
int cat(tool_state& state, int argc, const char* const* argv);
int changes(tool_state& state, int argc, const char* const* argv);
// What the shell completions ask: argv[2] "names" or "patterns", argv[3]
// (if any) the word typed so far (tool/inspect/name_completion.cc).
int complete_names(tool_state& state, int argc, const char* const* argv);

}  // namespace vkz
