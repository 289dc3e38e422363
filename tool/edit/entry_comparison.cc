#include "tool/edit/entry_comparison.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "base/ordered_pieces.h"
#include "base/threads.h"
#include "tool/edit/input_read_ahead.h"
#include "tool/run/message_texts.h"
#include "tool/run/name_display.h"

namespace vkz {
namespace {

// The file and the entry are compared this many bytes at a time; a multiple
// of the value size, so that every piece but the last holds whole values.
constexpr std::size_t piece_size = std::size_t{512} << 10;
// Equal stretches are passed over this many bytes at a time.
constexpr std::size_t equal_stretch = 64;

// Calls `differs(at)` for every whole window from `at` 0 below `limit` whose
// bytes differ, in order; false as soon as it returns false.
template <typename window_visitor>
bool for_each_differing_window(const unsigned char* fresh, const unsigned char* old,
                               std::size_t limit, const window_visitor& differs) {
  for (std::size_t at = 0; at + patch_value_size <= limit;) {
    if (at + equal_stretch <= limit && std::memcmp(fresh + at, old + at, equal_stretch) == 0) {
      at += equal_stretch;
      continue;
    }
    if (std::memcmp(fresh + at, old + at, patch_value_size) != 0 && !differs(at)) return false;
    at += patch_value_size;
  }
  return true;
}

// Folds a window visited into the digest of a walk: its offset and its new
// bytes, in the order visited.
uint64_t fold_window(uint64_t digest, uint64_t offset, const unsigned char* fresh) {
  uint32_t value = 0;
  std::memcpy(&value, fresh, sizeof value);
  for (const uint64_t word : {offset, uint64_t{value}}) {
    digest = (digest ^ word) * 0x9e3779b97f4a7c15;
    digest ^= digest >> 29;
  }
  return digest;
}

}  // namespace

// One piece compared by a helper: both sides' bytes, and a bit for every
// window that differs.
struct entry_comparison::compared_piece {
  malloc_buffer<unsigned char> fresh;
  malloc_buffer<unsigned char> old;
  malloc_buffer<uint64_t> differing;
};

void report_wrong_size(const char* file_name, uint64_t file_size, const char* entry_name,
                       uint64_t entry_size, message_sink& out) {
  out << "size of " << displayed(file_name) << " is ";
  out.decimal(file_size) << " bytes, entry " << displayed(entry_name) << " holds ";
  out.decimal(entry_size) << '\n';
}

bool entry_comparison::for_each(const visitor& changed) {
  // The file must stay as it was when its length was checked, through every
  // walk, so that each walk finds what the first one found. A change the
  // file's version does not show (within one tick of the file clock) still
  // shows in the windows a walk that reads the file again finds.
  if (!input_still_unchanged()) return false;
  walk_digest_ = 0;
  const bool first_walk = !walked_;
  const bool walked = walk(changed);
  // The piece buffer is taken again by the next walk: a run that holds many
  // comparisons at once keeps none of them between walks.
  std::vector<unsigned char>().swap(old_piece_);
  if (!walked || !input_still_unchanged()) return false;
  if (first_walk) {
    first_digest_ = walk_digest_;
    digest_known_ = true;
  } else if (digest_known_ && walk_digest_ != first_digest_) {
    report_change();
    return false;
  }
  return true;
}

bool entry_comparison::input_still_unchanged() {
  if (input_.unchanged()) return true;
  report_change();
  return false;
}

void entry_comparison::report_change() {
  if (!change_reported_) report_changed_input(input_name_, out_);
  change_reported_ = true;
}

void entry_comparison::report_other_length(uint64_t length) {
  // The length noted was checked against the entry's: a file read to
  // another length changed, unless no one checked it.
  uint64_t noted = 0;
  if (!input_.known_length(&noted) || noted != length || !input_.unchanged()) {
    report_change();
    return;
  }
  report_wrong_size(input_name_, length, name_, size_, out_);
}

bool entry_comparison::walk(const visitor& changed) {
  old_piece_.resize(piece_size);
  if (walked_ && kept_complete_) return replay_kept(changed);
  const bool first_walk = !walked_;
  walked_ = true;
  if (first_walk) start_keeping();
  counting_ = first_walk && progress_ != nullptr;
  bool walked = false;
  if (!compare_in_parallel(changed, &walked)) walked = compare_all(changed);
  counting_ = false;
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
      report_unreadable_file(input_name_, out_);
      return false;
    }
    // Every piece is compared as the file was when it was checked.
    if (!input_still_unchanged()) return false;
    const auto length = static_cast<std::size_t>(got);
    // Past the entry's end only the length still counts.
    const std::size_t inside = static_cast<std::size_t>(
        std::min<uint64_t>(length, size_ - std::min(size_, position)));
    if (inside > 0 && !compare_piece(position, std::span(bytes, inside), changed)) {
      return false;
    }
    take_tail(bytes, inside);
    position += length;
    if (length < piece_size) break;
  }
  if (position != size_) {
    report_other_length(position);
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
  if (!visit_piece(position, fresh.data(), old_piece_.data(), fresh.size(), changed)) return false;
  count_compared(fresh.size());
  return true;
}

