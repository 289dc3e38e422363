// An input_file read from its first byte in pieces by a thread of its own,
// one piece ahead of the piece in use, so that reading the file and working
// on what was read overlap. Without that thread the pieces are read in turn.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "base/threads.h"
#include "tool/edit/input_file.h"

namespace vkz {

class input_read_ahead {
 public:
  // Rewinds `input`, which nothing else may read until this is gone.
  input_read_ahead(input_file& input, std::size_t piece_size);
  input_read_ahead(const input_read_ahead&) = delete;
  input_read_ahead& operator=(const input_read_ahead&) = delete;
  // Stops the reading thread, after the read it is in.
  ~input_read_ahead();

  // The next piece: `*bytes` gets its first byte, valid until the next
  // call; returns its length, short only at the end of the file (0 past
  // it), or -1 on an error, as input_file::read.
  int64_t next(const unsigned char** bytes);

 private:
  struct slot {
    std::vector<unsigned char> bytes;
    int64_t got = 0;
    bool full = false;
  };

  // The reading thread: fills the slots in turn while they are free.
  void read_all();

  input_file& input_;
  slot slots_[2];
  std::size_t next_slot_ = 0;
  int taken_slot_ = -1;  // the slot whose bytes the caller holds
  bool ended_ = false;   // the caller has had the last piece
  bool stopping_ = false;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool threaded_ = false;
  // Last, so that it is started once everything it uses exists.
  thread_group reader_;
};

}  // namespace vkz
