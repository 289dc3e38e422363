// The dispatcher's table of commands: each row carries its word, its usage
// lines, a line on what it does and its function, so that a new command is
// one row and one function.
#ifndef VKZ_TOOL_COMMAND_TABLE_H_
#define VKZ_TOOL_COMMAND_TABLE_H_

#include "tool/commands.h"

namespace vkz {

struct command_row {
  const char* word;
  const char* usage[2];  // one or two lines; an unused one is nullptr
  const char* description;
  command_function run;
  // Whether the command is in the usage text printed without a command word.
  bool in_usage_text;
  // Whether the command may write to the archive's files or "backup.tmp".
  bool changes_archive;
};

// Prints the usage lines of a row, or of the row for `word`.
void print_command_usage(const command_row& row);
void print_command_usage(const char* word);

}  // namespace vkz

#endif  // VKZ_TOOL_COMMAND_TABLE_H_