std::size_t entry_comparison::whole_windows_limit(uint64_t position, std::size_t length) const {
  // The whole windows; one that the end of the entry overlaps comes last.
  const uint64_t whole_end = size_ / patch_value_size * patch_value_size;
  return static_cast<std::size_t>(
      std::min<uint64_t>(length, whole_end > position ? whole_end - position : 0));
}

bool entry_comparison::visit_window(uint64_t position, std::size_t at,
                                    const unsigned char* fresh, const unsigned char* old,
                                    std::size_t length, const visitor& changed) {
  if (keeping_) keep(position, at, fresh + at);
  walk_digest_ = fold_window(walk_digest_, offset_ + position + at, fresh + at);
  return changed({offset_ + position + at, fresh + at, old + at, offset_ + position,
                  std::span(fresh, length)});
}

bool entry_comparison::visit_piece(uint64_t position, const unsigned char* fresh,
                                   const unsigned char* old, std::size_t length,
                                   const visitor& changed) {
  return for_each_differing_window(
      fresh, old, whole_windows_limit(position, length),
      [&](std::size_t at) { return visit_window(position, at, fresh, old, length, changed); });
}

void entry_comparison::take_tail(const unsigned char* bytes, std::size_t inside) {
  for (std::size_t i = inside >= patch_value_size ? inside - patch_value_size : 0; i < inside;
       ++i) {
    std::memmove(input_tail_, input_tail_ + 1, patch_value_size - 1);
    input_tail_[patch_value_size - 1] = bytes[i];
  }
}

bool entry_comparison::compare_last_window(const visitor& changed) {
  if (size_ % patch_value_size == 0) return true;
  unsigned char old[patch_value_size];
  if (!arch_.read_absolute(offset_ + size_ - patch_value_size, old)) {
    report_unreadable_entry(name_, out_);
    return false;
  }
  if (std::memcmp(old, input_tail_, patch_value_size) == 0) return true;
  const uint64_t at = offset_ + size_ - patch_value_size;
  walk_digest_ = fold_window(walk_digest_, at, input_tail_);
  return changed({at, input_tail_, old, at, std::span(input_tail_, patch_value_size)});
}

void entry_comparison::start_keeping() {
  // Room for as many windows as the budget holds, or as the entry has; the
  // pages are the system's only once they are written. Without the memory
  // (taken quietly) the file is simply read again.
  const uint64_t pieces = piece_count();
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
  if (kept_window_count_ == kept_window_room_ || kept_window_count_ >= share_so_far) {
    stop_keeping();
    return;
  }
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
  return compare_last_window(changed);
}

bool entry_comparison::replay_piece(std::size_t piece, const visitor& changed) {
  const std::size_t first = kept_pieces_[piece].first;
  const std::size_t end =
      piece + 1 < kept_piece_count_ ? kept_pieces_[piece + 1].first : kept_window_count_;
  // The entry's bytes from the piece's first window that differs to its
  // last: those between them are the file's too, as the first walk found.
  const std::size_t from = kept_windows_[first].in_piece;
  const std::size_t length = kept_windows_[end - 1].in_piece + patch_value_size - from;
  const uint64_t around_offset = offset_ + kept_pieces_[piece].position + from;
  const std::span<unsigned char> around(old_piece_.data(), length);
  if (!arch_.read_absolute(around_offset, around)) {
    report_unreadable_entry(name_, out_);
    return false;
  }
  for (std::size_t k = first; k < end; ++k) {
    const std::size_t at = kept_windows_[k].in_piece - from;
    walk_digest_ = fold_window(walk_digest_, around_offset + at, kept_windows_[k].fresh);
    if (!changed({around_offset + at, kept_windows_[k].fresh, around.data() + at, around_offset,
                  around})) {
      return false;
    }
  }
  return true;
}

