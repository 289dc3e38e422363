// Whether the records an entry table announces are all there.
#pragma once

#include <cstdint>

#include "base/platform.h"

namespace vkz {

// True when the first `count` records of the table (`table_size` bytes after
// the header of `main_file`) each fit in it whole, one after another, and
// can be read, walked once from the first record.
bool table_records_fit(const file& main_file, uint32_t table_size, uint32_t count);

}  // namespace vkz
