// The table of commands: each row carries its word, its usage lines, its
// synopsis, what it does, its options, how it uses the archive and its
// function (in the room that holds the command), so that in the code a new
// command is its row in command_table.cc and its function in its room. The
// usage text, --help, the manual page and the shell completion are all made
// from it.
#pragma once

#include <span>
#include <string_view>

#include "tool/run/run_state.h"

namespace vkz {

// Whether a command only reads the archive (it then holds the archive's
// lock shared for its whole run, so that it never sees a patch half done),
// changes it (its transaction holds the lock exclusive), makes a new one and
// opens none, or only glances at its names without the lock (the shell
// completion, which must not hang behind a long patch run: beside a run that
// rewrites the table it offers the names it read, or none when the table did
// not check).
enum class archive_access { reads, changes, makes, glances };

// What a command does with a word past the operands it takes.
enum class extra_operands {
  refused,   // "unexpected argument %s" and the usage lines, -1, nothing opened
  ignored,   // "vkz_tool: ignoring argument %s" on standard error, as ever
  selected,  // an entry pattern, as -i takes it
};

// The operands a command takes after its word, options aside: `least` of
// them are needed (fewer print the usage lines, once the archive is open, as
// ever), `most` are used, and the words past those are `extra`. The
// dispatcher checks them, so a command sees from 0 to `most` operands and
// at least `least`.
struct operand_rule {
  unsigned least;
  unsigned most;
  extra_operands extra;
};

struct command_row {
  const char* word;
  const char* usage[2];  // one or two lines; an unused one is nullptr
  // Rows of one group print their usage lines together, in table order,
  // when an argument is missing; nullptr for a row on its own.
  const char* usage_group;
  const char* synopsis;     // every argument named: "vkz_tool extract_file NAME [DIR]"
  const char* description;  // one line, for the list of every command
  const char* details;      // lines for its own help: arguments, forms, rules
  command_function run;
  // Whether the command is in the usage text printed without a command word.
  bool in_usage_text;
  archive_access access;
  unsigned options;  // the option flags it accepts besides --help (tool/run/options.h)
  // How the command uses the entry table: streamed when it needs no index
  // (one lookup or one pass), so that its memory does not grow with the
  // table.
  archive::table_use table;
  // Whether standard output carries data (an entry's bytes), so that every
  // message of the run goes to standard error (see output_is_data).
  bool data_output;
  operand_rule operands;
  // Whether the command runs on an archive whose table does not check when
  // backup.tmp records the table's layout (patch/table_records.h): a run
  // killed while it rewrote the table left it so, and restore puts it back.
  bool runs_without_table = false;
};

// Whether standard output of a run of `row` with `settings` carries data for
// a program (an entry's bytes, NUL-ended names): every message, usage line
// and option error of the run then goes to standard error.
bool output_is_data(const command_row& row, const command_settings& settings);

// Every command, in the order words are looked up and texts list them.
std::span<const command_row> command_rows();

// The row of `word`, by exact, case-sensitive comparison; nullptr if none.
// Besides those of command_rows(), it finds the rows that no text lists:
// "__complete", what the shell completions ask the tool.
const command_row* find_command(const char* word);

// How -i and -x patterns match: the text that ends the help of each command
// that takes them, after "PATTERNS: ", and the manual's PATTERNS section.
std::string_view pattern_rules_text();

// Prints the usage lines that the command prints when an argument is
// missing: those of every row of its group.
void print_short_usage(const char* word, message_sink& out);

}  // namespace vkz

