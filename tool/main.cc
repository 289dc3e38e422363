// The program's entry. On Windows the command line is taken as UTF-16 and
// handed on as UTF-8, so that names typed in any script are found. Closed
// standard descriptors are filled first, before any file is opened.
#ifdef _WIN32
#include <algorithm>
#include <string>
#include <vector>
#endif

#include "base/messages.h"
#include "base/platform.h"
#include "tool/cli/tool.h"

namespace {

// Whether the run can go on: a descriptor left closed could become an
// archive file, written to as standard output.
bool fill_closed_standard_descriptors() {
  if (vkz::open_closed_standard_descriptors()) return true;
  vkz::print_error_text(
      "vkz_tool: unable to open the null device for a closed standard descriptor\n");
  return false;
}

}  // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
  if (!fill_closed_standard_descriptors()) return 255;
  std::vector<std::string> arguments(static_cast<std::size_t>(argc));
  std::transform(argv, argv + argc, arguments.begin(), vkz::utf8_text);
  std::vector<const char*> pointers(arguments.size() + 1, nullptr);
  std::transform(arguments.begin(), arguments.end(), pointers.begin(),
                 [](const std::string& argument) { return argument.c_str(); });
  return vkz::run_tool(argc, pointers.data());
}
#else
int main(int argc, char** argv) {
  if (!fill_closed_standard_descriptors()) return 255;
  return vkz::run_tool(argc, argv);
}
#endif
