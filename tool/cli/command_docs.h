// The manual page, made from the command table at build time, so that a new
// command or option shows in --help and in the manual at once (the shell
// completions: tool/cli/shell_completion.h).
#pragma once

#include <string>

namespace vkz {

// vkz_tool.1, in the man macros.
std::string manual_page(const char* version);

}  // namespace vkz

