#include "tool/cli/output.h"

#include <cstdio>

#include "base/platform.h"

namespace vkz {

void print_error_text(std::string_view text) {
  write_standard_stream(stderr, text);
  std::fflush(stderr);
}

}  // namespace vkz
