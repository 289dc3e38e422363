// Copying a listed name into a block of lines.
#pragma once

#include <cstddef>
#include <cstring>

namespace vkz {

// Copies `length` bytes: a name, mostly. Fixed-size copies that may overlap
// are made in line, where a call would cost more than the copy itself.
inline void copy_name(char* to, const char* from, std::size_t length) {
  if (length >= 16 && length <= 64) {
    const std::size_t half = length >= 32 ? 32 : 16;
    std::memcpy(to, from, half);
    std::memcpy(to + length - half, from + length - half, half);
    if (length > 2 * half) std::memcpy(to + half, from + half, length - 2 * half);
    return;
  }
  std::memcpy(to, from, length);
}

}  // namespace vkz
