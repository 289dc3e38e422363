/*
 * Draws `count` records from one cursor and fails at the first it cannot hand out; a `count` of
 * zero passes.
 */
#include "archive/table_check.h"

#include <cstddef>

#include "archive/table_cursor.h"

namespace vkz {

bool table_records_fit(const file& main_file, uint32_t table_size, uint32_t count) {
  table_cursor cursor(main_file, table_size);
  for (uint32_t i = 0; i < count; ++i) {
    const unsigned char* record = nullptr;
    std::size_t name_length = 0;
    if (!cursor.next(&record, &name_length)) return false;
  }
  return true;
}

}  // namespace vkz
