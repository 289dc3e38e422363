// How the page names entries: beside each name as text (tool/run/json_text.h:
// U+FFFD where it is not UTF-8) its bytes in hex, always, which is the form
// in which the page names it back, so that any name is reached exactly.
#pragma once

#include <string>
#include <string_view>

namespace vkz {

// Appends "\"KEY\":" and the name as a JSON string, then ",\"KEY_hex\":" and
// its bytes as lowercase hex.
void append_page_name(std::string& json, std::string_view key, std::string_view name);

// Lowercase hex of `bytes`, and back; false for text that is not hex pairs.
std::string hex_text(std::string_view bytes);
bool bytes_from_hex(std::string_view hex, std::string* bytes);

}  // namespace vkz
