// The commands that read and patch 32-bit values inside entries:
// write_float, write_uint, restore, read_float, read_uint and apply.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "archive/name_set.h"
#include "archive/record_ranges.h"
#include "base/checked_add.h"
#include "base/coding.h"
#include "base/failure_seam.h"
#include "base/platform.h"
#include "base/report.h"
#include "patch/patch_transaction.h"
#include "tool/edit/arguments.h"
#include "tool/edit/edit_commands.h"
#include "tool/edit/entry_lines.h"
#include "tool/edit/patch_list.h"
#include "tool/edit/patch_list_records.h"
#include "tool/run/float_text.h"
#include "tool/run/message_texts.h"
#include "tool/run/progress_meter.h"
#include "tool/select/entry_selection.h"
#include "tool/run/name_display.h"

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
  std::string entry_part;  // the part file that holds the entry's first byte
};

// Checks the numbers of a value command in the order their messages come:
// offset, value (unless `value_text` is nullptr) and count. Each message
// goes to `out` after `prefix`.
bool check_numbers(value_kind kind, const char* offset_text, const char* value_text,
                   const char* count_text, std::string_view prefix, value_target* target,
                   message_sink& out) {
  target->kind = kind;
  if (!parse_offset(offset_text, &target->relative)) {
    out << prefix << "invalid offset: " << displayed(offset_text) << '\n';
    return false;
  }
  if (value_text != nullptr) {
    const bool valid = kind == value_kind::float_value
                           ? parse_float_value(value_text, &target->bits)
                           : parse_uint_value(value_text, &target->bits);
    if (!valid) {
      out << prefix << "invalid value: " << displayed(value_text) << '\n';
      return false;
    }
  }
  int32_t count = 1;
  if (count_text != nullptr && !parse_count(count_text, &count)) {
    out << prefix << "invalid count: " << displayed(count_text) << '\n';
    return false;
  }
  target->count = count > 0 ? static_cast<uint64_t>(count) : 0;
  return true;
}

// Then the values of `target` in the entry named `name` that was found
// (index -1 for none), in the order the messages come: entry, range, layout
// (when `writing` only) and whether the bytes can be read.
bool check_value_range(const archive& arch, const name_set::found_entry& entry,
                       std::string_view name, bool writing, std::string_view prefix,
                       value_target* target, message_sink& out) {
  if (entry.index == -1) {
    out << prefix;
    report_missing_entry(name, out);
    return false;
  }
  target->entry_offset = entry.offset;
  if (target->count == 0) return true;
  const uint64_t length = values_length(target->count);
  if (target->relative + length > entry.size) {
    out << prefix << "offset out of range for file " << displayed(name) << '\n';
    return false;
  }
  if (writing && (arch.part_size() == 0 || add_overflows(target->entry_offset, target->relative))) {
    out << prefix << report{report::kind::layout_unpatchable};
    return false;
  }
  if (!arch.range_available(target->entry_offset + target->relative, length)) {
    out << prefix;
    report_unreadable_entry(name, out);
    return false;
  }
  return true;
}

