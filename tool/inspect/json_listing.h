// list_files --json: the listing as one JSON document.
#pragma once

#include "tool/run/run_state.h"
#include "tool/select/name_pattern.h"

namespace vkz {

// Writes {"entries":[...]} to state.out: for every entry `selection` picks,
// in table order, one object a line with the fields of -l, "name" (as listed,
// with "name_bytes" beside it when it is not UTF-8; tool/run/json_text.h),
// "size", "part" and "offset" (in the part). The table is read again as it
// is listed, so that memory stays the same whatever the number of entries.
// False when it no longer reads as it was checked; the document is closed
// all the same.
bool list_as_json(tool_state& state, name_selection& selection);

}  // namespace vkz
