#include "tool/arguments.h"

#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdlib>

namespace vkz {
namespace {

bool is_c_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

int digit_value(char c, int base) {
  int value = base;
  if (c >= '0' && c <= '9') value = c - '0';
  else if (base == 16 && c >= 'a' && c <= 'f') value = c - 'a' + 10;
  else if (base == 16 && c >= 'A' && c <= 'F') value = c - 'A' + 10;
  return value < base ? value : -1;
}

// Reads an optionally signed decimal number, or an unsigned hexadecimal one,
// into [minimum, maximum].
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
  if (*text == '\0') return false;
  // Kept below 2^40 while reading, far beyond every range asked for here.
  constexpr int64_t overflow = int64_t{1} << 40;
  int64_t magnitude = 0;
  for (; *text != '\0'; ++text) {
    const int digit = digit_value(*text, base);
    if (digit < 0) return false;
    magnitude = magnitude * base + digit;
    if (magnitude >= overflow) return false;
  }
  const int64_t value = negative ? -magnitude : magnitude;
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

bool parse_float_value(const char* text, float* value) {
  if (text == nullptr) return false;
  const char* start = text;
  while (is_c_space(*start)) ++start;
  if (*start == '\0') return false;
  char* end = nullptr;
  errno = 0;
  const float parsed = std::strtof(start, &end);
  if (end == start || *end != '\0') return false;
  // Every text that rounds to a finite float is taken, "3.4028235e38"
  // included; one that overflows is not, while "inf" and "nan" are.
  if (errno == ERANGE && std::isinf(parsed)) return false;
  *value = parsed;
  return true;
}

}  // namespace vkz
