// The program's entry. On Windows the command line is taken as UTF-16 and
// handed on as UTF-8, so that names typed in any script are found.
#include "tool/tool.h"

#ifdef _WIN32
#include <string>
#include <vector>

#include "base/platform.h"

int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> arguments;
  for (int i = 0; i < argc; ++i) arguments.push_back(vkz::utf8_text(argv[i]));
  std::vector<const char*> pointers;
  for (const std::string& argument : arguments) pointers.push_back(argument.c_str());
  pointers.push_back(nullptr);
  return vkz::run_tool(argc, pointers.data());
}
#else
int main(int argc, char** argv) { return vkz::run_tool(argc, argv); }
#endif
