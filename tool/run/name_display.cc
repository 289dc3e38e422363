#include "tool/run/name_display.h"

namespace vkz {
namespace {

void append_escaped_byte(std::string& out, unsigned char byte) {
  constexpr char named[] = "abtnvfr";  // \a (7) ... \r (13)
  if (byte >= 7 && byte <= 13) {
    out += '\\';
    out += named[byte - 7];
    return;
  }
  constexpr char hex[] = "0123456789ABCDEF";
  out += "\\x";
  out += hex[byte >> 4];
  out += hex[byte & 0xF];
}

}  // namespace

void append_displayed_name(std::string& out, std::string_view name, bool escape) {
  if (!escape) {
    out += name;
    return;
  }
  for (std::size_t i = 0; i < name.size(); ++i) {
    const auto byte = static_cast<unsigned char>(name[i]);
    const bool c1_control = byte == 0xC2 && i + 1 < name.size() &&
                            static_cast<unsigned char>(name[i + 1]) >= 0x80 &&
                            static_cast<unsigned char>(name[i + 1]) <= 0x9F;
    if (c1_control) {
      append_escaped_byte(out, byte);
      append_escaped_byte(out, static_cast<unsigned char>(name[++i]));
    } else if (byte < 0x20 || byte == 0x7F) {
      append_escaped_byte(out, byte);
    } else if (byte == '\\') {
      out += "\\\\";
    } else {
      out += name[i];
    }
  }
}

}  // namespace vkz
