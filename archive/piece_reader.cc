#include "archive/piece_reader.h"

#include "archive/record_starts.h"

namespace vkz {

piece_reader::result piece_reader::read(const file& main_file, uint64_t offset, std::size_t bytes,
                                        uint32_t records, bool quietly) {
  size_ = 0;
  records_ = 0;
  // Record starts are kept as 32-bit offsets into the run.
  if (bytes == 0 || bytes > UINT32_MAX) return result::changed;
  if (!buffer_.make_room(bytes, quietly)) return result::no_memory;
  if (!main_file.read_at(offset, buffer_.bytes.get(), bytes)) return result::changed;
  const std::size_t found =
      find_record_starts(buffer_.bytes.get(), buffer_.bytes.get() + bytes, buffer_.starts.get());
  if (found != records || buffer_.starts[found] != bytes) return result::changed;
  size_ = bytes;
  records_ = records;
  return result::read;
}

}  // namespace vkz
