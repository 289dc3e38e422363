// The program's entry: one run does one command and returns the exit status.
#pragma once

namespace vkz {

// argv[0] is the program's name, argv[1] the command word, the rest its
// arguments. Returns 0 on success and -1 on any failure.
int run_tool(int argc, const char* const* argv);

}  // namespace vkz

