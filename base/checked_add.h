// Addition of offsets and sizes that tells when the sum passes the top of 64
// bits: the one guard for every range a file's numbers describe.
#pragma once

#include <cstdint>

namespace vkz {

// Whether a + b passes the top of 64 bits. When it does not and `sum` is
// given, *sum is a + b; when it does, *sum is left as it was.
inline bool add_overflows(uint64_t a, uint64_t b, uint64_t* sum = nullptr) {
  if (b > UINT64_MAX - a) return true;
  if (sum != nullptr) *sum = a + b;
  return false;
}

// a + b, or UINT64_MAX where the sum would pass it: for totals that stop at
// the top instead of wrapping around.
inline uint64_t saturating_add(uint64_t a, uint64_t b) {
  uint64_t sum = UINT64_MAX;
  add_overflows(a, b, &sum);
  return sum;
}

}  // namespace vkz
