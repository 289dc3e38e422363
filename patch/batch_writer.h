// Writing a batch of consecutive bytes as a whole when it can, and window by
// window when something is in the way, each failure with its own message.
// Writing values and restoring them both go through here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

#include "patch/part_writer.h"
#include "patch/patch_run.h"

namespace vkz {

// Windows are read and written in batches of this many.
inline constexpr uint64_t values_per_batch = 4096;
// The most bytes one batch takes: a last window that overlaps the one before
// it goes in the same batch.
inline constexpr std::size_t batch_buffer_bytes = (values_per_batch + 1) * patch_value_size;

// Values this few bytes apart are written in one call, with the bytes between
// them as they are (read first, under the archive's lock): one system call
// instead of one a value, for values scattered over a few pages.
inline constexpr uint64_t bridged_gap = 4096;
// The most bytes such a bridged write takes.
inline constexpr std::size_t largest_bridged_write = std::size_t{1} << 20;

// Whether a write of bytes from `first` on may take in the bytes [gap_begin,
// gap_end) as they are and go on to `last_end`: a gap of at most bridged_gap
// bytes, inside one part, and the whole write at most largest_bridged_write.
bool bridges_gap(const archive& arch, uint64_t first, uint64_t gap_begin, uint64_t gap_end,
                 uint64_t last_end);

// Bytes [offset, offset + fresh.size()) of the archive, at least
// patch_value_size of them, in windows as a run of that length has them
// (patch/patch_run.h).
struct write_batch {
  uint64_t offset = 0;
  std::span<const unsigned char> fresh;  // what the bytes become
  // Where the bytes they held before are read to, as large as `fresh`; empty
  // when they are not wanted.
  std::span<unsigned char> old;
};

// Told of every window written, in order: its index in the batch, where it
// starts in the batch, and its four bytes from before the write (nullptr
// when they were not wanted).
using window_written =
    std::function<void(uint64_t window, uint64_t position, const unsigned char* old)>;

// Writes `batch`; true when every window was written. The old bytes are
// always those from before this batch, also when a window is retried after a
// part of the batch was written already.
bool write_whole_or_by_window(part_writer& writer, const write_batch& batch,
                              const window_written& written);

}  // namespace vkz

