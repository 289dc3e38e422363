#include "tool/cli/output.h"

#include <cstdio>

namespace vkz {

void print_error_text(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

}  // namespace vkz
