// Bytes added past the end of an archive's byte space, for data that does
// not fit where it was: the last part is filled up to the part size, then
// new parts "<main>N+1", "<main>N+2" ... of the part size each (the last
// shorter) are created, as the reader finds parts.
//
// Nothing the space held is written: every byte goes past its end, so none
// needs a backup record. A new part is created exclusively (never an
// existing file, never through a link) in the folder of the main file; it
// is written, synced, and its name made durable before the next is created,
// and a part is full and synced before the next one is begun, so that a cut
// at any moment leaves no short part before another. A run that fails
// afterwards leaves what it added: bytes no entry refers to.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "archive/archive.h"
#include "base/messages.h"
#include "base/platform.h"

namespace vkz {

// The largest power of two up to 4096 that divides the offset of every
// entry that holds bytes (4096 when none does): new data is placed as the
// archive's own is.
uint64_t data_alignment(const archive& arch);

class space_growth {
 public:
  // `arch` must be open with a part size, and stay open.
  space_growth(const archive& arch, message_sink& out);
  space_growth(const space_growth&) = delete;
  space_growth& operator=(const space_growth&) = delete;

  // Where the space ends when nothing is added: the first byte of the last
  // part plus its length (a part longer than the part size counts as full).
  uint64_t old_end() const { return old_end_; }
  // Where the space ends with what is planned so far.
  uint64_t planned_end() const { return planned_end_; }
  // Plans `length` bytes at the first offset at or after planned_end() and
  // `at_least` that `alignment` divides, and returns it; the bytes before it
  // become zeros.
  uint64_t place(uint64_t length, uint64_t alignment, uint64_t at_least = 0);
  // Plans zeros up to `end`, when the space ends before it.
  void reach(uint64_t end);

  // Writes `length` bytes at `offset`, at or after where the last write
  // ended (zeros in between). False after a message when a part cannot be
  // opened, created or written.
  bool write(uint64_t offset, const unsigned char* bytes, std::size_t length);
  // Writes zeros up to planned_end() and syncs what was written; false after
  // a message when anything is not on the disk.
  bool finish();
  // Whether anything was written.
  bool grew() const { return written_end_ > old_end_; }

 private:
  // Makes `part` the one written: the last part finished, the next one
  // created. False after a message.
  bool enter_part(uint64_t part);
  bool open_last_part();
  // Syncs the part being written, and its name when it was created.
  bool finish_part();
  bool write_zeros(uint64_t end);

  const archive& arch_;
  message_sink& out_;
  uint64_t part_size_;
  uint64_t last_part_ = 0;
  uint64_t old_end_ = 0;
  uint64_t planned_end_ = 0;
  uint64_t written_end_ = 0;
  folder folder_;
  file current_;
  uint64_t current_part_ = UINT64_MAX;
  bool current_created_ = false;
  bool failed_ = false;
};

}  // namespace vkz
