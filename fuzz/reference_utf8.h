// UTF-8 read straight from its definition, for the fuzzers' references.
#ifndef VKZ_FUZZ_REFERENCE_UTF8_H_
#define VKZ_FUZZ_REFERENCE_UTF8_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vkz::fuzzing {

// The code point of the well-formed UTF-8 sequence at `at`, and its length;
// -1, with a length of 1, when none starts there (an overlong form, a
// surrogate, past U+10FFFF).
inline int64_t point_at(std::string_view text, std::size_t at, std::size_t* length) {
  const auto lead = static_cast<unsigned char>(text[at]);
  *length = 1;
  if (lead < 0x80) return lead;
  std::size_t needed = 0;
  uint32_t point = 0;
  uint32_t least = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    needed = 2, point = lead & 0x1F, least = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    needed = 3, point = lead & 0x0F, least = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    needed = 4, point = lead & 0x07, least = 0x10000;
  } else {
    return -1;
  }
  if (at + needed > text.size()) return -1;
  for (std::size_t k = 1; k < needed; ++k) {
    const auto next = static_cast<unsigned char>(text[at + k]);
    if ((next & 0xC0) != 0x80) return -1;
    point = (point << 6) | (next & 0x3F);
  }
  if (point < least || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) return -1;
  *length = needed;
  return point;
}

// `text` a character at a time: a well-formed sequence is its code point, a
// byte that is not part of one is 0x110000 + the byte, a character of its
// own.
inline std::u32string characters(std::string_view text) {
  std::u32string out;
  for (std::size_t at = 0, length = 0; at < text.size(); at += length) {
    const int64_t point = point_at(text, at, &length);
    out.push_back(point < 0 ? static_cast<char32_t>(0x110000 + static_cast<unsigned char>(text[at]))
                            : static_cast<char32_t>(point));
  }
  return out;
}

}  // namespace vkz::fuzzing

#endif  // VKZ_FUZZ_REFERENCE_UTF8_H_