// The pieces, compared ahead by helpers; piece k starts at byte k *
// piece_size of the entry.

uint64_t entry_comparison::piece_count() const { return (size_ + piece_size - 1) / piece_size; }

uint64_t entry_comparison::piece_position(std::size_t number) {
  return uint64_t{number} * piece_size;
}

std::size_t entry_comparison::piece_length(std::size_t number) const {
  return static_cast<std::size_t>(std::min<uint64_t>(piece_size, size_ - piece_position(number)));
}

std::size_t entry_comparison::marked_words(std::size_t length) {
  return length / patch_value_size / 64 + 1;
}

bool entry_comparison::compare_in_parallel(const visitor& changed, bool* walked) {
  const bool ran = use_pieces_in_order<compared_piece>(
      static_cast<std::size_t>(piece_count()),
      [this](std::size_t number, compared_piece& piece, std::size_t) {
        return compare_ahead(number, piece);
      },
      [&](std::size_t number, compared_piece& piece, bool made) {
        return made ? visit_marked(number, piece, changed)
                    : compare_left_piece(number, piece, changed);
      },
      walked);
  if (ran) *walked = *walked && input_ends_at_entry_end() && compare_last_window(changed);
  return ran;
}

bool entry_comparison::compare_ahead(std::size_t number, compared_piece& piece) const {
  const uint64_t position = piece_position(number);
  const std::size_t length = piece_length(number);
  const std::size_t words = marked_words(length);
  if (!piece.fresh.make_room(length, true) || !piece.old.make_room(length, true) ||
      !piece.differing.make_room(words, true)) {
    return false;
  }
  // Anything but the whole piece, read on both sides, is left to the walk,
  // which says what went wrong.
  if (input_.read_at(position, std::span(piece.fresh.get(), length)) !=
          static_cast<int64_t>(length) ||
      !arch_.read_absolute(offset_ + position, std::span(piece.old.get(), length))) {
    return false;
  }
  uint64_t* bits = piece.differing.get();
  std::fill(bits, bits + words, 0);
  for_each_differing_window(piece.fresh.get(), piece.old.get(),
                            whole_windows_limit(position, length), [bits](std::size_t at) {
                              const std::size_t window = at / patch_value_size;
                              bits[window / 64] |= uint64_t{1} << (window % 64);
                              return true;
                            });
  return true;
}

bool entry_comparison::visit_marked(std::size_t number, const compared_piece& piece,
                                    const visitor& changed) {
  if (!input_still_unchanged()) return false;
  const uint64_t position = piece_position(number);
  const uint64_t* bits = piece.differing.get();
  const std::size_t length = piece_length(number);
  const std::size_t words = marked_words(length);
  for (std::size_t w = 0; w < words; ++w) {
    for (uint64_t word = bits[w]; word != 0; word &= word - 1) {
      const std::size_t at =
          (w * 64 + static_cast<std::size_t>(std::countr_zero(word))) * patch_value_size;
      if (!visit_window(position, at, piece.fresh.get(), piece.old.get(), length, changed)) {
        return false;
      }
    }
  }
  take_tail(piece.fresh.get(), length);
  count_compared(length);
  return true;
}

bool entry_comparison::compare_left_piece(std::size_t number, compared_piece& piece,
                                          const visitor& changed) {
  const uint64_t position = piece_position(number);
  const std::size_t length = piece_length(number);
  if (!piece.fresh.make_room(length, false)) return false;
  const int64_t got = input_.read_at(position, std::span(piece.fresh.get(), length));
  if (got < 0) {
    report_unreadable_file(input_name_, out_);
    return false;
  }
  if (!input_still_unchanged()) return false;
  const auto inside = static_cast<std::size_t>(got);
  if (inside > 0 && !compare_piece(position, std::span(piece.fresh.get(), inside), changed)) {
    return false;
  }
  take_tail(piece.fresh.get(), inside);
  if (inside == length) return true;
  report_other_length(position + inside);
  return false;
}

bool entry_comparison::input_ends_at_entry_end() {
  uint64_t length = size_;
  const std::span<unsigned char> rest(old_piece_.data(), piece_size);
  for (;;) {
    const int64_t got = input_.read_at(length, rest);
    if (got < 0) {
      report_unreadable_file(input_name_, out_);
      return false;
    }
    length += static_cast<uint64_t>(got);
    if (static_cast<std::size_t>(got) < rest.size()) break;
  }
  if (length == size_) return true;
  report_other_length(length);
  return false;
}

}  // namespace vkz
