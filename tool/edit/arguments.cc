#include "tool/edit/arguments.h"

#include <cerrno>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "tool/run/float_text.h"

namespace vkz {
namespace {

bool is_c_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Reads an optionally signed decimal number, or an unsigned hexadecimal one
// with a 0x or 0X prefix, into [minimum, maximum].
bool parse_integer(const char* text, int64_t minimum, int64_t maximum, int64_t* result) {
  if (text == nullptr) return false;
  while (is_c_space(*text)) ++text;
  bool negative = false;
  int base = 10;
  if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text += 2;
  } else if (*text == '+' || *text == '-') {
    negative = *text == '-';
    ++text;
  }
  // Digits only, up to the end: from_chars itself takes no sign, prefix or
  // blank here, and reports an empty or too long number.
  const char* end = text + std::strlen(text);
  uint64_t magnitude = 0;
  const std::from_chars_result read = std::from_chars(text, end, magnitude, base);
  if (read.ec != std::errc() || read.ptr != end) return false;
  const uint64_t limit = negative ? 0 - static_cast<uint64_t>(minimum < 0 ? minimum : 0)
                                  : static_cast<uint64_t>(maximum);
  if (magnitude > limit) return false;
  const int64_t value =
      negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
  if (value < minimum || value > maximum) return false;
  *result = value;
  return true;
}

}  // namespace

bool parse_offset(const char* text, uint32_t* offset) {
  int64_t value = 0;
  if (!parse_integer(text, 0, UINT32_MAX, &value)) return false;
  *offset = static_cast<uint32_t>(value);
  return true;
}

bool parse_count(const char* text, int32_t* count) {
  int64_t value = 0;
  if (!parse_integer(text, INT32_MIN, INT32_MAX, &value)) return false;
  *count = static_cast<int32_t>(value);
  return true;
}

bool parse_uint_value(const char* text, uint32_t* bits) {
  int64_t value = 0;
  if (!parse_integer(text, INT32_MIN, UINT32_MAX, &value)) return false;
  *bits = static_cast<uint32_t>(value);
  return true;
}

bool parse_float_value(const char* text, uint32_t* bits) {
  if (text == nullptr) return false;
  const char* start = text;
  while (is_c_space(*start)) ++start;
  if (*start == '\0') return false;
  // NaNs are read here: the C library's reading differs between systems and
  // cannot keep every payload.
  const nan_text nan = read_nan_text(start, bits);
  if (nan != nan_text::not_nan) return nan == nan_text::read;
  char* end = nullptr;
  errno = 0;
  const float parsed = std::strtof(start, &end);
  if (end == start || *end != '\0') return false;
  // Every text that rounds to a finite float is taken, "3.4028235e38"
  // included; one that overflows is not, while "inf" and "nan" are.
  if (errno == ERANGE && std::isinf(parsed)) return false;
  std::memcpy(bits, &parsed, sizeof *bits);
  return true;
}

}  // namespace vkz
