#include "tool/run/name_display.h"

#include "base/utf8_text.h"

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
  for (std::size_t i = 0; i < name.size();) {
    const auto byte = static_cast<unsigned char>(name[i]);
    if (byte < 0x80) {
      if (byte < 0x20 || byte == 0x7F) {
        append_escaped_byte(out, byte);
      } else if (byte == '\\') {
        out += "\\\\";
      } else {
        out += name[i];
      }
      ++i;
      continue;
    }
    const std::size_t length = utf8_sequence_length(name.substr(i));
    const bool c1_control =
        length == 2 && byte == 0xC2 && static_cast<unsigned char>(name[i + 1]) <= 0x9F;
    if (length == 0 || c1_control) {
      // Each byte of it escaped.
      const std::size_t end = i + (length == 0 ? 1 : length);
      for (; i < end; ++i) append_escaped_byte(out, static_cast<unsigned char>(name[i]));
      continue;
    }
    out.append(name.substr(i, length));
    i += length;
  }
}

message_sink& operator<<(message_sink& out, displayed_text name) {
  if (!out.reaches_terminal()) {
    out.add(name.text);
    return out;
  }
  std::string shown;
  append_displayed_name(shown, name.text, true);
  out.add(shown);
  return out;
}

}  // namespace vkz
