// The few places where the command line's own texts (usage, help, option
// errors) leave the tool: standard output and standard error.
#ifndef VKZ_TOOL_OUTPUT_H_
#define VKZ_TOOL_OUTPUT_H_

#include <string_view>

namespace vkz {

// Writes `text` to standard output as it is.
void print_text(std::string_view text);

// Writes `text` to standard error as it is, at once.
void print_error_text(std::string_view text);

}  // namespace vkz

#endif  // VKZ_TOOL_OUTPUT_H_
