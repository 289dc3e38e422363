// Where the command line's texts meant for standard error leave the tool
// (its hint after a usage error); everything else goes through the run's
// message sink.
#pragma once

#include <string_view>

namespace vkz {

// Writes `text` to standard error as it is, at once.
void print_error_text(std::string_view text);

}  // namespace vkz

