/*
 * Asks is_terminal about descriptor 1 (output) and descriptor 2 (errors).
 */
#include "base/terminal.h"

#include "base/platform.h"

namespace vkz {

bool standard_output_is_terminal() { return is_terminal(1); }
bool standard_error_is_terminal() { return is_terminal(2); }

}  // namespace vkz
