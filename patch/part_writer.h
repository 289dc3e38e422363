// The part files a patch transaction writes: each opened for reading and
// writing in place (never created, never truncated), and synced before the
// transaction is done.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <set>

#include "archive/archive.h"
#include "base/messages.h"
#include "base/open_file_limiter.h"
#include "base/platform.h"

namespace vkz {

// "unable to read arch %s at offset %lld\n": a part too short for what a run
// must read or write there.
void report_unreadable_part(const std::string& part, uint64_t offset, message_sink& out);

class part_writer {
 public:
  // For each part to be written, how many of its bytes must exist: one past
  // the last byte written.
  using part_lengths = std::map<uint64_t, uint64_t>;

  // Every message goes to `out`, in order among the run's lines.
  part_writer(const archive& arch, message_sink& out) : arch_(arch), out_(out) {}
  part_writer(const part_writer&) = delete;
  part_writer& operator=(const part_writer&) = delete;

  // Opens every part of `parts` for writing, in ascending order; with
  // `check_lengths` also checks that each holds the bytes asked for. As many
  // as the descriptor limit leaves room for stay open for the writing; the
  // others are closed again and reopened when they are written. False, after
  // a message per part, if any does not open or is too short.
  bool open_all(const part_lengths& parts, bool check_lengths);

  // Whether every byte of [offset, offset + length) lies in a part that opens
  // for writing and is long enough. With `report`, prints why not.
  bool check(uint64_t offset, uint64_t length, bool report);
  // Both need check() to have passed for the range.
  bool read(uint64_t offset, unsigned char* out, std::size_t length);
  bool write(uint64_t offset, const unsigned char* in, std::size_t length, bool report);

  // With `early`, every write then has the disk start on its bytes at once,
  // without waiting (file::start_writeback), so that finish() waits less. A
  // refusal changes nothing: finish() still syncs every part written.
  void start_writeback_early(bool early) { writeback_early_ = early; }

  // Syncs and closes every part; false, after a message for each, if any
  // part written could not be synced (now or when it was closed early).
  bool finish();

 private:
  struct opened_part {
    file handle;
    uint64_t length = 0;
    bool written = false;
  };

  // The part, opened now or before; empty, after "unable to open arch %s
  // for writing\n" the first time, if it does not open. Parts closed to make
  // room are synced first.
  std::shared_ptr<opened_part> open(uint64_t part);
  std::shared_ptr<opened_part> open_now(uint64_t part);
  bool finish_part(uint64_t part, opened_part& opened);

  const archive& arch_;
  message_sink& out_;
  open_file_limiter<opened_part> parts_;
  std::set<uint64_t> failed_;
  bool sync_failed_ = false;
  bool writeback_early_ = false;
};

// Adds to `parts` the bytes [offset, offset + length) of the archive's
// logical byte space.
void add_part_lengths(const archive& arch, uint64_t offset, uint64_t length,
                      part_writer::part_lengths& parts);

}  // namespace vkz

