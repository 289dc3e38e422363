// The failure seam of the shipped tool: no operation is ever made to fail,
// and no journal is kept.
#include "base/failure_seam.h"

namespace vkz {

bool injected_failure(file_operation /*operation*/) { return false; }

bool journaling_changes() { return false; }

void journal_change(const file_change& /*change*/) {}

void reached_test_point(std::string_view /*point*/) {}

}  // namespace vkz
