// Whether the records an entry table announces are all there.
#pragma once

#include <cstdint>

#include "base/platform.h"

namespace vkz {

// True when the first `count` records of the table (`table_size` bytes after
// the header of `main_file`) each fit in it whole, one after another, and
// can be read. A large table is walked on several threads at once; the
// answer is always that of one walk from its first record.
bool table_records_fit(const file& main_file, uint32_t table_size, uint32_t count);

}  // namespace vkz
