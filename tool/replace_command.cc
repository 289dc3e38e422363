// replace_file: puts an edited copy of an entry back in place, undoably.
// The copy is compared with the entry in 4-byte values (the windows of
// patch/patch_run.h), and only the values that differ are recorded in the
// backup and written, as one patch transaction.
#include <algorithm>
#include <cstring>
#include <span>
#include <vector>

#include "patch/patch_transaction.h"
#include "tool/progress_meter.h"
#include "tool/command_messages.h"
#include "tool/command_table.h"
#include "tool/commands.h"
#include "tool/input_file.h"

namespace vkz {
namespace {

// The file and the entry are compared this many bytes at a time; a multiple
// of the value size, so that every piece but the last holds whole values.
constexpr std::size_t piece_size = std::size_t{1} << 20;
// Equal stretches are passed over this many bytes at a time.
constexpr std::size_t equal_stretch = 64;

void report_wrong_size(const char* file_name, uint64_t file_size, const char* entry_name,
                       uint64_t entry_size, message_sink& out);

// The values of one entry that a file changes, found by reading both from
// their first byte each time they are asked for.
class entry_comparison final : public window_changes {
 public:
  entry_comparison(const archive& arch, int32_t index, input_file& input, const char* input_name,
                   message_sink& out)
      : arch_(arch),
        name_(arch.entry_name(index)),
        offset_(arch.entry_offset(index)),
        size_(arch.entry_size(index)),
        input_(input),
        input_name_(input_name),
        out_(out) {}

  bool for_each(const visitor& changed) override;
  uint64_t compared() const { return window_count(size_); }

 private:
  bool compare_piece(uint64_t position, std::span<const unsigned char> fresh,
                     const visitor& changed);
  bool compare_last_window(const visitor& changed);

  const archive& arch_;
  const char* name_;
  const uint64_t offset_;
  const uint64_t size_;
  input_file& input_;
  const char* input_name_;
  message_sink& out_;
  std::vector<unsigned char> piece_;
  std::vector<unsigned char> old_piece_;
  unsigned char input_tail_[patch_value_size] = {};  // the input's last bytes
};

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
    if (std::memcmp(fresh.data() + at, old + at, patch_value_size) != 0 &&
        !changed({offset_ + position + at, fresh.data() + at, old + at, offset_ + position,
                  fresh})) {
      return false;
    }
    at += patch_value_size;
  }
  return true;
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
  return changed({at, input_tail_, old, at, std::span(input_tail_, patch_value_size)});
}

bool entry_comparison::for_each(const visitor& changed) {
  piece_.resize(piece_size);
  old_piece_.resize(piece_size);
  input_.rewind();
  uint64_t position = 0;
  for (;;) {
    const int64_t got = input_.read(piece_);
    if (got < 0) {
      out_ << "unable to read file " << input_name_ << '\n';
      return false;
    }
    const auto length = static_cast<std::size_t>(got);
    // Past the entry's end only the length still counts.
    const std::size_t inside = static_cast<std::size_t>(
        std::min<uint64_t>(length, size_ - std::min(size_, position)));
    if (inside > 0 && !compare_piece(position, std::span(piece_.data(), inside), changed)) {
      return false;
    }
    for (std::size_t i = inside >= patch_value_size ? inside - patch_value_size : 0; i < inside;
         ++i) {
      std::memmove(input_tail_, input_tail_ + 1, patch_value_size - 1);
      input_tail_[patch_value_size - 1] = piece_[i];
    }
    position += length;
    if (length < piece_.size()) break;
  }
  if (position != size_) {
    report_wrong_size(input_name_, position, name_, size_, out_);
    return false;
  }
  return compare_last_window(changed);
}

void report_wrong_size(const char* file_name, uint64_t file_size, const char* entry_name,
                       uint64_t entry_size, message_sink& out) {
  out.format("size of %s is %llu bytes, entry %s holds %llu\n", file_name,
             static_cast<unsigned long long>(file_size), entry_name,
             static_cast<unsigned long long>(entry_size));
}

// Whether the entry can take a replacement: found, at least one value long,
// in a layout the patcher writes, and readable.
bool check_entry(const archive& arch, const char* name, int32_t* index, message_sink& out) {
  *index = arch.find_entry(name);
  if (*index == -1) {
    report_missing_entry(name, out);
    return false;
  }
  const uint64_t offset = arch.entry_offset(*index);
  const uint64_t size = arch.entry_size(*index);
  if (size < patch_value_size) {
    out << "entry " << name << " is too short to patch\n";
    return false;
  }
  if (arch.part_size() == 0 || size > UINT64_MAX - offset) {
    out << "archive layout not supported for patching\n";
    return false;
  }
  if (!arch.range_available(offset, size)) {
    report_unreadable_entry(name, out);
    return false;
  }
  return true;
}

}  // namespace

int replace_file(tool_state& state, int argc, const char* const* argv) {
  message_sink& out = state.out;
  if (argc <= 3) {
    print_short_usage("replace_file", out);
    return -1;
  }
  const char* entry_name = argv[2];
  const char* file_name = argv[3];
  int32_t index = -1;
  if (!check_entry(state.arch, entry_name, &index, out)) return -1;
  const uint64_t entry_size = state.arch.entry_size(index);
  input_file input(file_name);
  // Standard input is kept in a spill file: it is read twice.
  if (!input.is_open() || !input.make_rereadable()) {
    out << "unable to read file " << file_name << '\n';
    return -1;
  }
  uint64_t file_size = 0;
  if (input.known_length(&file_size) && file_size != entry_size) {
    report_wrong_size(file_name, file_size, entry_name, entry_size, out);
    return -1;
  }
  // Compared under the archive's lock, so that what is recorded and written
  // is what the entry holds.
  patch_transaction transaction(state.arch, out);
  transaction.set_quiet(state.settings.quiet);
  if (!transaction.begin()) return -1;
  entry_comparison comparison(state.arch, index, input, file_name, out);
  uint64_t differing = 0;
  if (!transaction.record_changes(comparison, &differing)) return -1;
  if (differing > 0) {
    optional_progress progress(state.settings.progress, "values");
    transaction.report_progress_to(progress.counter());
    uint64_t unrecorded = 0;
    if (!transaction.write_changes(comparison, &unrecorded)) {
      if (unrecorded > 0) out << file_name << " changed while it was read\n";
      return -1;
    }
  }
  out.format("replaced %llu of %llu values in %s\n", static_cast<unsigned long long>(differing),
             static_cast<unsigned long long>(comparison.compared()), entry_name);
  return 0;
}

}  // namespace vkz
