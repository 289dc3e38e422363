// Whether the tool's output reaches a person: a terminal or console shows
// escaped names and a progress line rewritten in place.
#ifndef VKZ_BASE_TERMINAL_H_
#define VKZ_BASE_TERMINAL_H_

namespace vkz {

bool standard_output_is_terminal();
bool standard_error_is_terminal();

}  // namespace vkz

#endif  // VKZ_BASE_TERMINAL_H_
