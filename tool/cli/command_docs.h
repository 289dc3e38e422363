// The manual page and the bash completion script, made from the command
// table at build time, so that a new command or option shows in --help, in
// the manual and in the completion at once.
#pragma once

#include <string>

namespace vkz {

// vkz_tool.1, in the man macros.
std::string manual_page(const char* version);

// The bash completion of vkz_tool: command words, options, and entry names
// (asked of list_files, in the folder of -C DIR when one is given).
std::string bash_completion_script();

}  // namespace vkz

