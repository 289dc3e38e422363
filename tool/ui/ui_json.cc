#include "tool/ui/ui_json.h"

#include <charconv>

#include "base/utf8_text.h"

namespace vkz {
namespace {

constexpr char hex_digits[] = "0123456789abcdef";

void append_escaped_byte(unsigned char byte, std::string& json) {
  switch (byte) {
    case '"': json += "\\\""; return;
    case '\\': json += "\\\\"; return;
    case '\n': json += "\\n"; return;
    case '\r': json += "\\r"; return;
    case '\t': json += "\\t"; return;
    default: break;
  }
  if (byte < 0x20 || byte == 0x7F) {
    json += "\\u00";
    json += hex_digits[byte >> 4];
    json += hex_digits[byte & 0xF];
    return;
  }
  json += static_cast<char>(byte);
}

int hex_value(char digit) {
  if (digit >= '0' && digit <= '9') return digit - '0';
  if (digit >= 'a' && digit <= 'f') return digit - 'a' + 10;
  if (digit >= 'A' && digit <= 'F') return digit - 'A' + 10;
  return -1;
}

}  // namespace

void append_json_string(std::string_view text, std::string& json) {
  json += '"';
  while (!text.empty()) {
    const std::size_t bad = first_invalid_utf8(text);
    const std::string_view good = text.substr(0, bad);
    for (const char c : good) append_escaped_byte(static_cast<unsigned char>(c), json);
    if (bad == std::string_view::npos) break;
    json += "\xEF\xBF\xBD";
    text.remove_prefix(bad + 1);
  }
  json += '"';
}

void append_json_name(std::string_view key, std::string_view name, std::string& json) {
  json += '"';
  json += key;
  json += "\":";
  append_json_string(name, json);
  json += ",\"";
  json += key;
  json += "_hex\":\"";
  json += hex_text(name);
  json += '"';
}

void append_json_number(uint64_t number, std::string& json) {
  char digits[24];
  const std::to_chars_result end = std::to_chars(digits, digits + sizeof digits, number);
  json.append(digits, end.ptr);
}

std::string hex_text(std::string_view bytes) {
  std::string hex;
  hex.reserve(bytes.size() * 2);
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    hex += hex_digits[byte >> 4];
    hex += hex_digits[byte & 0xF];
  }
  return hex;
}

bool bytes_from_hex(std::string_view hex, std::string* bytes) {
  if (hex.size() % 2 != 0) return false;
  bytes->clear();
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int high = hex_value(hex[i]);
    const int low = hex_value(hex[i + 1]);
    if (high < 0 || low < 0) return false;
    *bytes += static_cast<char>(high * 16 + low);
  }
  return true;
}

}  // namespace vkz
