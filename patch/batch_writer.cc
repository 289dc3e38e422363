#include "patch/batch_writer.h"

#include <algorithm>

namespace vkz {
namespace {

// Writes one window after a whole write of its batch failed. Its old bytes
// are read first unless `old_known` (the batch read them before any write);
// bytes that the window before it, written already, overlaps were read with
// that window, before they changed.
bool write_window(part_writer& writer, const write_batch& batch, uint64_t position,
                  uint64_t read_from, bool old_known) {
  const uint64_t at = batch.offset + position;
  if (!writer.check(at, patch_value_size, true)) return false;
  if (!batch.old.empty() && !old_known && read_from < position + patch_value_size &&
      !writer.read(batch.offset + read_from, batch.old.data() + read_from,
                   static_cast<std::size_t>(position + patch_value_size - read_from))) {
    return false;
  }
  return writer.write(at, batch.fresh.data() + position, patch_value_size, true);
}

}  // namespace

bool bridges_gap(const archive& arch, uint64_t first, uint64_t gap_begin, uint64_t gap_end,
                 uint64_t last_end) {
  return gap_end - gap_begin <= bridged_gap && last_end - first <= largest_bridged_write &&
         (gap_begin == gap_end || arch.locate(gap_begin).part == arch.locate(gap_end).part);
}

bool write_whole_or_by_window(part_writer& writer, const write_batch& batch,
                              const window_written& written) {
  const std::size_t length = batch.fresh.size();
  const bool want_old = !batch.old.empty();
  bool old_known = false;
  bool whole = writer.check(batch.offset, length, false);
  if (whole && want_old) whole = old_known = writer.read(batch.offset, batch.old.data(), length);
  whole = whole && writer.write(batch.offset, batch.fresh.data(), length, false);

  bool all_written = true;
  uint64_t written_end = 0;  // one past the last byte of the window before, if written
  const uint64_t windows = window_count(length);
  for (uint64_t k = 0; k < windows; ++k) {
    const uint64_t position = window_position(length, k);
    if (!whole) {
      const uint64_t read_from = std::max(position, written_end);
      if (!write_window(writer, batch, position, read_from, old_known)) {
        all_written = false;
        written_end = 0;
        continue;
      }
    }
    written_end = position + patch_value_size;
    written(k, position, want_old ? batch.old.data() + position : nullptr);
  }
  return all_written;
}

}  // namespace vkz
