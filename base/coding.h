// Little-endian encoding of the fixed-width numbers used by the archive and
// by "backup.tmp". Every multi-byte field of the tool's files goes through
// these helpers, so byte order is decided in one place.
#ifndef VKZ_BASE_CODING_H_
#define VKZ_BASE_CODING_H_

#include <cstddef>
#include <cstdint>

namespace vkz {

inline uint32_t decode_fixed32(const unsigned char* bytes) {
  return static_cast<uint32_t>(bytes[0]) |
         (static_cast<uint32_t>(bytes[1]) << 8) |
         (static_cast<uint32_t>(bytes[2]) << 16) |
         (static_cast<uint32_t>(bytes[3]) << 24);
}

inline uint64_t decode_fixed64(const unsigned char* bytes) {
  return static_cast<uint64_t>(decode_fixed32(bytes)) |
         (static_cast<uint64_t>(decode_fixed32(bytes + 4)) << 32);
}

inline void encode_fixed32(unsigned char* bytes, uint32_t value) {
  bytes[0] = static_cast<unsigned char>(value);
  bytes[1] = static_cast<unsigned char>(value >> 8);
  bytes[2] = static_cast<unsigned char>(value >> 16);
  bytes[3] = static_cast<unsigned char>(value >> 24);
}

inline void encode_fixed64(unsigned char* bytes, uint64_t value) {
  encode_fixed32(bytes, static_cast<uint32_t>(value));
  encode_fixed32(bytes + 4, static_cast<uint32_t>(value >> 32));
}

// Variable-length numbers, 7 bits a byte, lowest first, the high bit set on
// every byte but the last: small numbers take one byte.
inline constexpr std::size_t longest_varint64 = 10;

// Writes `value` at `at`, which has room for longest_varint64 bytes; the
// byte after it.
inline char* encode_varint64(char* at, uint64_t value) {
  for (; value >= 0x80; value >>= 7) *at++ = static_cast<char>(0x80 | (value & 0x7F));
  *at++ = static_cast<char>(value);
  return at;
}

// Reads a number that encode_varint64 wrote whole into the tool's own
// memory (never bytes read from a file), and moves `at` past it.
inline uint64_t take_varint64(const char*& at) {
  uint64_t value = 0;
  for (unsigned shift = 0; shift < 64; shift += 7) {
    const auto byte = static_cast<unsigned char>(*at++);
    value |= static_cast<uint64_t>(byte & 0x7F) << shift;
    if (byte < 0x80) break;
  }
  return value;
}

}  // namespace vkz

#endif  // VKZ_BASE_CODING_H_
