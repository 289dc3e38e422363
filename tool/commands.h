// The commands the dispatcher runs. Each takes the run's state and the whole
// command line without its options (argv[1] is the command word) and returns the exit status.
#pragma once

#include <vector>

#include "archive/archive.h"
#include "base/messages.h"
#include "tool/options.h"

namespace vkz {

// What one run owns from the open of the archive to the exit.
struct tool_state {
  explicit tool_state(message_sink& sink) : out(sink) {}

  // Where every message of the run goes, in order.
  message_sink& out;
  archive arch;
  // Reused by the extraction commands for every entry they stream.
  std::vector<unsigned char> extraction_buffer;
  // What the command's options asked for.
  command_settings settings;
  // Whether names are printed with control characters escaped: standard
  // output is a terminal.
  bool escape_names = false;
};

using command_function = int (*)(tool_state& state, int argc, const char* const* argv);

int list_files(tool_state& state, int argc, const char* const* argv);
int extract_file(tool_state& state, int argc, const char* const* argv);
int extract_all(tool_state& state, int argc, const char* const* argv);
int write_float(tool_state& state, int argc, const char* const* argv);
int write_uint(tool_state& state, int argc, const char* const* argv);
int restore(tool_state& state, int argc, const char* const* argv);
int read_float(tool_state& state, int argc, const char* const* argv);
int read_uint(tool_state& state, int argc, const char* const* argv);
int apply(tool_state& state, int argc, const char* const* argv);
int info(tool_state& state, int argc, const char* const* argv);
int cat(tool_state& state, int argc, const char* const* argv);
int replace_file(tool_state& state, int argc, const char* const* argv);
int changes(tool_state& state, int argc, const char* const* argv);

}  // namespace vkz

