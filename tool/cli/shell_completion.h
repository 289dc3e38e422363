// The shell completions of vkz_tool, made from the command table at build
// time (tool/cli/completion_grammar.h), so that a new command or option is
// completed at once: command words, options, entry names folder by folder
// (asked of the tool's "__complete"), files and folders, in the folder of -C
// when one is given.
#pragma once

#include <string>

namespace vkz {

// The bash completion: a script to source, which registers it for vkz_tool.
std::string bash_completion_script();

// The PowerShell completion: a script to dot-source, which registers a
// native argument completer for vkz_tool and vkz_tool.exe.
std::string powershell_completion_script();

}  // namespace vkz
