// Entries found by name in a step or two each, however many there are: a
// hash table of entry indices, built once from the entry table. For a run
// that looks up many names, where archive::find_entry walks the whole table
// for each.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "archive/archive.h"

namespace vkz {

class name_index {
 public:
  // Indexes every entry of `arch`, which must be open with its table indexed
  // and stay open, unchanged, while the index is used.
  explicit name_index(const archive& arch);

  // The same answer as archive::find_entry: the first entry, in table order,
  // whose name equals `name` byte for byte, a typed '\\' standing for '/';
  // -1 when none does.
  int32_t find(std::string_view name) const;

 private:
  // A slot holds the high half of the name's hash above the entry's index
  // plus one; 0 is empty.
  bool same_name(uint64_t slot, std::string_view name) const;

  const archive& arch_;
  std::vector<uint64_t> slots_;
  uint64_t mask_ = 0;
};

}  // namespace vkz
