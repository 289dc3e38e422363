// Asking the processor for memory that will be read soon.
#pragma once

namespace vkz {

// A hint only: compilers without the builtin do nothing.
inline void prefetch_for_reading(const void* address) {
#if defined(__GNUC__) || defined(__clang__)
  __builtin_prefetch(address);
#else
  static_cast<void>(address);
#endif
}

}  // namespace vkz
