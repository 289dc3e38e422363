#include "tool/run/float_text.h"

#include <charconv>
#include <cstring>
#include <system_error>

#include "base/ascii.h"

namespace vkz {
namespace {

constexpr uint32_t sign_bit = 0x80000000u;
constexpr uint32_t exponent_bits = 0x7F800000u;
constexpr uint32_t fraction_bits = 0x007FFFFFu;
// The fraction of the NaN that arithmetic makes, as "nan" stands for it.
constexpr uint32_t quiet_bit = 0x00400000u;

bool is_nan_bits(uint32_t bits) {
  return (bits & exponent_bits) == exponent_bits && (bits & fraction_bits) != 0;
}

bool read_payload(std::string_view digits, uint32_t* payload) {
  int base = 10;
  if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
    base = 16;
    digits.remove_prefix(2);
  }
  const char* end = digits.data() + digits.size();
  uint32_t value = 0;
  const std::from_chars_result read = std::from_chars(digits.data(), end, value, base);
  if (read.ec != std::errc() || read.ptr != end || value == 0 || value > fraction_bits) {
    return false;
  }
  *payload = value;
  return true;
}

}  // namespace

std::string float_text(uint32_t bits) {
  if (is_nan_bits(bits)) {
    std::string text = (bits & sign_bit) != 0 ? "-nan" : "nan";
    const uint32_t payload = bits & fraction_bits;
    if (payload == quiet_bit) return text;
    char digits[16];
    const std::to_chars_result end = std::to_chars(digits, digits + sizeof digits, payload, 16);
    return text.append("(0x").append(digits, end.ptr).append(")");
  }
  float value = 0;
  std::memcpy(&value, &bits, sizeof value);
  char text[64];
  const std::to_chars_result end = std::to_chars(text, text + sizeof text, value);
  return std::string(text, end.ptr);
}

nan_text read_nan_text(std::string_view text, uint32_t* bits) {
  uint32_t sign = 0;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    sign = text[0] == '-' ? sign_bit : 0;
    text.remove_prefix(1);
  }
  if (text.size() < 3 || !ascii_equal_ignoring_case(text.substr(0, 3), "nan")) {
    return nan_text::not_nan;
  }
  text.remove_prefix(3);
  uint32_t payload = quiet_bit;
  if (!text.empty() && text != "()") {
    if (text.front() != '(' || text.back() != ')' ||
        !read_payload(text.substr(1, text.size() - 2), &payload)) {
      return nan_text::invalid;
    }
  }
  *bits = sign | exponent_bits | payload;
  return nan_text::read;
}

}  // namespace vkz
