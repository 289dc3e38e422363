// The numbers of the value commands read straight from their rules
// (tool/edit/arguments.h, tool/run/float_text.h), without the tool's code,
// for the fuzzers to check the tool's parsers against.
#ifndef VKZ_FUZZ_REFERENCE_NUMBERS_H_
#define VKZ_FUZZ_REFERENCE_NUMBERS_H_

#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

namespace vkz::fuzzing {

inline std::string_view without_leading_space(std::string_view text) {
  while (!text.empty() && std::strchr(" \t\n\v\f\r", text.front()) != nullptr &&
         text.front() != '\0') {
    text.remove_prefix(1);
  }
  return text;
}

inline int digit_value(char c, int base) {
  int value = 99;
  if (c >= '0' && c <= '9') value = c - '0';
  if (c >= 'a' && c <= 'f') value = c - 'a' + 10;
  if (c >= 'A' && c <= 'F') value = c - 'A' + 10;
  return value < base ? value : -1;
}

// Digits only, at least one; their value, saturated past 2^40.
inline std::optional<uint64_t> digits(std::string_view text, int base) {
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  for (const char c : text) {
    const int digit = digit_value(c, base);
    if (digit < 0) return std::nullopt;
    value = value * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit);
    if (value > (uint64_t{1} << 40)) value = uint64_t{1} << 40;
  }
  return value;
}

// Leading white space, then "0x"/"0X" and hexadecimal digits, or an optional
// sign and decimal digits; within [minimum, maximum].
inline std::optional<int64_t> reference_integer(std::string_view text, int64_t minimum,
                                                int64_t maximum) {
  text = without_leading_space(text);
  std::optional<uint64_t> magnitude;
  bool negative = false;
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    magnitude = digits(text.substr(2), 16);
  } else {
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
      negative = text[0] == '-';
      text.remove_prefix(1);
    }
    magnitude = digits(text, 10);
  }
  if (!magnitude) return std::nullopt;
  const int64_t value =
      negative ? -static_cast<int64_t>(*magnitude) : static_cast<int64_t>(*magnitude);
  if (value < minimum || value > maximum) return std::nullopt;
  return value;
}

// A NaN text: a sign, "nan" in any case, then nothing, "()" or a payload of
// 1 ... 0x7FFFFF in parentheses, decimal or hexadecimal. nullopt when the
// text is no NaN; `valid` false when it starts like one but is none.
inline std::optional<uint32_t> reference_nan(std::string_view text, bool* valid) {
  *valid = true;
  uint32_t sign = 0;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    if (text[0] == '-') sign = 0x80000000u;
    text.remove_prefix(1);
  }
  if (text.size() < 3) return std::nullopt;
  for (int k = 0; k < 3; ++k) {
    if ((text[k] | 0x20) != "nan"[k]) return std::nullopt;
  }
  text.remove_prefix(3);
  uint32_t payload = 0x400000;
  if (!text.empty() && text != "()") {
    std::optional<uint64_t> value;
    if (text.size() >= 2 && text.front() == '(' && text.back() == ')') {
      const std::string_view inside = text.substr(1, text.size() - 2);
      value = inside.size() >= 2 && inside[0] == '0' && (inside[1] | 0x20) == 'x'
                  ? digits(inside.substr(2), 16)
                  : digits(inside, 10);
    }
    if (!value || *value == 0 || *value > 0x7FFFFF) {
      *valid = false;
      return std::nullopt;
    }
    payload = static_cast<uint32_t>(*value);
  }
  return sign | 0x7F800000u | payload;
}

// What a float text reads as, from std::from_chars rather than strtof:
// nullopt when it is not a float within range. `known` is false where the
// two may round differently (a decimal past the float range read as a
// double first), so that no answer is required there.
inline std::optional<uint32_t> reference_float(std::string_view text, bool* known) {
  *known = true;
  text = without_leading_space(text);
  bool nan_valid = true;
  if (const std::optional<uint32_t> nan = reference_nan(text, &nan_valid)) return nan;
  if (!nan_valid || text.empty()) return std::nullopt;
  bool negative = false;
  if (text[0] == '+' || text[0] == '-') {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  std::chars_format format = std::chars_format::general;
  if (text.size() >= 2 && text[0] == '0' && (text[1] | 0x20) == 'x') {
    format = std::chars_format::hex;
    text.remove_prefix(2);
    // A digit or the point must follow, or the text reads as the 0 before
    // the x with the x left over (from_chars would also take "inf" here).
    if (text.empty() || (digit_value(text[0], 16) < 0 && text[0] != '.')) return std::nullopt;
  }
  if (text.empty() || text[0] == '+' || text[0] == '-') return std::nullopt;
  float value = 0;
  const std::from_chars_result read = std::from_chars(text.data(), text.data() + text.size(),
                                                      value, format);
  if (read.ptr != text.data() + text.size() && read.ec == std::errc()) return std::nullopt;
  if (read.ec == std::errc::invalid_argument) return std::nullopt;
  if (read.ec == std::errc::result_out_of_range) {
    if (read.ptr != text.data() + text.size()) return std::nullopt;
    // Too large is refused; too small rounds to a zero or a subnormal, which
    // from_chars does not say.
    double wide = 0;
    const std::from_chars_result again =
        std::from_chars(text.data(), text.data() + text.size(), wide, format);
    if (again.ec == std::errc() && std::fabs(wide) > 1.0) return std::nullopt;
    *known = false;
    return std::nullopt;
  }
  if (negative) value = -value;
  uint32_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

}  // namespace vkz::fuzzing

#endif  // VKZ_FUZZ_REFERENCE_NUMBERS_H_
