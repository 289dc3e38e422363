// A run of whole neighbouring records of the entry table, read into memory
// of its own: what a thread goes through beside others that each read
// another run.
#pragma once

#include <cstddef>
#include <cstdint>

#include "archive/format.h"
#include "archive/zero_byte.h"
#include "base/malloc_memory.h"
#include "base/platform.h"

namespace vkz {

// Its memory comes from malloc (base/malloc_memory.h) and is kept from one
// read to the next: about the run's size.
class piece_reader {
 public:
  enum class result { read, changed, no_memory };

  // Reads the `bytes` bytes of `main_file` from `offset`, which held exactly
  // `records` records whole when the table was checked: `changed` when they
  // can no longer be read; `no_memory`, quietly or after the run's
  // out-of-memory handler, when there is none for them.
  result read(const file& main_file, uint64_t offset, std::size_t bytes, uint32_t records,
              bool quietly);

  // Walks the records read, calling visit(record, name_length) for each in
  // order until it returns false: `changed` when they are no longer the
  // records the check found (a name that runs past the run's end, or a run
  // that does not end with its last record), whether or not `visit`
  // stopped, so that nothing is taken from a run that changed. The records
  // are walked once, each name used as its zero byte is found.
  template <typename visitor>
  [[nodiscard]] result for_each_record(visitor&& visit) const {
    const unsigned char* record = bytes_.get();
    const unsigned char* end = record + size_;
    bool visiting = true;
    for (uint32_t k = 0; k < records_; ++k) {
      const unsigned char* zero = name_end(record, end);
      if (zero == nullptr) return result::changed;
      const auto name_length = static_cast<std::size_t>(zero - record) - record_fixed_size;
      if (visiting) visiting = visit(record, name_length);
      record = zero + 1;
    }
    return record == end ? result::read : result::changed;
  }
  std::size_t bytes() const { return size_; }
  // Room for reads of up to `bytes` bytes, taken now; false, quietly or
  // after the run's out-of-memory handler, when there is none.
  bool make_room(std::size_t bytes, bool quietly) { return bytes_.make_room(bytes, quietly); }

 private:
  malloc_buffer<unsigned char> bytes_;
  std::size_t size_ = 0;
  uint32_t records_ = 0;
};

}  // namespace vkz
