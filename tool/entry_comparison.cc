#include "tool/entry_comparison.h"

#include <algorithm>
#include <cstring>

#include "tool/command_messages.h"
#include "tool/input_read_ahead.h"

namespace vkz {
namespace {

// The file and the entry are compared this many bytes at a time; a multiple
// of the value size, so that every piece but the last holds whole values.
constexpr std::size_t piece_size = std::size_t{1} << 20;
// Equal stretches are passed over this many bytes at a time.
constexpr std::size_t equal_stretch = 64;

}  // namespace

void report_wrong_size(const char* file_name, uint64_t file_size, const char* entry_name,
                       uint64_t entry_size, message_sink& out) {
  // uint64_t is not unsigned long long on every platform; the casts make the arguments match %llu.
  out.format("size of %s is %llu bytes, entry %s holds %llu\n", file_name,
             static_cast<unsigned long long>(file_size), entry_name,
             static_cast<unsigned long long>(entry_size));
}

bool entry_comparison::for_each(const visitor& changed) {
  old_piece_.resize(piece_size);
  if (walked_ && kept_complete_) return replay_kept(changed);
  const bool first_walk = !walked_;
  walked_ = true;
  if (first_walk) start_keeping();
  const bool walked = compare_all(changed);
  kept_complete_ = walked && keeping_;
  if (!kept_complete_) stop_keeping();
  return walked;
}

bool entry_comparison::compare_all(const visitor& changed) {
  // The file's next piece is read while this one is compared.
  input_read_ahead pieces(input_, piece_size);
  uint64_t position = 0;
  for (;;) {
    const unsigned char* bytes = nullptr;
    const int64_t got = pieces.next(&bytes);
    if (got < 0) {
      out_ << "unable to read file " << input_name_ << '\n';
      return false;
    }
    const auto length = static_cast<std::size_t>(got);
    // Past the entry's end only the length still counts.
    const std::size_t inside = static_cast<std::size_t>(
        std::min<uint64_t>(length, size_ - std::min(size_, position)));
    if (inside > 0 && !compare_piece(position, std::span(bytes, inside), changed)) {
      return false;
    }
    for (std::size_t i = inside >= patch_value_size ? inside - patch_value_size : 0; i < inside;
         ++i) {
      std::memmove(input_tail_, input_tail_ + 1, patch_value_size - 1);
      input_tail_[patch_value_size - 1] = bytes[i];
    }
    position += length;
    if (length < piece_size) break;
  }
  if (position != size_) {
    report_wrong_size(input_name_, position, name_, size_, out_);
    return false;
  }
  return compare_last_window(changed);
}

bool entry_comparison::compare_piece(uint64_t position, std::span<const unsigned char> fresh,
                                     const visitor& changed) {
  if (!arch_.read_absolute(offset_ + position, std::span(old_piece_.data(), fresh.size()))) {
    report_unreadable_entry(name_, out_);
    return false;
  }
  const unsigned char* old = old_piece_.data();
  // The whole windows; one that the end of the entry overlaps comes last.
  const uint64_t whole_end = size_ / patch_value_size * patch_value_size;
  const auto limit = static_cast<std::size_t>(
      std::min<uint64_t>(fresh.size(), whole_end > position ? whole_end - position : 0));
  for (std::size_t at = 0; at + patch_value_size <= limit;) {
    if (at + equal_stretch <= limit && std::memcmp(fresh.data() + at, old + at, equal_stretch) == 0) {
      at += equal_stretch;
      continue;
    }
    if (std::memcmp(fresh.data() + at, old + at, patch_value_size) != 0) {
      if (keeping_) keep(position, at, fresh.data() + at);
      if (!changed({offset_ + position + at, fresh.data() + at, old + at, offset_ + position,
                    fresh})) {
        return false;
      }
    }
    at += patch_value_size;
  }
  return true;
}

// For an entry of 10 bytes this compares bytes 6 to 9, which overlap the whole window at 4; a
// change in byte 6 or 7 is thus visited twice, at two offsets. The window is not kept, so a replay
// compares it anew.
bool entry_comparison::compare_last_window(const visitor& changed) {
  if (size_ % patch_value_size == 0) return true;
  unsigned char old[patch_value_size];
  if (!arch_.read_absolute(offset_ + size_ - patch_value_size, old)) {
    report_unreadable_entry(name_, out_);
    return false;
  }
  if (std::memcmp(old, input_tail_, patch_value_size) == 0) return true;
  const uint64_t at = offset_ + size_ - patch_value_size;
  return changed({at, input_tail_, old, at, std::span(input_tail_, patch_value_size)});
}

void entry_comparison::start_keeping() {
  // Room for as many windows as the budget holds, or as the entry has; the
  // pages are the system's only once they are written. Without the memory
  // (taken quietly) the file is simply read again.
  const uint64_t pieces = (size_ + piece_size - 1) / piece_size;
  const uint64_t pieces_bytes = pieces * sizeof(kept_piece);
  if (pieces_bytes >= kept_changes_budget) return;
  const uint64_t windows =
      std::min<uint64_t>(window_count(size_) / kept_changes_share + 1,
                         (kept_changes_budget - pieces_bytes) / sizeof(kept_window));
  kept_pieces_.reset(new_items<kept_piece>(static_cast<std::size_t>(pieces), true));
  kept_windows_.reset(new_items<kept_window>(static_cast<std::size_t>(windows), true));
  if (!kept_pieces_ || !kept_windows_) {
    stop_keeping();
    return;
  }
  kept_piece_room_ = static_cast<std::size_t>(pieces);
  kept_window_room_ = static_cast<std::size_t>(windows);
  keeping_ = true;
}

void entry_comparison::keep(uint64_t position, std::size_t at, const unsigned char* fresh) {
  // Changes denser than the share stop it as soon as a piece shows them,
  // not only once the room is full.
  const uint64_t share_so_far = (position + piece_size) / patch_value_size / kept_changes_share;
  // For the first piece the share is 524288 / 4 / 16 = 8192 windows, so the 8193rd change in it
  // ends the keeping; the second piece raises the limit to 16384. The test against the room comes
  // before the write below and bounds it.
  if (kept_window_count_ == kept_window_room_ || kept_window_count_ >= share_so_far) {
    stop_keeping();
    return;
  }
  // Pieces come in ascending order, so a look at the last record tells whether this one is new. A
  // record is made only along with a window, so no kept piece is empty; replay_piece relies on
  // that when it reads the window at end - 1.
  if (kept_piece_count_ == 0 || kept_pieces_[kept_piece_count_ - 1].position != position) {
    if (kept_piece_count_ == kept_piece_room_) {
      stop_keeping();
      return;
    }
    kept_pieces_[kept_piece_count_++] = {position, kept_window_count_};
  }
  kept_window& window = kept_windows_[kept_window_count_++];
  window.in_piece = static_cast<uint32_t>(at);
  std::memcpy(window.fresh, fresh, patch_value_size);
}

// This can run in the middle of a walk, which goes on visiting: with keeping_ off, visit_window no
// longer touches the freed arrays.
void entry_comparison::stop_keeping() {
  keeping_ = false;
  kept_complete_ = false;
  kept_windows_.reset();
  kept_pieces_.reset();
  kept_window_room_ = kept_window_count_ = 0;
  kept_piece_room_ = kept_piece_count_ = 0;
}

bool entry_comparison::replay_kept(const visitor& changed) {
  for (std::size_t piece = 0; piece < kept_piece_count_; ++piece) {
    if (!replay_piece(piece, changed)) return false;
  }
  // input_tail_ still holds the file's last bytes from the first walk, as a replay takes no tail.
  return compare_last_window(changed);
}

bool entry_comparison::replay_piece(std::size_t piece, const visitor& changed) {
  const std::size_t first = kept_pieces_[piece].first;
  const std::size_t end =
      piece + 1 < kept_piece_count_ ? kept_pieces_[piece + 1].first : kept_window_count_;
  // The entry's bytes from the piece's first window that differs to its
  // last: those between them are the file's too, as the first walk found.
  const std::size_t from = kept_windows_[first].in_piece;
  // Windows kept at 100, 108 and 200 give from = 100 and a length of 200 + 4 - 100 = 104; in the
  // loop below they lie at 0, 8 and 100 of the bytes read.
  const std::size_t length = kept_windows_[end - 1].in_piece + patch_value_size - from;
  const uint64_t around_offset = offset_ + kept_pieces_[piece].position + from;
  const std::span<unsigned char> around(old_piece_.data(), length);
  if (!arch_.read_absolute(around_offset, around)) {
    report_unreadable_entry(name_, out_);
    return false;
  }
  for (std::size_t k = first; k < end; ++k) {
    const std::size_t at = kept_windows_[k].in_piece - from;
    if (!changed({around_offset + at, kept_windows_[k].fresh, around.data() + at, around_offset,
                  around})) {
      return false;
    }
  }
  return true;
}

}  // namespace vkz
