#include "tool/run/json_text.h"

#include <charconv>
#include <cstddef>
#include <cstring>

#include "tool/run/float_text.h"

namespace vkz {
namespace {

constexpr char hex_digits[] = "0123456789abcdef";
constexpr std::string_view replacement_character = "\xEF\xBF\xBD";

// The length of the UTF-8 sequence that starts `bytes` (`left` of them), or
// 0 when none does; `*bad` is then the length of its maximal part: the lead
// byte and the continuation bytes that fit it, at least 1.
std::size_t sequence_length(const unsigned char* bytes, std::size_t left, std::size_t* bad) {
  const unsigned char lead = bytes[0];
  std::size_t needed = 0;
  // The range the first continuation byte must lie in: it rules out the
  // overlong forms, the surrogates and what lies past U+10FFFF.
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    needed = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    needed = 2;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    needed = 3;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    *bad = 1;
    return 0;
  }
  for (std::size_t k = 1; k <= needed; ++k) {
    if (k >= left || bytes[k] < low || bytes[k] > high) {
      *bad = k;
      return 0;
    }
    low = 0x80;
    high = 0xBF;
  }
  return needed + 1;
}

void append_unicode_escape(std::string& out, unsigned char code) {
  out += "\\u00";
  out += hex_digits[code >> 4];
  out += hex_digits[code & 0xF];
}

// An ASCII byte that a JSON string cannot hold as it is, or that a
// terminal would take as a control.
void append_escaped_ascii(std::string& out, unsigned char byte) {
  switch (byte) {
    case '"': out += "\\\""; break;
    case '\\': out += "\\\\"; break;
    case '\n': out += "\\n"; break;
    case '\t': out += "\\t"; break;
    case '\r': out += "\\r"; break;
    case '\b': out += "\\b"; break;
    case '\f': out += "\\f"; break;
    default: append_unicode_escape(out, byte);
  }
}

// Whether any of the eight bytes of `word` is one a JSON string cannot hold
// as it is or that is not plain ASCII: below 0x20, '"', '\\', DEL or from
// 0x80 on. A word at a time: most names are plain ASCII throughout.
bool needs_care(uint64_t word) {
  constexpr uint64_t ones = 0x0101010101010101ull;
  constexpr uint64_t highs = 0x8080808080808080ull;
  const auto has_zero = [](uint64_t x) { return (x - ones) & ~x & highs; };
  const uint64_t below_space = (word - ones * 0x20) & ~word & highs;
  return ((word & highs) | below_space | has_zero(word ^ (ones * '"')) |
          has_zero(word ^ (ones * '\\')) | has_zero(word ^ (ones * 0x7F))) != 0;
}

// The length of the run of plain bytes that starts `bytes`.
std::size_t plain_run(const unsigned char* bytes, std::size_t size) {
  std::size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    uint64_t word = 0;
    std::memcpy(&word, bytes + i, sizeof word);
    if (needs_care(word)) break;
  }
  while (i < size && bytes[i] >= 0x20 && bytes[i] < 0x7F && bytes[i] != '"' && bytes[i] != '\\') {
    ++i;
  }
  return i;
}

}  // namespace

bool append_json_string(std::string& out, std::string_view text) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t size = text.size();
  bool valid = true;
  out += '"';
  std::size_t plain_start = 0;
  std::size_t i = 0;
  while (i < size) {
    i += plain_run(bytes + i, size - i);
    if (i == size) break;
    const unsigned char byte = bytes[i];
    out.append(text.data() + plain_start, i - plain_start);
    if (byte < 0x80) {
      append_escaped_ascii(out, byte);
      ++i;
    } else {
      std::size_t bad = 0;
      const std::size_t length = sequence_length(bytes + i, size - i, &bad);
      if (length == 0) {
        out += replacement_character;
        valid = false;
        i += bad;
      } else if (byte == 0xC2 && bytes[i + 1] <= 0x9F) {
        append_unicode_escape(out, bytes[i + 1]);  // a C1 control
        i += length;
      } else {
        out.append(text.data() + i, length);
        i += length;
      }
    }
    plain_start = i;
  }
  out.append(text.data() + plain_start, size - plain_start);
  out += '"';
  return valid;
}

void append_json_name(std::string& out, std::string_view name) {
  out += "\"name\":";
  if (append_json_string(out, name)) return;
  out += ",\"name_bytes\":\"";
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    out += hex_digits[byte >> 4];
    out += hex_digits[byte & 0xF];
  }
  out += '"';
}

void append_json_number(std::string& out, uint64_t value) {
  char digits[24];
  const std::to_chars_result end = std::to_chars(digits, digits + sizeof digits, value);
  out.append(digits, end.ptr);
}

void append_json_float(std::string& out, uint32_t bits) {
  constexpr uint32_t exponent_bits = 0x7F800000u;
  constexpr uint32_t negative_zero = 0x80000000u;
  if ((bits & exponent_bits) == exponent_bits) {
    append_json_string(out, float_text(bits));
  } else if (bits == negative_zero) {
    out += "-0.0";
  } else {
    out += float_text(bits);
  }
}

}  // namespace vkz
