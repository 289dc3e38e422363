/*
 * Loads one run of table records into a reused buffer, which for_each_record then walks.
 */
#include "archive/piece_reader.h"

namespace vkz {

piece_reader::result piece_reader::read(const file& main_file, uint64_t offset, std::size_t bytes,
                                        uint32_t records, bool quietly) {
  // Until the read succeeds the run counts as empty, so stale records are never walked.
  size_ = 0;
  records_ = 0;
  if (bytes == 0) return result::changed;
  if (!bytes_.make_room(bytes, quietly)) return result::no_memory;
  if (!main_file.read_at(offset, bytes_.get(), bytes)) return result::changed;
  size_ = bytes;
  records_ = records;
  return result::read;
}

}  // namespace vkz
