// Finding the zero byte that ends a stored name.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "archive/format.h"
#include "base/builtins.h"

namespace vkz {

// The first zero byte of [from, end), or nullptr. Names are short: eight
// bytes at a time, in line, beat a call that is made for long runs.
inline const unsigned char* find_zero_byte(const unsigned char* from, const unsigned char* end) {
  if constexpr (std::endian::native == std::endian::little) {
    constexpr uint64_t ones = 0x0101010101010101;
    constexpr uint64_t highs = 0x8080808080808080;
    for (; end - from >= 8; from += 8) {
      uint64_t word = 0;
      std::memcpy(&word, from, 8);
      // The lowest byte flagged is the first zero (higher flags may be
      // false ones, borrowed from it).
      const uint64_t zeros = (word - ones) & ~word & highs;
      if (zeros != 0) return from + std::countr_zero(zeros) / 8;
    }
  }
  return static_cast<const unsigned char*>(
      std::memchr(from, 0, static_cast<std::size_t>(end - from)));
}

// The zero byte that ends the name of the record that begins at `record`, or
// nullptr when the record does not end before `end`. Most names end within
// 64 bytes, which the processor looks at in one go where it can: no branch
// then depends on a name's length.
inline const unsigned char* name_end(const unsigned char* record, const unsigned char* end) {
  if (end - record <= static_cast<std::ptrdiff_t>(record_fixed_size)) return nullptr;
  const unsigned char* name = record + record_fixed_size;
  if (zero_bytes_in_one_go && end - name >= 64) {
    const uint64_t zeros = zero_bytes_of_64(name);
    if (zeros != 0) return name + std::countr_zero(zeros);
    return find_zero_byte(name + 64, end);
  }
  return find_zero_byte(name, end);
}

}  // namespace vkz
