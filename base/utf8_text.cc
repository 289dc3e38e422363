/*
 * A single decoder decides what counts as UTF-8; the validity scan and the escaping both advance
 * by the length it returns, so they agree on which bytes are bad. In the other direction, the
 * UTF-16 conversion joins surrogate pairs into code points and passes each to the encoder, which
 * appends to the caller's string. No state is kept between calls.
 */
#include "base/utf8_text.h"

#include <cstdint>

namespace vkz {

std::size_t utf8_sequence_length(std::string_view text) {
  if (text.empty()) return 0;
  const auto byte = [&text](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  unsigned char low = 0x80;  // the bounds of the second byte
  unsigned char high = 0xBF;
  // C0 and C1 are left out: they could only spell points below 0x80, which take one byte.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // overlong
    if (lead == 0xED) high = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;   // overlong
    if (lead == 0xF4) high = 0x8F;  // past U+10FFFF
  } else {
    return 0;
  }
  // The size test must come first, so that a cut-off sequence is not read past its end. ED A0 80,
  // which would be U+D800, fails here because A0 is above 9F.
  if (text.size() < length || byte(1) < low || byte(1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
  }
  return length;
}

void append_code_point(uint32_t point, std::string* out) {
  const auto put = [out](uint32_t bits) { out->push_back(static_cast<char>(bits)); };
  if (point < 0x80) {
    put(point);
  } else if (point < 0x800) {
    put(0xC0 | (point >> 6));
    put(0x80 | (point & 0x3F));
  } else if (point < 0x10000) {
    // U+20AC gives E2, 82, AC.
    put(0xE0 | (point >> 12));
    put(0x80 | ((point >> 6) & 0x3F));
    put(0x80 | (point & 0x3F));
  } else {
    put(0xF0 | (point >> 18));
    put(0x80 | ((point >> 12) & 0x3F));
    put(0x80 | ((point >> 6) & 0x3F));
    put(0x80 | (point & 0x3F));
  }
}


std::size_t first_invalid_utf8(std::string_view text) {
  for (std::size_t position = 0; position < text.size();) {
    const std::size_t length = utf8_sequence_length(text.substr(position));
    if (length == 0) return position;
    position += length;
  }
  return std::string_view::npos;
}

std::string escaped_utf8(std::string_view text) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string shown;
  for (std::size_t position = 0; position < text.size();) {
    const std::size_t length = utf8_sequence_length(text.substr(position));
    if (length != 0) {
      shown.append(text.substr(position, length));
      position += length;
      continue;
    }
    // Only one byte is consumed before decoding resumes, so C3 41 is shown as \xC3A and the valid
    // letter survives.
    const auto byte = static_cast<unsigned char>(text[position++]);
    shown += "\\x";
    shown += digits[byte >> 4];
    shown += digits[byte & 0xF];
  }
  return shown;
}

bool utf8_from_utf16(std::string_view bytes, bool big_endian, std::string* out) {
  if (bytes.size() % 2 != 0) return false;
  const auto unit = [&](std::size_t i) {
    const auto first = static_cast<unsigned char>(bytes[i]);
    const auto second = static_cast<unsigned char>(bytes[i + 1]);
    return big_endian ? static_cast<uint32_t>(first << 8 | second)
                      : static_cast<uint32_t>(second << 8 | first);
  };
  for (std::size_t i = 0; i < bytes.size(); i += 2) {
    uint32_t point = unit(i);
    // A proper trail is consumed with its lead below, so one met here is unpaired. On failure,
    // `out` keeps what was already appended.
    if (point >= 0xDC00 && point <= 0xDFFF) return false;
    if (point >= 0xD800 && point <= 0xDBFF) {
      if (i + 2 >= bytes.size()) return false;
      const uint32_t trail = unit(i + 2);
      if (trail < 0xDC00 || trail > 0xDFFF) return false;
      // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600.
      point = 0x10000 + ((point - 0xD800) << 10) + (trail - 0xDC00);
      i += 2;
    }
    append_code_point(point, out);
  }
  return true;
}

}  // namespace vkz
