// The entry table of a new archive, built a piece at a time as its records
// come, in table order, and written into its place in part 0.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "tool/make/archive_writer.h"

namespace vkz {

// Where an entry's data is in the new archive.
struct entry_place {
  uint64_t offset = 0;
  uint64_t size = 0;
};

class table_builder {
 public:
  explicit table_builder(archive_writer& writer) : writer_(writer) {}

  // A new record: `name` with '/' between folders, stored with '\', its
  // uninterpreted fields zero.
  bool add(std::string_view name, const entry_place& place);
  // A record as the table of another archive stores it (a name of
  // `name_length` bytes), every byte kept but its data offset.
  bool add_stored(const unsigned char* record, std::size_t name_length, uint64_t offset);
  // Writes what is left; false if a write failed (the writer tells why).
  bool finish() { return flush(); }

 private:
  bool flush();
  unsigned char* room(std::size_t size);

  archive_writer& writer_;
  std::vector<unsigned char> piece_;
  uint64_t written_ = 0;  // bytes of the table written so far
};

}  // namespace vkz
