/*
 * Produces the bytes of a run for whatever range is asked, from a repeated value or a span.
 */
#include "patch/patch_run.h"

#include <algorithm>

namespace vkz {

bool byte_source::fill(uint64_t position, std::span<unsigned char> out) const {
  if (from_ == nullptr) {
    const auto value = static_cast<uint32_t>(size_);
    for (std::size_t i = 0; i < out.size(); ++i) {
      // Counted from the run's start, so batches stay in step: position 6 begins with byte 2 of
      // the value.
      const uint64_t byte_index = (position + i) % patch_value_size;
      out[i] = static_cast<unsigned char>(value >> (8 * byte_index));
    }
    return true;
  }
  if (position > size_ || out.size() > size_ - position) return false;
  const auto* bytes = static_cast<const unsigned char*>(from_);
  std::copy_n(bytes + position, out.size(), out.begin());
  return true;
}

}  // namespace vkz
