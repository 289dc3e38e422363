// The texts the command line shows about itself, made from the command
// table: the usage text, a command's usage lines and help, and the help of
// the whole tool.
#pragma once

#include <string>

#include "tool/cli/command_table.h"

namespace vkz {

// What a run without a command word prints: the usage lines of the rows
// marked for it, a blank line between commands.
std::string usage_text();

// The hint that follows the usage text, on standard error.
inline constexpr const char* usage_hint = "Try 'vkz_tool --help' for more.\n";

// The usage lines a command prints when an argument is missing: those of
// every row of its group.
std::string short_usage_text(const command_row& row);

// "vkz_tool --help": every command with its synopsis and what it does, the
// run's options and the environment.
std::string tool_help_text(const char* version);

// "vkz_tool COMMAND --help": its synopsis, what it does and its options.
std::string command_help_text(const command_row& row);

// The options a command accepts, --help included, as "-q, --quiet" or
// "-j, --jobs N"; one line each, for help texts.
std::string option_lines(const command_row& row, const char* indent);

}  // namespace vkz

