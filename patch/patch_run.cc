#include "patch/patch_run.h"

#include <algorithm>
#include <utility>

namespace vkz {

byte_source byte_source::repeated(uint32_t value) {
  return byte_source([value](uint64_t position, std::span<unsigned char> out) {
    for (std::size_t i = 0; i < out.size(); ++i) {
      const uint64_t byte_index = (position + i) % patch_value_size;
      out[i] = static_cast<unsigned char>(value >> (8 * byte_index));
    }
    return true;
  });
}

byte_source byte_source::copied(std::span<const unsigned char> bytes) {
  return byte_source([bytes](uint64_t position, std::span<unsigned char> out) {
    if (position > bytes.size() || out.size() > bytes.size() - position) return false;
    std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(position), out.size(), out.begin());
    return true;
  });
}

byte_source byte_source::filled_by(filler fill) { return byte_source(std::move(fill)); }

}  // namespace vkz
