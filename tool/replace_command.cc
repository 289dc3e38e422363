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

// The values of one entry that a file changes: runs of consecutive windows,
// and the new bytes of every run, back to back.
class entry_replacement {
 public:
  entry_replacement(const archive& arch, int32_t index)
      : arch_(arch),
        name_(arch.entry_name(index)),
        offset_(arch.entry_offset(index)),
        size_(arch.entry_size(index)) {}

  // Reads `input` (named `input_name`) to its end, comparing it with the
  // entry. False, with a message, when either cannot be read.
  bool compare(input_file& input, const char* input_name, message_sink& out);
  uint64_t input_size() const { return input_size_; }

  uint64_t differing() const { return differing_; }
  uint64_t compared() const { return window_count(size_); }
  // The runs that write the differing values; they point into this object.
  std::vector<patch_run> runs() const;

 private:
  // Adds window bytes [position, position + length) of the entry, taken
  // from `fresh`, to the runs.
  void add_change(uint64_t position, const unsigned char* fresh, uint64_t length);
  bool compare_piece(std::span<const unsigned char> fresh, message_sink& out);
  bool compare_last_window(message_sink& out);

  const archive& arch_;
  const char* name_;
  const uint64_t offset_;
  const uint64_t size_;
  uint64_t input_size_ = 0;
  uint64_t differing_ = 0;
  std::vector<patch_run> runs_;  // their sources are set by runs()
  std::vector<unsigned char> fresh_bytes_;
  std::vector<unsigned char> old_piece_;
  unsigned char input_tail_[patch_value_size] = {};  // the input's last bytes
};

void entry_replacement::add_change(uint64_t position, const unsigned char* fresh,
                                   uint64_t length) {
  fresh_bytes_.insert(fresh_bytes_.end(), fresh, fresh + length);
  if (!runs_.empty() && runs_.back().offset + runs_.back().length == offset_ + position) {
    runs_.back().length += length;
  } else {
    runs_.push_back(patch_run{offset_ + position, length, byte_source::repeated(0)});
  }
}

bool entry_replacement::compare_piece(std::span<const unsigned char> fresh, message_sink& out) {
  const uint64_t position = input_size_;
  if (!arch_.read_absolute(offset_ + position, std::span(old_piece_.data(), fresh.size()))) {
    report_unreadable_entry(name_, out);
    return false;
  }
  // The whole windows; one that the end of the entry overlaps comes last.
  const uint64_t whole_end = size_ / patch_value_size * patch_value_size;
  for (std::size_t at = 0; at + patch_value_size <= fresh.size() &&
                           position + at + patch_value_size <= whole_end;
       at += patch_value_size) {
    if (std::memcmp(fresh.data() + at, old_piece_.data() + at, patch_value_size) != 0) {
      add_change(position + at, fresh.data() + at, patch_value_size);
      ++differing_;
    }
  }
  return true;
}

bool entry_replacement::compare_last_window(message_sink& out) {
  const uint64_t whole_end = size_ / patch_value_size * patch_value_size;
  if (whole_end == size_) return true;
  unsigned char old[patch_value_size];
  if (!arch_.read_absolute(offset_ + size_ - patch_value_size, old)) {
    report_unreadable_entry(name_, out);
    return false;
  }
  if (std::memcmp(old, input_tail_, patch_value_size) == 0) return true;
  ++differing_;
  // Right after a changed whole window the run goes on to the entry's end;
  // otherwise the last window is a run of its own.
  const uint64_t overlap = patch_value_size - (size_ - whole_end);
  const bool continues = !runs_.empty() && runs_.back().offset + runs_.back().length ==
                                               offset_ + whole_end;
  if (continues) {
    add_change(whole_end, input_tail_ + overlap, size_ - whole_end);
  } else {
    add_change(size_ - patch_value_size, input_tail_, patch_value_size);
  }
  return true;
}

bool entry_replacement::compare(input_file& input, const char* input_name, message_sink& out) {
  std::vector<unsigned char> piece(piece_size);
  old_piece_.resize(piece_size);
  for (;;) {
    const int64_t got = input.read(piece);
    if (got < 0) {
      out << "unable to read file " << input_name << '\n';
      return false;
    }
    const auto length = static_cast<std::size_t>(got);
    // Past the entry's end only the length still counts.
    const std::size_t inside = static_cast<std::size_t>(
        std::min<uint64_t>(length, size_ - std::min(size_, input_size_)));
    if (inside > 0 && !compare_piece(std::span(piece.data(), inside), out)) return false;
    for (std::size_t i = inside >= patch_value_size ? inside - patch_value_size : 0; i < inside;
         ++i) {
      std::memmove(input_tail_, input_tail_ + 1, patch_value_size - 1);
      input_tail_[patch_value_size - 1] = piece[i];
    }
    input_size_ += length;
    if (length < piece.size()) break;
  }
  return input_size_ != size_ || compare_last_window(out);
}

std::vector<patch_run> entry_replacement::runs() const {
  std::vector<patch_run> runs = runs_;
  std::size_t start = 0;
  for (patch_run& run : runs) {
    const auto length = static_cast<std::size_t>(run.length);
    run.source = byte_source::copied(std::span(fresh_bytes_.data() + start, length));
    start += length;
  }
  return runs;
}

// The transaction's lines are all replace_file reports per value.
class no_report_lines final : public patch_reporter {
 public:
  void value_written(std::size_t, uint64_t, uint32_t, message_sink&) override {}
};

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
  if (!input.is_open()) {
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
  entry_replacement replacement(state.arch, index);
  if (!replacement.compare(input, file_name, out)) return -1;
  if (replacement.input_size() != entry_size) {
    report_wrong_size(file_name, replacement.input_size(), entry_name, entry_size, out);
    return -1;
  }
  if (replacement.differing() > 0) {
    no_report_lines report;
    optional_progress progress(state.settings.progress, "values");
    transaction.report_progress_to(progress.counter());
    if (!transaction.write_values(replacement.runs(), report)) return -1;
  }
  out.format("replaced %llu of %llu values in %s\n",
             static_cast<unsigned long long>(replacement.differing()),
             static_cast<unsigned long long>(replacement.compared()), entry_name);
  return 0;
}

}  // namespace vkz
