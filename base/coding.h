// Little-endian encoding of the fixed-width numbers used by the archive and
// by "backup.tmp". Every multi-byte field of the tool's files goes through
// these helpers, so byte order is decided in one place.
#ifndef VKZ_BASE_CODING_H_
#define VKZ_BASE_CODING_H_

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

}  // namespace vkz

#endif  // VKZ_BASE_CODING_H_
