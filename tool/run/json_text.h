// The pieces of the JSON documents that --json prints: strings, names,
// numbers and float values, appended to a line being made. The documents
// are made by the commands, a line at a time, so that a listing of any size
// is written as it is walked.
//
// Every string is valid UTF-8 whatever the bytes it comes from: a sequence
// that is not UTF-8 is written as U+FFFD, one for each of its maximal parts
// (as Unicode recommends, and as Python's "replace" decoding does). '"' and
// '\' are escaped, and so are the C0 controls, DEL and the C1 controls
// (U+0080 ... U+009F), so that a document shown on a terminal cannot drive
// it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vkz {

// Appends `text`, any bytes, as a JSON string, quotes included. False when
// they are not valid UTF-8 (and were written with U+FFFD in place of what
// is not).
bool append_json_string(std::string& out, std::string_view text);

// Appends "\"name\":" and the name as a JSON string; for a name that is not
// valid UTF-8, then ",\"name_bytes\":" and its bytes as a string of
// lower-case hexadecimal digits, two a byte, so that a script gets the name
// back exactly.
void append_json_name(std::string& out, std::string_view name);

// Appends an unsigned decimal number.
void append_json_number(std::string& out, uint64_t value);

// Appends the 32-bit float with these bits: a number, in the shortest text
// that reads back as the same float ("-0.0" for negative zero, so that the
// sign is kept by readers that make integers of "-0"), or for an infinity
// or a NaN the string read_float prints ("inf", "-inf", "nan",
// "nan(0x1)" ...).
void append_json_float(std::string& out, uint32_t bits);

}  // namespace vkz
