#include "archive/piece_reader.h"

#include "archive/record_starts.h"

namespace vkz {

bool piece_reader::make_room(std::size_t bytes, bool quietly) {
  if (room_ >= bytes) return true;
  bytes_.reset();
  starts_.reset();
  room_ = 0;
  bytes_.reset(new_items<unsigned char>(bytes, quietly));
  if (!bytes_) return false;
  starts_.reset(new_items<uint32_t>(record_starts_room(bytes), quietly));
  if (!starts_) return false;
  room_ = bytes;
  return true;
}

piece_reader::result piece_reader::read(const file& main_file, uint64_t offset, std::size_t bytes,
                                        uint32_t records, bool quietly) {
  size_ = 0;
  records_ = 0;
  // Record starts are kept as 32-bit offsets into the run.
  if (bytes == 0 || bytes > UINT32_MAX) return result::changed;
  if (!make_room(bytes, quietly)) return result::no_memory;
  if (!main_file.read_at(offset, bytes_.get(), bytes)) return result::changed;
  const std::size_t found = find_record_starts(bytes_.get(), bytes_.get() + bytes, starts_.get());
  if (found != records || starts_[found] != bytes) return result::changed;
  size_ = bytes;
  records_ = records;
  return result::read;
}

}  // namespace vkz
