// UTF-8 text checked, escaped for display, and made from UTF-16: the
// encodings a patch list or a name may come in, judged the same way on every
// system.
#ifndef VKZ_BASE_UTF8_TEXT_H_
#define VKZ_BASE_UTF8_TEXT_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vkz {

// The length of the well-formed UTF-8 sequence at the start of `text` (1 to
// 4), or 0 when none starts there.
std::size_t utf8_sequence_length(std::string_view text);

// Appends the code point `point` (below U+110000) to `out` as UTF-8.
void append_code_point(uint32_t point, std::string* out);

// The position of the first byte of `text` that does not start a well-formed
// UTF-8 sequence (an overlong form, a surrogate or a code point past
// U+10FFFF is not one), or std::string_view::npos when it is all UTF-8.
std::size_t first_invalid_utf8(std::string_view text);

inline bool is_utf8(std::string_view text) {
  return first_invalid_utf8(text) == std::string_view::npos;
}

// `text` with every byte that is not part of well-formed UTF-8 written as
// \xHH, so that it can be shown without garbling what follows.
std::string escaped_utf8(std::string_view text);

// Appends the UTF-16 text `bytes` (little- or big-endian code units) to
// `out` as UTF-8. False for an odd number of bytes or a surrogate without
// its pair.
bool utf8_from_utf16(std::string_view bytes, bool big_endian, std::string* out);

}  // namespace vkz

#endif  // VKZ_BASE_UTF8_TEXT_H_
