// Layout of a split archive.
//
// The archive is one logical byte space cut into part files: "datafile.vkz"
// is part 0, "datafile.vkz1" part 1, and so on. Every part but the last holds
// exactly `part_size` bytes, so absolute offset X lies in part X / part_size.
//
// Part 0 starts with a 24-byte header (all numbers little-endian):
//   0  4  signature "VKZ\0"
//   4  4  not interpreted
//   8  8  part_size
//  16  4  entry count
//  20  4  table size in bytes
// and the entry table follows at offset 24. Each record of the table is:
//   0  4  not interpreted
//   4  8  data offset (absolute)
//  12  8  data size
//  20  4  not interpreted
//  24  n+1 name, '\' between directories, ended by one zero byte
#pragma once

#include <cstddef>
#include <string_view>

namespace vkz {

// The main file's name, in the current directory; part n is this name
// followed by the decimal number n.
inline constexpr const char* archive_main_file_name = "datafile.vkz";

inline constexpr std::size_t archive_header_size = 24;
inline constexpr unsigned char archive_signature[4] = {'V', 'K', 'Z', 0};
inline constexpr std::size_t header_part_size_offset = 8;
inline constexpr std::size_t header_entry_count_offset = 16;
inline constexpr std::size_t header_table_size_offset = 20;

inline constexpr std::size_t record_fixed_size = 24;
inline constexpr std::size_t record_data_offset_offset = 4;
inline constexpr std::size_t record_data_size_offset = 12;
// The smallest record: the fixed part and the zero byte of an empty name.
inline constexpr std::size_t record_min_size = record_fixed_size + 1;

inline constexpr char stored_name_separator = '\\';
inline constexpr char name_separator = '/';

// The character a stored name shows for `c`: '/' for a stored '\'.
inline char shown_separator(char c) { return c == stored_name_separator ? name_separator : c; }

// Turns every stored '\' of [text, text + length) into the '/' that the tool
// shows: a name as the table stores it, or a run of such names.
inline void show_stored_separators(char* text, std::size_t length) {
  // Every byte stored, so that the compiler can do many at once.
  for (std::size_t k = 0; k < length; ++k) text[k] = shown_separator(text[k]);
}

// Whether the name `stored`, as the table stores it, is `wanted`, a name with
// '/' between folders.
inline bool stored_name_equals(std::string_view stored, std::string_view wanted) {
  if (stored.size() != wanted.size()) return false;
  for (std::size_t k = 0; k < stored.size(); ++k) {
    if (shown_separator(stored[k]) != wanted[k]) return false;
  }
  return true;
}

}  // namespace vkz

