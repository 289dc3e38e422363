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

// The one reader of an input named on the command line, for what reads it
// through once: everything `name` gives, whatever it is (a regular file, a
// FIFO, "/dev/stdin", a pipe such as "<(command)"), or standard input for
// "-", taken as bytes, handed to `take` as read_to_end does; false, with
// last_error_text() telling why, when it cannot be read to its end.
bool read_named_input(const char* name, const piece_taker& take);

class input_file {
 public:
  // Opens `name`: a regular file is read where it is; anything else (standard
  // input, a FIFO, a pipe) is streamed: read once, by make_rereadable.
  explicit input_file(const char* name);
  // A regular file opened already (through a folder held, say), read where
  // it is; `name` is for messages.
  input_file(file opened, std::string name);

  // False when the file could not be opened.
  bool is_open() const { return streamed_ || file_.is_open(); }
  // The length of the file (or of a streamed input, counted to its end)
  // when make_rereadable took it; false before.
  bool known_length(uint64_t* length) const {
    if (!rereadable_) return false;
    *length = spill_ ? streamed_length_ : version_.id.size;
    return true;
  }

  // Copies a streamed input to a spill file of the run's own beside
  // "backup.tmp" ("backup.tmp.<16 hex digits>.spill", removed at the end of
  // the run or on an interrupt), so that it can be read more than once;
  // nothing for a regular file. Only its first `kept` bytes are kept: the
  // rest is read and counted, not stored, so that a long input costs no
  // disk. Then notes the version of what is read (file::version). False,
  // with failure_reason() telling why, when the input cannot be read to its
  // end, the copy cannot be written or the version cannot be had.
  bool make_rereadable(uint64_t kept);
  // Whether what is read is still as make_rereadable found it: false once
  // it was written to, truncated or replaced in place, or when that cannot
  // be told.
  bool unchanged() const;
  // Reads from the first byte again; only after make_rereadable for a
  // streamed input.
  void rewind() { position_ = 0; }

  // The system's reason why make_rereadable failed.
  const std::string& failure_reason() const { return failure_reason_; }

  // Fills `out` from where the last read ended: the number of bytes read,
  // short only at the end, or -1 on an error. Only for a regular file, or a
  // streamed input after make_rereadable.
  int64_t read(std::span<unsigned char> out);
  // Fills `out` from byte `position` on, as read does, leaving where the
  // last read ended as it was; threads may call it side by side.
  int64_t read_at(uint64_t position, std::span<unsigned char> out) const;

 private:
  const file* source() const { return spill_ ? &spill_->output() : &file_; }
  // Reads the streamed input to its end into the spill file, which is then
  // read instead.
  bool copy_stream(uint64_t kept);

  std::string name_;
  bool streamed_ = false;
  file file_;
  std::unique_ptr<replacement_file> spill_;
  uint64_t streamed_length_ = 0;
  bool rereadable_ = false;
  file::version version_;
  uint64_t position_ = 0;
  std::string failure_reason_;
};

}  // namespace vkz
