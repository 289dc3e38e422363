// The part files a patch transaction writes: each opened for reading and
// writing in place (never created, never truncated), and synced before the
// transaction is done.
//
// Only the files the archive read as its parts are written. Each part opens
// by its name, and is used only when it is the archive's file by identity;
// before the first write to a part and before and after its last sync, its
// name must still name that file. A part that is not, or no longer, the file the run
// read (an updater renamed another over it) stops the run: it reports
// part_changed (base/report.h), and from then on nothing is written, by any
// call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "archive/archive.h"
#include "base/messages.h"
#include "base/open_file_limiter.h"
#include "base/platform.h"

namespace vkz {

// Reports part_unreadable: a part too short for what a run must read or
// write there.
void report_unreadable_part(const std::string& part, uint64_t offset, message_sink& out);

// After a read of [offset, offset + length) through the archive failed:
// reports part_changed when the name of a part that
// holds some of it no longer names the file the archive opened (the archive
// reads no other), and otherwise report_unreadable_part for its first part.
void report_failed_read(const archive& arch, uint64_t offset, uint64_t length, message_sink& out);

class part_writer {
 public:
  // For each part to be written, how many of its bytes must exist: one past
  // the last byte written.
  using part_lengths = std::map<uint64_t, uint64_t>;

  // Every message goes to `out`, in order among the run's lines. The writers
  // of one run (its own and the one that takes it back) share
  // `change_told`, so that a changed part is told once.
  part_writer(const archive& arch, message_sink& out, bool* change_told = nullptr)
      : arch_(arch), out_(out), change_told_(change_told) {}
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
  // part written could not be synced (now or when it was closed early), or
  // when the run was stopped by a changed part.
  bool finish();

  // Whether a changed part stopped the run.
  bool stopped() const { return stopped_; }

 private:
  struct opened_part {
    file handle;
    uint64_t length = 0;
    bool written = false;
  };

  // The part, opened now or before; empty, after reporting
  // part_unopenable_for_writing with the system's reason the first time, if
  // it does not open. Parts closed to make room are synced first.
  std::shared_ptr<opened_part> open(uint64_t part);
  std::shared_ptr<opened_part> open_now(uint64_t part);
  bool finish_part(uint64_t part, opened_part& opened);
  // Stops the run after the message for `part`; false, to be returned.
  bool stop_changed(uint64_t part);

  const archive& arch_;
  message_sink& out_;
  bool* change_told_;
  open_file_limiter<opened_part> parts_;
  std::set<uint64_t> failed_;
  // The part that open_now found to be another file than the archive's.
  bool opened_changed_ = false;
  bool stopped_ = false;
  bool any_written_ = false;
  // The system's reason why the last part that did not open failed to.
  std::string open_failure_reason_;
  bool sync_failed_ = false;
  bool writeback_early_ = false;
};

// Adds to `parts` the bytes [offset, offset + length) of the archive's
// logical byte space.
void add_part_lengths(const archive& arch, uint64_t offset, uint64_t length,
                      part_writer::part_lengths& parts);

}  // namespace vkz

