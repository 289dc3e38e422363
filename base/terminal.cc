#include "base/terminal.h"

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace vkz {
namespace {

bool is_terminal(int descriptor) {
#ifdef _WIN32
  return _isatty(descriptor) != 0;
#else
  return isatty(descriptor) != 0;
#endif
}

}  // namespace

bool standard_output_is_terminal() { return is_terminal(1); }
bool standard_error_is_terminal() { return is_terminal(2); }

}  // namespace vkz
