// The commands that read and change values inside entries, as one
// transaction that restore undoes: the value commands, patch lists,
// replace_file, the commands that add, remove and rename entries, and
// restore itself.
#pragma once

#include "tool/run/run_state.h"

namespace vkz {

int write_float(tool_state& state, int argc, const char* const* argv);
int write_uint(tool_state& state, int argc, const char* const* argv);
int restore(tool_state& state, int argc, const char* const* argv);
int read_float(tool_state& state, int argc, const char* const* argv);
int read_uint(tool_state& state, int argc, const char* const* argv);
int apply(tool_state& state, int argc, const char* const* argv);
int replace_file(tool_state& state, int argc, const char* const* argv);
int add_file(tool_state& state, int argc, const char* const* argv);
int remove_file(tool_state& state, int argc, const char* const* argv);
int rename_file(tool_state& state, int argc, const char* const* argv);
int update(tool_state& state, int argc, const char* const* argv);

}  // namespace vkz
