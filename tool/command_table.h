// The dispatcher's table of commands: each row carries its word, its usage
// lines, a line on what it does and its function, so that a new command is
// one row and one function.
#ifndef VKZ_TOOL_COMMAND_TABLE_H_
#define VKZ_TOOL_COMMAND_TABLE_H_

#include "tool/commands.h"

namespace vkz {

// Whether a command only reads the archive (it then holds the archive's
// lock shared for its whole run, so that it never sees a patch half done) or
// changes it (its transaction holds the lock exclusive).
enum class archive_access { reads, changes };

struct command_row {
  const char* word;
  const char* usage[2];  // one or two lines; an unused one is nullptr
  const char* description;
  command_function run;
  // Whether the command is in the usage text printed without a command word.
  bool in_usage_text;
  archive_access access;
  // How the command uses the entry table: streamed when it needs no index
  // (one lookup or one pass), so that its memory does not grow with the
  // table.
  archive::table_use table;
};

// Prints the usage lines of a row, or of the row for `word`.
void print_command_usage(const command_row& row, message_sink& out);
void print_command_usage(const char* word, message_sink& out);

}  // namespace vkz

#endif  // VKZ_TOOL_COMMAND_TABLE_H_