// The arguments of write_* and read_*, checked in the order above.
bool check_target(const archive& arch, value_kind kind, const char* name, const char* offset_text,
                  const char* value_text, const char* count_text, value_target* target,
                  message_sink& out) {
  target->name = name;
  if (!check_numbers(kind, offset_text, value_text, count_text, "", target, out)) return false;
  const int32_t index = arch.find_entry(name);
  const name_set::found_entry entry{index, arch.entry_offset(index), arch.entry_size(index)};
  return check_value_range(arch, entry, name, value_text != nullptr, "", target, out);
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
  out << displayed(name) << " file " << displayed(part) << " at offset ";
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

// Writes `runs` through `joined`, a transaction begun, or through one of
// their own.
int write_runs(const tool_state& state, const patch_runs& runs, patch_reporter& report,
               patch_transaction* joined = nullptr) {
  patch_transaction own(state.arch, state.out);
  patch_transaction& transaction = joined != nullptr ? *joined : own;
  transaction.set_quiet(state.settings.quiet);
  if (joined == nullptr && !transaction.begin()) return -1;
  optional_progress progress(state.settings.progress, "values");
  transaction.report_progress_to(progress.counter());
  const bool written = transaction.write_values(runs, report);
  transaction.report_progress_to(nullptr);
  return written ? 0 : -1;
}

int write_values(tool_state& state, int argc, const char* const* argv, value_kind kind) {
  std::vector<value_target> targets(1);
  if (!check_target(state.arch, kind, argv[2], argv[3], argv[4], argc > 5 ? argv[5] : nullptr,
                    &targets[0], state.out)) {
    return -1;
  }
  // Only a run that writes has a part to name (and a part size to find it by).
  if (targets[0].count > 0) {
    targets[0].entry_part = entry_part(state.arch, targets[0].entry_offset);
  }
  const patch_run runs[] = {run_of(targets[0])};
  report_lines report(targets);
  return write_runs(state, patch_run_span(runs), report);
}

int read_values(tool_state& state, int argc, const char* const* argv, value_kind kind) {
  value_target target;
  if (!check_target(state.arch, kind, argv[2], argv[3], nullptr, argc > 4 ? argv[4] : nullptr,
                    &target, state.out)) {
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

// The lines of a patch list in a few bytes each, their names kept once,
// each name found later, with every other name of the list, in one walk of
// the table.
class listed_patches {
 public:
  // `terminal`: the messages are for a sink that reaches one.
  listed_patches(const archive& arch, const char* list_name, bool terminal)
      : arch_(arch), list_name_(list_name), failure_(terminal) {}

  // Checks the numbers of `line` and keeps it, until a line fails: its
  // message is kept for finish(), and no line after it is looked at.
  void add(const patch_line& line) {
    if (!failure_.text().empty()) return;
    if (!line.error.empty()) {
      say_prefix(line.number, failure_);
      failure_ << line.error << '\n';
      return;
    }
    const value_kind kind =
        line.kind == "float" ? value_kind::float_value : value_kind::integer_value;
    value_target target;
    // A line's "LIST:LINE: " is made only for its message.
    buffer_sink message(failure_.reaches_terminal());
    if (!check_numbers(kind, line.offset.c_str(), line.value.c_str(),
                       line.count.empty() ? nullptr : line.count.c_str(), "", &target,
                       message)) {
      say_prefix(line.number, failure_);
      failure_ << message.text();
      return;
    }
    patches_.push_back(listed_patch{static_cast<uint32_t>(line.number), names_.add(line.name),
                                    target.relative, target.bits,
                                    static_cast<uint32_t>(target.count),
                                    kind == value_kind::float_value});
  }

  // Finds the names and checks the lines kept in the list's order; false,
  // after the message of the first line that fails, if one does.
  bool finish(message_sink& out) {
    names_.resolve(arch_);
    buffer_sink unused;
    // The runs are counted on the way, so that write() makes room for them
    // at once.
    std::size_t lines_in_run = 0;
    const bool checked = for_each_line(false, [&](const listed_patch& patch, bool starts_run) {
      if (starts_run) {
        if (lines_in_run > 1) joined_lines_ += lines_in_run;
        ++run_count_;
        lines_in_run = 0;
      }
      ++lines_in_run;
      value_target target;
      target.count = patch.count;
      target.relative = patch.relative;
      const name_set::found_entry entry = names_.entry(patch.name);
      // The name is spelled out only for a message.
      if (check_value_range(arch_, entry, std::string_view(), true, "", &target, unused)) {
        return true;
      }
      say_prefix(static_cast<int>(patch.line), out);
      check_value_range(arch_, entry, names_.name(patch.name), true, "", &target, out);
      return false;
    });
    if (!checked) return false;
    if (lines_in_run > 1) joined_lines_ += lines_in_run;
    out << failure_.text();
    if (!failure_.text().empty()) return false;
    names_.keep_names_and_offsets();
    return true;
  }

  // Writes every line kept, in the list's order, as one transaction. Lines
  // of one value each that follow one another in the list and in the entry
  // make one run, which the transaction reads and writes in batches instead
  // of a value at a time; it writes and reports the same bytes in the same
  // order as one run a line. The runs are made as the transaction asks for
  // them, from 16 bytes each.
  // Needs finish() to have returned true. With `joined`, through that
  // transaction, begun.
  int write(const tool_state& state, patch_transaction* joined = nullptr) {
    runs_.reserve(run_count_);
    joined_values_.reserve(joined_lines_ * patch_value_size);
    // The lines go as their runs are made, so that both are not held whole
    // at once.
    for_each_line(true, [&](const listed_patch& patch, bool starts_run) {
      if (starts_run) {
        runs_.push_back(listed_run{patch.name | (patch.is_float ? float_mark : 0), patch.relative,
                                   patch.bits, patch.count});
      } else {
        join(patch);
      }
      return true;
    });
    report report(*this);
    return write_runs(state, made_runs(*this), report, joined);
  }
  // Whether any value line was kept.
  bool any() const { return patches_.size() > 0; }

 private:
  // A run as apply keeps it: its name (float_mark for a float line), where
  // in the entry it starts, and its value and count; for lines joined into
  // one run (joined_mark in `count`), where their values start among
  // joined_values_ and how many there are.
  struct listed_run {
    uint32_t named;
    uint32_t relative;
    uint32_t value;
    uint32_t count;
  };
  static constexpr uint32_t float_mark = 0x80000000u;
  static constexpr uint32_t joined_mark = 0x80000000u;

  static uint32_t name_of(const listed_run& run) { return run.named & ~float_mark; }
  static bool is_float(const listed_run& run) { return (run.named & float_mark) != 0; }
  static bool is_joined(const listed_run& run) { return (run.count & joined_mark) != 0; }
  static uint32_t values_in(const listed_run& run) { return run.count & ~joined_mark; }
  // The value of window `index` of the run.
  uint32_t bits_of(const listed_run& run, uint64_t index) const {
    return is_joined(run) ? decode_fixed32(joined_values_.data() + values_length(run.value + index))
                          : run.value;
  }

  // Adds the value of `patch` to the last run, which it continues.
  void join(const listed_patch& patch) {
    listed_run& run = runs_.back();
    if (!is_joined(run)) {
      const uint32_t first = run.value;
      run.value = static_cast<uint32_t>(joined_values_.size() / patch_value_size);
      run.count = joined_mark | 1;
      add_joined_value(first);
    }
    add_joined_value(patch.bits);
    ++run.count;
  }

  void add_joined_value(uint32_t bits) {
    unsigned char value[patch_value_size];
    encode_fixed32(value, bits);
    joined_values_.insert(joined_values_.end(), value, value + patch_value_size);
  }

  // Calls visit(line, starts_run) for every line kept, in order, until it
  // returns false; false then. A line continues the run of the line before
  // it when both are of one value, of one name and kind, and it comes right
  // after it in the entry. With `last_time`, the lines are let go as they
  // are read.
  template <typename visitor>
  bool for_each_line(bool last_time, visitor&& visit) {
    listed_patch_stream::reader lines(patches_, last_time);
    listed_patch patch;
    listed_patch before;
    for (bool first = true; lines.next(&patch); first = false) {
      if (!visit(patch, first || !continues(before, patch))) return false;
      if (lines.let_go()) return_freed_memory();
      before = patch;
    }
    return true;
  }

  static bool continues(const listed_patch& before, const listed_patch& next) {
    return before.count == 1 && next.count == 1 && before.name == next.name &&
           before.is_float == next.is_float &&
           uint64_t{before.relative} + patch_value_size == next.relative;
  }

  uint64_t entry_offset_of(const listed_run& run) const {
    return names_.entry_offset(name_of(run));
  }

  class made_runs : public patch_runs {
   public:
    explicit made_runs(const listed_patches& patches) : patches_(patches) {}
    std::size_t size() const override { return patches_.runs_.size(); }
    patch_run at(std::size_t index) const override {
      const listed_run& run = patches_.runs_[index];
      const uint64_t offset = patches_.entry_offset_of(run) + run.relative;
      if (!is_joined(run)) return patch_run::values(offset, run.value, run.count);
      const std::span<const unsigned char> values(
          patches_.joined_values_.data() + values_length(run.value), values_length(values_in(run)));
      return patch_run{offset, values.size(), byte_source::copied(values)};
    }

   private:
    const listed_patches& patches_;
  };

  class report : public patch_reporter {
   public:
    explicit report(listed_patches& patches) : patches_(patches) {}
    void value_written(std::size_t run, uint64_t index, uint32_t old_bits,
                       message_sink& out) override {
      const listed_run& written = patches_.runs_[run];
      const uint64_t entry_offset = patches_.entry_offset_of(written);
      print_value_written(is_float(written) ? value_kind::float_value : value_kind::integer_value,
                          patches_.bits_of(written, index), old_bits,
                          patches_.names_.name(name_of(written)),
                          patches_.part_of(entry_offset),
                          written.relative + values_length(index), out);
    }

   private:
    listed_patches& patches_;
  };

  // "LIST:LINE: ", before every message about a line.
  void say_prefix(int line, message_sink& out) const {
    out << displayed(list_name_) << ':';
    out.decimal(line) << ": ";
  }

  // The part file that holds the entry's first byte, named once a part.
  const std::string& part_of(uint64_t entry_offset) {
    const uint64_t part = arch_.locate(entry_offset).part;
    if (part >= part_names_.size()) part_names_.resize(part + 1);
    if (part_names_[part].empty()) part_names_[part] = arch_.part_name(part);
    return part_names_[part];
  }

  const archive& arch_;
  const char* list_name_;
  name_set names_;
  listed_patch_stream patches_;
  std::size_t run_count_ = 0;     // counted by finish()
  std::size_t joined_lines_ = 0;  // the lines of runs that join more than one
  std::vector<listed_run> runs_;
  std::vector<unsigned char> joined_values_;  // the values of the runs that join lines
  buffer_sink failure_;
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
  // Where tests hold the run before the work is measured.
  reached_test_point("restore:progress_started");
  if (!picks_entries(state.settings)) return transaction.restore() ? 0 : -1;
  // Refused before the patterns are matched: none of them is looked at.
  if (transaction.table_layout_recorded()) {
    state.out << report{report::kind::restore_of_changed_table};
    return -1;
  }
  name_selection selection = selection_of(state.settings);
  const archive& arch = state.arch;
  const auto picked = [&](const archive::entry_view& entry) { return selection.selects(entry.name); };
  const entry_ranges entries(arch, picked);
  const record_ranges records(arch, picked);
  const patch_transaction::restore_choice choice{entries, records};
  const bool restored = transaction.restore(&choice);
  const bool all_matched = report_unmatched_includes(selection, state.out);
  return restored && all_matched ? 0 : -1;
}

// cppcheck-suppress constParameter
int apply(tool_state& state, int /*argc*/, const char* const* argv) {
  const char* list_name = argv[2];
  if (refuse_closed_standard_input(list_name, state.out)) return -1;
  listed_patches patches(state.arch, list_name, state.out.reaches_terminal());
  listed_entry_changes entries(state, list_name);
  // Nothing about a line is printed before the whole list is known to be
  // text. A line that does not read is the value lines' to report, in the
  // list's order.
  if (!for_each_patch_line(
          list_name,
          [&](const patch_line& line) {
            if (line.error.empty() && is_entry_line(line)) {
              entries.add(line);
            } else {
              patches.add(line);
            }
          },
          state.out)) {
    return -1;
  }
  if (entries.empty()) {
    if (!patches.finish(state.out)) return -1;
    return patches.write(state);
  }
  // The lines are checked under the archive's lock, against the table as
  // it is then; the value lines are written first, at the entries' bytes
  // as they are before the list, then the entry lines, as one step.
  if (!entries.check_layout()) return -1;
  patch_transaction transaction(state.arch, state.out);
  if (!transaction.begin() || !patches.finish(state.out) || !entries.check(state.out)) return -1;
  transaction.join_writes(true);
  if (patches.any() && patches.write(state, &transaction) != 0) return -1;
  if (!entries.write(transaction)) {
    transaction.take_back_joined();
    return -1;
  }
  if (!state.settings.quiet) entries.report(state.out);
  return 0;
}

}  // namespace vkz
