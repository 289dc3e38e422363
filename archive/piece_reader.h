// A run of whole neighbouring records of the entry table, read into memory
// of its own: what a thread goes through beside others that each read
// another run.
#pragma once

#include <cstddef>
#include <cstdint>

#include "archive/format.h"
#include "archive/record_starts.h"
#include "base/platform.h"

namespace vkz {

// Its memory comes from malloc (base/malloc_memory.h) and is kept from one
// read to the next: about the run's size, twice.
class piece_reader {
 public:
  enum class result { read, changed, no_memory };

  // Reads the `bytes` bytes of `main_file` from `offset`, which held exactly
  // `records` records whole when the table was checked: `changed` when they
  // no longer do; `no_memory`, quietly or after the run's out-of-memory
  // handler, when there is none for them.
  result read(const file& main_file, uint64_t offset, std::size_t bytes, uint32_t records,
              bool quietly);

  // Calls visit(record, name_length) for every record read, in order, until
  // it returns false.
  template <typename visitor>
  void for_each_record(visitor&& visit) const {
    for (uint32_t k = 0; k < records_; ++k) {
      const uint32_t start = buffer_.starts[k];
      const std::size_t name_length = std::size_t{buffer_.starts[k + 1] - start} - record_min_size;
      if (!visit(buffer_.bytes.get() + start, name_length)) return;
    }
  }
  std::size_t bytes() const { return size_; }

 private:
  record_starts_buffer buffer_;
  std::size_t size_ = 0;
  uint32_t records_ = 0;
};

}  // namespace vkz
