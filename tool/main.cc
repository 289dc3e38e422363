// The program's entry. On Windows the command line is taken as UTF-16 and
// handed on as UTF-8, so that names typed in any script are found.
#include "tool/cli/tool.h"

#ifdef _WIN32
#include <algorithm>
#include <string>
#include <vector>

#include "base/platform.h"

int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> arguments(static_cast<std::size_t>(argc));
  std::transform(argv, argv + argc, arguments.begin(), vkz::utf8_text);
  std::vector<const char*> pointers(arguments.size() + 1, nullptr);
  std::transform(arguments.begin(), arguments.end(), pointers.begin(),
                 [](const std::string& argument) { return argument.c_str(); });
  return vkz::run_tool(argc, pointers.data());
}
#else
int main(int argc, char** argv) { return vkz::run_tool(argc, argv); }
#endif
