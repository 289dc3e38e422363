// The commands that read and patch 32-bit values inside entries:
// write_float, write_uint, restore, read_float, read_uint and apply.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "archive/name_index.h"
#include "base/coding.h"
#include "patch/patch_transaction.h"
#include "tool/progress_meter.h"
#include "tool/arguments.h"
#include "tool/command_messages.h"
#include "tool/command_table.h"
#include "tool/commands.h"
#include "tool/entry_selection.h"
#include "tool/float_text.h"
#include "tool/patch_list.h"

namespace vkz {
namespace {

enum class value_kind { float_value, integer_value };

float float_from_bits(uint32_t bits) {
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

// The bytes that `count` consecutive values take, or the distance from the
// first value to value `count`.
uint64_t values_length(uint64_t count) { return patch_value_size * count; }

// One checked run of values inside an entry, from a command line or a line
// of a patch list.
struct value_target {
  const char* name = nullptr;
  value_kind kind = value_kind::integer_value;
  uint32_t relative = 0;
  uint32_t bits = 0;
  uint64_t count = 0;
  uint64_t entry_offset = 0;
  int32_t entry = -1;
  std::string entry_part;  // the part file that holds the entry's first byte
};

// Finds the entries a run names: the first few by walking the table, as
// one lookup needs no more, the rest through an index built once.
class entry_finder {
 public:
  explicit entry_finder(const archive& arch) : arch_(arch) {}

  int32_t find(const char* name) {
    constexpr int walks_before_index = 2;
    if (!index_ && walks_ < walks_before_index) {
      ++walks_;
      return arch_.find_entry(name);
    }
    if (!index_) index_.emplace(arch_);
    return index_->find(name);
  }

 private:
  const archive& arch_;
  int walks_ = 0;
  std::optional<name_index> index_;
};

// Checks the arguments of a value command in the order its messages come:
// offset, value (unless `value_text` is nullptr), count, entry, range,
// layout (for writing only) and whether the bytes can be read. Each message
// goes to `out` after `prefix`.
bool check_target(const archive& arch, entry_finder& finder, value_kind kind, const char* name,
                  const char* offset_text, const char* value_text, const char* count_text,
                  std::string_view prefix, value_target* target, message_sink& out) {
  target->name = name;
  target->kind = kind;
  if (!parse_offset(offset_text, &target->relative)) {
    out << prefix << "invalid offset: " << offset_text << '\n';
    return false;
  }
  if (value_text != nullptr) {
    const bool valid = kind == value_kind::float_value
                           ? parse_float_value(value_text, &target->bits)
                           : parse_uint_value(value_text, &target->bits);
    if (!valid) {
      out << prefix << "invalid value: " << value_text << '\n';
      return false;
    }
  }
  int32_t count = 1;
  if (count_text != nullptr && !parse_count(count_text, &count)) {
    out << prefix << "invalid count: " << count_text << '\n';
    return false;
  }
  const int32_t index = finder.find(name);
  target->entry = index;
  if (index == -1) {
    out << prefix;
    report_missing_entry(name, out);
    return false;
  }
  target->count = count > 0 ? static_cast<uint64_t>(count) : 0;
  target->entry_offset = arch.entry_offset(index);
  if (target->count == 0) return true;
  const uint64_t length = values_length(target->count);
  if (target->relative + length > arch.entry_size(index)) {
    out << prefix << "offset out of range for file " << name << '\n';
    return false;
  }
  if (value_text != nullptr &&
      (arch.part_size() == 0 || target->relative > UINT64_MAX - target->entry_offset)) {
    out << prefix << "archive layout not supported for patching\n";
    return false;
  }
  if (!arch.range_available(target->entry_offset + target->relative, length)) {
    out << prefix;
    report_unreadable_entry(name, out);
    return false;
  }
  return true;
}

// The part file that holds the entry's first byte.
std::string entry_part(const archive& arch, uint64_t entry_offset) {
  return arch.part_name(arch.locate(entry_offset).part);
}

patch_run run_of(const value_target& target) {
  return patch_run::values(target.entry_offset + target.relative, target.bits, target.count);
}

// Prints the second line of every value written:
// "writing NEW instead of OLD in archive ENTRY file PART at offset OFFSET".
void print_value_written(value_kind kind, uint32_t bits, uint32_t old_bits, std::string_view name,
                         std::string_view part, uint64_t relative, message_sink& out) {
  // Reported as a signed 32-bit number, as the report has always shown it.
  const long reported_offset = static_cast<int32_t>(static_cast<uint32_t>(relative));
  if (kind == value_kind::float_value) {
    // %f, exactly as printf writes it.
    char line[512];
    const int length =
        std::snprintf(line, sizeof line, "writing %f instead of %f in archive ",
                      static_cast<double>(float_from_bits(bits)),
                      static_cast<double>(float_from_bits(old_bits)));
    out << std::string_view(line, static_cast<std::size_t>(std::max(length, 0)));
  } else {
    out << "writing ";
    out.decimal(static_cast<int32_t>(bits)) << " instead of ";
    out.decimal(static_cast<int32_t>(old_bits)) << " in archive ";
  }
  out << name << " file " << part << " at offset ";
  out.decimal(reported_offset) << '\n';
}

class report_lines : public patch_reporter {
 public:
  explicit report_lines(const std::vector<value_target>& targets) : targets_(targets) {}

  void value_written(std::size_t run, uint64_t index, uint32_t old_bits,
                     message_sink& out) override {
    const value_target& target = targets_[run];
    print_value_written(target.kind, target.bits, old_bits, target.name, target.entry_part,
                        target.relative + values_length(index), out);
  }

 private:
  const std::vector<value_target>& targets_;
};

int write_runs(const tool_state& state, std::span<const patch_run> runs,
               patch_reporter& report) {
  patch_transaction transaction(state.arch, state.out);
  transaction.set_quiet(state.settings.quiet);
  if (!transaction.begin()) return -1;
  optional_progress progress(state.settings.progress, "values");
  transaction.report_progress_to(progress.counter());
  return transaction.write_values(runs, report) ? 0 : -1;
}

int write_values(tool_state& state, int argc, const char* const* argv, value_kind kind) {
  if (argc <= 4) {
    print_short_usage("write_float", state.out);
    return -1;
  }
  std::vector<value_target> targets(1);
  entry_finder finder(state.arch);
  if (!check_target(state.arch, finder, kind, argv[2], argv[3], argv[4],
                    argc > 5 ? argv[5] : nullptr, "", &targets[0], state.out)) {
    return -1;
  }
  // Only a run that writes has a part to name (and a part size to find it by).
  if (targets[0].count > 0) {
    targets[0].entry_part = entry_part(state.arch, targets[0].entry_offset);
  }
  const patch_run runs[] = {run_of(targets[0])};
  report_lines report(targets);
  return write_runs(state, runs, report);
}

int read_values(tool_state& state, int argc, const char* const* argv, value_kind kind) {
  if (argc <= 3) {
    print_short_usage("read_float", state.out);
    return -1;
  }
  value_target target;
  entry_finder finder(state.arch);
  if (!check_target(state.arch, finder, kind, argv[2], argv[3], nullptr,
                    argc > 4 ? argv[4] : nullptr, "", &target, state.out)) {
    return -1;
  }
  constexpr uint64_t values_per_read = 4096;
  std::vector<unsigned char> bytes(values_per_read * patch_value_size);
  message_sink& lines = state.out;
  for (uint64_t done = 0; done < target.count;) {
    const uint64_t batch = std::min(values_per_read, target.count - done);
    if (!state.arch.read_absolute(run_of(target).offset + values_length(done),
                                  std::span(bytes.data(), values_length(batch)))) {
      report_unreadable_entry(target.name, lines);
      return -1;
    }
    for (uint64_t i = 0; i < batch; ++i) {
      const uint32_t bits = decode_fixed32(bytes.data() + values_length(i));
      lines.decimal(uint64_t{target.relative} + values_length(done + i)) << ' ';
      if (kind == value_kind::float_value) {
        lines << float_text(bits);
      } else {
        lines.decimal(bits);
      }
      lines << '\n';
    }
    done += batch;
  }
  return 0;
}

// A checked line of a patch list.
struct listed_patch {
  int32_t entry;
  uint32_t relative;
  uint32_t bits;
  uint32_t count;
  // 0 when the name was typed as the entry's own, else 1 + its place among
  // the names kept as typed.
  uint32_t typed;
  value_kind kind;
};

// The lines of a patch list, checked, in a few bytes each: the entry, the
// offset inside it, the value and its kind, and the name as typed only
// where it differs from the entry's own.
class listed_patches {
 public:
  explicit listed_patches(const archive& arch) : arch_(arch), finder_(arch) {}

  // Checks `line` and keeps it; false, with its message in `failure`, when
  // it fails.
  bool add(const patch_line& line, const char* list_name, message_sink& failure) {
    prefix_.assign(list_name);
    prefix_ += ':';
    prefix_ += std::to_string(line.number);
    prefix_ += ": ";
    if (!line.error.empty()) {
      failure << prefix_ << line.error << '\n';
      return false;
    }
    const value_kind kind =
        line.kind == "float" ? value_kind::float_value : value_kind::integer_value;
    value_target target;
    if (!check_target(arch_, finder_, kind, line.name.c_str(), line.offset.c_str(),
                      line.value.c_str(), line.count.empty() ? nullptr : line.count.c_str(),
                      prefix_, &target, failure)) {
      return false;
    }
    patches_.push_back(listed_patch{target.entry, target.relative, target.bits,
                                    static_cast<uint32_t>(target.count),
                                    typed_name(line.name, target.entry), kind});
    return true;
  }

  // Writes every line kept, in the list's order, as one transaction.
  int write(const tool_state& state) {
    patches_.shrink_to_fit();
    std::vector<patch_run> runs;
    runs.reserve(patches_.size());
    std::transform(patches_.begin(), patches_.end(), std::back_inserter(runs),
                   [this](const listed_patch& patch) {
                     return patch_run::values(arch_.entry_offset(patch.entry) + patch.relative,
                                              patch.bits, patch.count);
                   });
    report report(*this);
    return write_runs(state, runs, report);
  }

 private:
  class report : public patch_reporter {
   public:
    explicit report(listed_patches& patches) : patches_(patches) {}
    void value_written(std::size_t run, uint64_t index, uint32_t old_bits,
                       message_sink& out) override {
      const listed_patch& patch = patches_.patches_[run];
      const std::string_view name = patch.typed == 0
                                        ? std::string_view(patches_.arch_.entry_name(patch.entry))
                                        : patches_.typed_names_[patch.typed - 1];
      print_value_written(patch.kind, patch.bits, old_bits, name, patches_.part_of(patch.entry),
                          patch.relative + values_length(index), out);
    }

   private:
    listed_patches& patches_;
  };

  // A name with a '\' for a '/' is kept as typed, once for a run of lines
  // that type it alike.
  uint32_t typed_name(const std::string& name, int32_t entry) {
    if (name == arch_.entry_name(entry)) return 0;
    if (typed_names_.empty() || typed_names_.back() != name) typed_names_.push_back(name);
    return static_cast<uint32_t>(typed_names_.size());
  }

  const std::string& part_of(int32_t entry) {
    const uint64_t part = arch_.locate(arch_.entry_offset(entry)).part;
    if (part >= part_names_.size()) part_names_.resize(part + 1);
    if (part_names_[part].empty()) part_names_[part] = arch_.part_name(part);
    return part_names_[part];
  }

  const archive& arch_;
  entry_finder finder_;
  std::string prefix_;
  std::vector<listed_patch> patches_;
  std::vector<std::string> typed_names_;
  std::vector<std::string> part_names_;
};

}  // namespace

int write_float(tool_state& state, int argc, const char* const* argv) {
  return write_values(state, argc, argv, value_kind::float_value);
}

int write_uint(tool_state& state, int argc, const char* const* argv) {
  return write_values(state, argc, argv, value_kind::integer_value);
}

int read_float(tool_state& state, int argc, const char* const* argv) {
  return read_values(state, argc, argv, value_kind::float_value);
}

int read_uint(tool_state& state, int argc, const char* const* argv) {
  return read_values(state, argc, argv, value_kind::integer_value);
}

// The command table's signature gives every command the run's state to
// change; these only read it.
// cppcheck-suppress constParameter
int restore(tool_state& state, int /*argc*/, const char* const* /*argv*/) {
  patch_transaction transaction(state.arch, state.out);
  transaction.set_quiet(state.settings.quiet);
  if (!transaction.begin()) return -1;
  optional_progress progress(state.settings.progress, "values");
  transaction.report_progress_to(progress.counter());
  if (!picks_entries(state.settings)) return transaction.restore() ? 0 : -1;
  name_selection selection = selection_of(state.settings);
  const archive& arch = state.arch;
  const entry_ranges selected(
      arch, [&](int32_t index) { return selection.selects(arch.entry_name(index)); });
  const bool restored = transaction.restore(&selected);
  const bool all_matched = report_unmatched_includes(selection, state.out);
  return restored && all_matched ? 0 : -1;
}

// cppcheck-suppress constParameter
int apply(tool_state& state, int argc, const char* const* argv) {
  if (argc <= 2) {
    print_short_usage("apply", state.out);
    return -1;
  }
  const char* list_name = argv[2];
  listed_patches patches(state.arch);
  // The first line that fails is named once the whole list is known to be
  // text; the lines after it are only read.
  buffer_sink failure;
  const bool read = for_each_patch_line(
      list_name,
      [&](const patch_line& line) {
        if (failure.text().empty()) patches.add(line, list_name, failure);
      },
      state.out);
  if (!read) return -1;
  if (!failure.text().empty()) {
    state.out << failure.text();
    return -1;
  }
  return patches.write(state);
}

}  // namespace vkz
