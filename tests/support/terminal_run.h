// Runs of vkz_tool with standard output, standard error or both on a
// terminal: a pseudo-terminal in raw mode, so that the bytes the tool writes
// there arrive as written.
#ifndef VKZ_TESTS_SUPPORT_TERMINAL_RUN_H_
#define VKZ_TESTS_SUPPORT_TERMINAL_RUN_H_

#include <string>
#include <utility>
#include <vector>

#include "tests/support/test_env.h"

namespace vkz::testing {

#ifndef _WIN32
// Which standard streams of a run are the terminal.
enum terminal_streams : unsigned {
  output_on_terminal = 1,
  errors_on_terminal = 2,
};

// Runs vkz_tool in the current directory with the streams `on_terminal`
// names on one terminal and the others captured into result.output and
// result.errors; what reached the terminal, in the order it came, is in
// `terminal`. The exit status as run_vkz_tool gives it, -1 when the run
// could not be made. `variables` (NAME, value) are set for the run; with
// `test_build` the test build runs, whose test points they may steer.
run_result run_vkz_tool_on_terminal(
    const std::vector<std::string>& arguments, unsigned on_terminal, std::string* terminal,
    const std::vector<std::pair<std::string, std::string>>& variables = {},
    bool test_build = false);
#endif

}  // namespace vkz::testing

#endif  // VKZ_TESTS_SUPPORT_TERMINAL_RUN_H_
