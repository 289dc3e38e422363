// What one run of a command owns, and the form every command takes: the
// run's state and the whole command line without its options (argv[1] is
// the command word), returning the exit status.
#pragma once

#include <vector>

#include "archive/archive.h"
#include "base/messages.h"
#include "tool/run/options.h"

namespace vkz {

// What one run owns from the open of the archive to the exit.
struct tool_state {
  explicit tool_state(message_sink& sink) : out(sink), messages(sink) {}
  tool_state(message_sink& output, message_sink& said) : out(output), messages(said) {}

  // Standard output: what the command prints and, unless its output is data
  // (an entry's bytes, NUL-ended names), every message, in order.
  message_sink& out;
  // Where the messages go: `out`, or standard error when the output is
  // data. A command whose output may be data says its messages here.
  message_sink& messages;
  archive arch;
  // Reused by the extraction commands for every entry they stream.
  std::vector<unsigned char> extraction_buffer;
  // What the command's options asked for.
  command_settings settings;
  // Whether names are printed with control characters escaped: standard
  // output is a terminal.
  bool escape_names = false;
  // Prints the usage lines of the command `word` (with those of its group)
  // that a command prints when an argument is missing. Set by the command
  // line, which owns the table they come from.
  void (*print_short_usage)(const char* word, message_sink& out) = nullptr;
};

using command_function = int (*)(tool_state& state, int argc, const char* const* argv);

}  // namespace vkz

