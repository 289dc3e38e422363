// Where the command line's texts meant for standard error leave the tool
// (its hint after a usage error); everything else goes through the run's
// message sink.
#ifndef VKZ_TOOL_OUTPUT_H_
#define VKZ_TOOL_OUTPUT_H_

#include <string_view>

namespace vkz {

// Writes `text` to standard error as it is, at once.
void print_error_text(std::string_view text);

}  // namespace vkz

#endif  // VKZ_TOOL_OUTPUT_H_
