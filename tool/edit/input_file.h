// A file named on the command line, or standard input for "-", read from its
// first byte to its last in pieces, as often as asked.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "base/platform.h"
#include "base/replacement_file.h"

namespace vkz {

class input_file {
 public:
  // Opens `name`: a regular file, or standard input, taken byte for byte.
  explicit input_file(const char* name);

  // False when the file could not be opened.
  bool is_open() const { return from_input_ || file_.is_open(); }
  // The length of the file (or of standard input once copied) when
  // make_rereadable took it; false before.
  bool known_length(uint64_t* length) const {
    if (!rereadable_) return false;
    *length = version_.id.size;
    return true;
  }

  // Copies standard input to a spill file of the run's own beside
  // "backup.tmp" ("backup.tmp.<16 hex digits>.spill", removed at the end of
  // the run or on an interrupt), so that it can be read more than once;
  // nothing for a regular file. Then notes the version of what is read
  // (file::version). False when the copy fails or the version cannot be had.
  bool make_rereadable();
  // Whether what is read is still as make_rereadable found it: false once
  // it was written to, truncated or replaced in place, or when that cannot
  // be told.
  bool unchanged() const;
  // Reads from the first byte again; only after make_rereadable for
  // standard input.
  void rewind() { position_ = 0; }

  // Fills `out` from where the last read ended: the number of bytes read,
  // short only at the end, or -1 on an error.
  int64_t read(std::span<unsigned char> out);
  // Fills `out` from byte `position` on, as read does, leaving where the
  // last read ended as it was; threads may call it side by side. Only for a
  // regular file, or standard input after make_rereadable.
  int64_t read_at(uint64_t position, std::span<unsigned char> out) const;

 private:
  const file* source() const { return spill_ ? &spill_->output() : &file_; }
  // Copies standard input to the spill file, which is then read instead.
  bool copy_standard_input();

  bool from_input_;
  file file_;
  std::unique_ptr<replacement_file> spill_;
  bool rereadable_ = false;
  file::version version_;
  uint64_t position_ = 0;
};

}  // namespace vkz
