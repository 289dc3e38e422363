// The 4-byte values (the windows of patch/patch_run.h) in which an edited
// copy of an entry differs from the entry, found for replace_file.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "archive/archive.h"
#include "base/malloc_memory.h"
#include "base/messages.h"
#include "base/progress_counter.h"
#include "patch/patch_transaction.h"
#include "tool/edit/input_file.h"

namespace vkz {

// The windows that differ are kept from the first walk, for the next ones,
// while they take at most this many bytes (8 a window), and while at most
// one window in kept_changes_share differs: the next walks then read only
// the entry's bytes around them, not the file again. Beyond that the walks
// read both again from their first byte, and memory stays a small share of
// the entry's size however many values change.
inline constexpr std::size_t kept_changes_budget = std::size_t{32} << 20;
inline constexpr uint64_t kept_changes_share = 16;

// "size of %s is %llu bytes, entry %s holds %llu\n".
void report_wrong_size(const char* file_name, uint64_t file_size, const char* entry_name,
                       uint64_t entry_size, message_sink& out);

class entry_comparison final : public window_changes {
 public:
  // `input` must have been made rereadable and outlive the comparison.
  // The entry's first `size` bytes are compared (all of them when `size` is
  // the entry's size or more), with a file of that length.
  entry_comparison(const archive& arch, int32_t index, input_file& input, const char* input_name,
                   message_sink& out, uint64_t size = UINT64_MAX)
      : entry_comparison(arch, arch.entry_name(index), arch.entry_offset(index),
                         std::min(size, arch.entry_size(index)), input, input_name, out) {}
  // The same for the `size` bytes at `offset` of the entry `name`, which
  // must outlive the comparison.
  entry_comparison(const archive& arch, const char* name, uint64_t offset, uint64_t size,
                   input_file& input, const char* input_name, message_sink& out)
      : arch_(arch),
        name_(name),
        offset_(offset),
        size_(size),
        input_(input),
        input_name_(input_name),
        out_(out) {}

  // The first walk compares the file with the entry; a later one gives the
  // windows the first found, unless they did not fit the budget. A walk
  // fails with "%s changed while it was read\n" (once) when the file is no
  // longer as make_rereadable found it, before it, while it is read or
  // after it, or when a walk that read it again found other windows; no
  // window is visited from a piece read after the change showed.
  bool for_each(const visitor& changed) override;
  // Has the first walk add the bytes it compares to `progress` (its totals
  // the entry's size); nullptr stops that.
  void report_progress_to(progress_counter* progress) {
    progress_ = progress;
    if (progress_ != nullptr) progress_->add_totals(size_, 0);
  }
  // Whether a walk reported that the file changed.
  bool reported_change() const { return change_reported_; }
  uint64_t compared() const { return window_count(size_); }

 private:
  // A window that differs: where it starts in its piece, and its new bytes.
  struct kept_window {
    uint32_t in_piece;
    unsigned char fresh[patch_value_size];
  };
  // A piece holding windows that differ: where it starts in the entry, and
  // its first window in kept_windows_.
  struct kept_piece {
    uint64_t position;
    std::size_t first;
  };

  struct compared_piece;

  // One walk, as for_each describes it, folding each window it visits into
  // walk_digest_; the checks before and after it are for_each's.
  bool walk(const visitor& changed);
  // Whether the file is still as it was noted; otherwise reports the change.
  bool input_still_unchanged();
  void report_change();
  // Reports a file that was read to `length` bytes, not to the entry's end:
  // a change, unless the file was noted at that length and is unchanged
  // (its length was not checked), which is reported as the wrong size.
  void report_other_length(uint64_t length);
  bool compare_all(const visitor& changed);
  bool compare_piece(uint64_t position, std::span<const unsigned char> fresh,
                     const visitor& changed);
  // Visits the windows that differ of the `length` bytes at `position`.
  bool visit_piece(uint64_t position, const unsigned char* fresh, const unsigned char* old,
                   std::size_t length, const visitor& changed);
  bool visit_window(uint64_t position, std::size_t at, const unsigned char* fresh,
                    const unsigned char* old, std::size_t length, const visitor& changed);
  // How many of the `length` bytes at `position` are in whole windows.
  std::size_t whole_windows_limit(uint64_t position, std::size_t length) const;
  // Notes the last bytes of the `inside` bytes read, which end the entry's
  // part of the file.
  void take_tail(const unsigned char* bytes, std::size_t inside);
  // Adds `length` bytes compared to the progress of the first walk.
  void count_compared(std::size_t length) {
    if (counting_) progress_->add(length, 0);
  }

  // The walk with helpers comparing pieces ahead of it; false, having
  // visited nothing, when no helper starts (`walked` is then unset).
  bool compare_in_parallel(const visitor& changed, bool* walked);
  uint64_t piece_count() const;
  static uint64_t piece_position(std::size_t number);
  std::size_t piece_length(std::size_t number) const;
  static std::size_t marked_words(std::size_t length);
  // A helper's work: reads and compares piece `number`, quietly; false
  // leaves it to the walk.
  bool compare_ahead(std::size_t number, compared_piece& piece) const;
  bool visit_marked(std::size_t number, const compared_piece& piece, const visitor& changed);
  // Compares a piece a helper left as the one-thread walk does, with its
  // messages.
  bool compare_left_piece(std::size_t number, compared_piece& piece, const visitor& changed);
  // Whether the file ends with the entry; otherwise its length is reported.
  bool input_ends_at_entry_end();
  bool compare_last_window(const visitor& changed);
  void start_keeping();
  // Keeps the window at `at` of the piece at `position`; stops keeping
  // (and frees what was kept) once the budget or the share is spent.
  void keep(uint64_t position, std::size_t at, const unsigned char* fresh);
  void stop_keeping();
  bool replay_kept(const visitor& changed);
  bool replay_piece(std::size_t piece, const visitor& changed);

  const archive& arch_;
  const char* name_;
  const uint64_t offset_;
  const uint64_t size_;
  input_file& input_;
  const char* input_name_;
  message_sink& out_;
  std::vector<unsigned char> old_piece_;
  unsigned char input_tail_[patch_value_size] = {};  // the input's last bytes
  bool walked_ = false;
  bool change_reported_ = false;
  progress_counter* progress_ = nullptr;
  bool counting_ = false;  // the first walk, watched
  // The digests of the windows visited (fold_window): by this walk, and by
  // the first.
  uint64_t walk_digest_ = 0;
  uint64_t first_digest_ = 0;
  bool digest_known_ = false;
  bool keeping_ = false;
  bool kept_complete_ = false;
  malloc_array<kept_window> kept_windows_;
  std::size_t kept_window_room_ = 0;
  std::size_t kept_window_count_ = 0;
  malloc_array<kept_piece> kept_pieces_;
  std::size_t kept_piece_room_ = 0;
  std::size_t kept_piece_count_ = 0;
};

}  // namespace vkz
