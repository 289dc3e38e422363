// A big entry copied by several of extract_all's workers at once. Its bytes
// are cut into pieces that any worker may take and copy into the entry's one
// new file, each piece to its own place, so that an entry far larger than the
// others is not left to one worker. The file is the one a single worker
// makes; when pieces fail, the first of them in the entry says why, as a
// worker copying in order would have found it.
//
// Not locked itself: take, settle, finished and result are called under the
// lock of the workers that share it; copy outside it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "archive/archive.h"
#include "base/progress_counter.h"

namespace vkz {

class shared_copy {
 public:
  // The entry's bytes [offset, offset + length) into `out`, from its start;
  // both must outlive the copy.
  shared_copy(const archive& arch, uint64_t offset, uint64_t length, file& out,
              progress_counter* progress);

  // Whether an entry of `length` bytes is copied in pieces.
  static bool shares(uint64_t length);

  // The next piece no worker has taken; false once every piece is taken, or
  // one has failed and the rest need not be copied.
  bool take(std::size_t* piece);
  // Copies `piece`; `buffer` is the worker's own.
  archive::copy_result copy(std::size_t piece, std::vector<unsigned char>& buffer) const;
  // Notes how the copy of a taken piece went.
  void settle(std::size_t piece, archive::copy_result result);
  // No piece is left to take, and every piece taken is settled.
  bool finished() const { return next_ == pieces_ && unsettled_ == 0; }
  // Once finished: copied, or the failure of the first piece that failed.
  archive::copy_result result() const { return result_; }

 private:
  const archive& arch_;
  const uint64_t offset_;
  const uint64_t length_;
  file& out_;
  progress_counter* const progress_;
  const std::size_t pieces_;
  std::size_t next_ = 0;
  std::size_t unsettled_ = 0;
  std::size_t first_failed_;
  archive::copy_result result_ = archive::copy_result::copied;
};

// Tests set the size of a piece (0: the default), so that small entries are
// shared too. Entries of at least two pieces are shared.
void set_shared_piece_size(uint64_t bytes);

}  // namespace vkz
