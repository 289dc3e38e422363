// Where an entry's first byte lies, as list_files -l and --json give it: the
// part file that holds it and the byte's offset inside that file.
#pragma once

#include <cstdint>
#include <string>

#include "archive/archive.h"

namespace vkz {

class entry_placement {
 public:
  explicit entry_placement(const archive& arch) : arch_(arch) {}

  // The name of the part file that holds the byte at `offset` of the
  // archive's byte space, valid until the next call; `*in_part` is the
  // byte's offset in that file.
  const std::string& part_of(uint64_t offset, uint64_t* in_part) {
    archive::part_piece first{0, offset, 0, 0};
    if (arch_.part_size() != 0) first = arch_.locate(offset);
    // The end of the space, where an empty entry may lie, is the end of the
    // last part, not the start of one past it that does not exist.
    const auto parts = static_cast<uint64_t>(arch_.part_count());
    if (first.part == parts && parts > 0 && first.in_part == 0 &&
        arch_.part_length(parts - 1) == arch_.part_size()) {
      first = archive::part_piece{parts - 1, arch_.part_size(), 0, 0};
    }
    // Entries mostly follow each other through the parts.
    if (first.part != named_part_ || part_name_.empty()) {
      named_part_ = first.part;
      part_name_ = arch_.part_name(first.part);
    }
    *in_part = first.in_part;
    return part_name_;
  }

 private:
  const archive& arch_;
  uint64_t named_part_ = 0;
  std::string part_name_;
};

}  // namespace vkz
