// The failure seam of the shipped tool: no operation is ever made to fail.
#include "base/failure_seam.h"

namespace vkz {

bool injected_failure(file_operation /*operation*/) { return false; }

}  // namespace vkz
