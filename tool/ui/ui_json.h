// The JSON the page is given: strings escaped, and names that are not UTF-8
// given as text with U+FFFD in place of each bad byte beside their bytes in
// hex, so that the page can show any name and name it back exactly.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vkz {

// Appends `text` as a JSON string; bytes that are not UTF-8 become U+FFFD.
void append_json_string(std::string_view text, std::string& json);

// Appends "\"KEY\":" and the name as a string, then ",\"name_hex\":" and its
// bytes as lowercase hex: the form in which the page names it back.
void append_json_name(std::string_view key, std::string_view name, std::string& json);

void append_json_number(uint64_t number, std::string& json);

// Lowercase hex of `bytes`, and back; false for text that is not hex pairs.
std::string hex_text(std::string_view bytes);
bool bytes_from_hex(std::string_view hex, std::string* bytes);

}  // namespace vkz
