// The compiler's and the processor's builtins the tool uses, each with a
// plain form for compilers and processors that lack it; the only place
// outside the platform files that asks which compiler or processor it is.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#if defined(__GNUC__) || defined(__clang__)
#define VKZ_PRINTF_FORMAT(format_index, first_argument) \
  __attribute__((format(printf, format_index, first_argument)))
#else
#define VKZ_PRINTF_FORMAT(format_index, first_argument)
#endif

namespace vkz {

// Asks the processor for memory that will be read soon. A hint only:
// compilers without the builtin do nothing.
inline void prefetch_for_reading(const void* address) {
#if defined(__GNUC__) || defined(__clang__)
  __builtin_prefetch(address);
#else
  static_cast<void>(address);
#endif
}

// Bit k set for each zero byte k of the 64 bytes at `bytes`, which must all
// be readable: with SSE2 in four compares and no branch, otherwise byte by
// byte.
inline uint64_t zero_bytes_of_64(const unsigned char* bytes) {
  uint64_t zeros = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  for (int k = 0; k < 64; k += 16) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + k));
    const auto flags = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, zero)));
    zeros |= uint64_t{flags} << k;
  }
#else
  for (int k = 0; k < 64; ++k) zeros |= uint64_t{bytes[k] == 0} << k;
#endif
  return zeros;
}

// Whether zero_bytes_of_64 is the processor's: only then does looking at 64
// bytes at once beat looking at the few a name mostly has.
inline constexpr bool zero_bytes_in_one_go =
#if defined(__SSE2__)
    true;
#else
    false;
#endif

}  // namespace vkz
