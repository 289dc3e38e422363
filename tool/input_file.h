// A file named on the command line, or standard input for "-", read from its
// first byte to its last in pieces.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "base/platform.h"

namespace vkz {

class input_file {
 public:
  // Opens `name`: a regular file, or standard input, taken byte for byte.
  explicit input_file(const char* name);

  // False when the file could not be opened.
  bool is_open() const { return from_input_ || file_.is_open(); }
  // The length of a regular file; false for standard input, whose length is
  // known only at its end.
  bool known_length(uint64_t* length) const { return !from_input_ && file_.length(length); }

  // Fills `out` from where the last read ended: the number of bytes read,
  // short only at the end, or -1 on an error.
  int64_t read(std::span<unsigned char> out);

 private:
  bool from_input_;
  file file_;
  uint64_t position_ = 0;
};

}  // namespace vkz

