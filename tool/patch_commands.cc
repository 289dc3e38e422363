// The commands that read and patch 32-bit values inside entries:
// write_float, write_uint, restore, read_float, read_uint and apply.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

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
  std::string entry_part;  // the part file that holds the entry's first byte
};

// Checks the arguments of a value command in the order its messages come:
// offset, value (unless `value_text` is nullptr), count, entry, range,
// layout (for writing only) and whether the bytes can be read. Each message
// goes to `out` after `prefix`.
bool check_target(const archive& arch, value_kind kind, const char* name, const char* offset_text,
                  const char* value_text, const char* count_text, const std::string& prefix,
                  value_target* target, message_sink& out) {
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
  const int32_t index = arch.find_entry(name);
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
  target->entry_part = arch.part_name(arch.locate(target->entry_offset).part);
  return true;
}

patch_run run_of(const value_target& target) {
  return patch_run::values(target.entry_offset + target.relative, target.bits, target.count);
}

// Prints the second line of every value written:
// "writing NEW instead of OLD in archive ENTRY file PART at offset OFFSET".
class report_lines : public patch_reporter {
 public:
  explicit report_lines(const std::vector<value_target>& targets) : targets_(targets) {}

  void value_written(std::size_t run, uint64_t index, uint32_t old_bits,
                     message_sink& out) override {
    const value_target& target = targets_[run];
    // Reported as a signed 32-bit number, as the report has always shown it.
    const long reported_offset =
        static_cast<int32_t>(static_cast<uint32_t>(target.relative + values_length(index)));
    if (target.kind == value_kind::float_value) {
      // %f, exactly as printf writes it.
      char line[512];
      const int length = std::snprintf(
          line, sizeof line, "writing %f instead of %f in archive ",
          static_cast<double>(float_from_bits(target.bits)),
          static_cast<double>(float_from_bits(old_bits)));
      out << std::string_view(line, static_cast<std::size_t>(std::max(length, 0)));
    } else {
      out << "writing ";
      out.decimal(static_cast<int32_t>(target.bits)) << " instead of ";
      out.decimal(static_cast<int32_t>(old_bits)) << " in archive ";
    }
    out << target.name << " file " << target.entry_part << " at offset ";
    out.decimal(reported_offset) << '\n';
  }

 private:
  const std::vector<value_target>& targets_;
};

int write_targets(const tool_state& state, const std::vector<value_target>& targets) {
  std::vector<patch_run> runs;
  runs.reserve(targets.size());
  std::transform(targets.begin(), targets.end(), std::back_inserter(runs), run_of);
  patch_transaction transaction(state.arch, state.out);
  transaction.set_quiet(state.settings.quiet);
  if (!transaction.begin()) return -1;
  report_lines report(targets);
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
  if (!check_target(state.arch, kind, argv[2], argv[3], argv[4], argc > 5 ? argv[5] : nullptr, "",
                    &targets[0], state.out)) {
    return -1;
  }
  return write_targets(state, targets);
}

int read_values(tool_state& state, int argc, const char* const* argv, value_kind kind) {
  if (argc <= 3) {
    print_short_usage("read_float", state.out);
    return -1;
  }
  value_target target;
  if (!check_target(state.arch, kind, argv[2], argv[3], nullptr, argc > 4 ? argv[4] : nullptr, "",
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
  std::vector<patch_line> lines;
  if (!read_patch_list(list_name, &lines, state.out)) return -1;
  std::vector<value_target> targets(lines.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const patch_line& line = lines[i];
    const std::string prefix = std::string(list_name) + ":" + std::to_string(line.number) + ": ";
    if (!line.error.empty()) {
      state.out << prefix << line.error << '\n';
      return -1;
    }
    const value_kind kind =
        line.kind == "float" ? value_kind::float_value : value_kind::integer_value;
    if (!check_target(state.arch, kind, line.name.c_str(), line.offset.c_str(),
                      line.value.c_str(), line.count.empty() ? nullptr : line.count.c_str(),
                      prefix, &targets[i], state.out)) {
      return -1;
    }
  }
  return write_targets(state, targets);
}

}  // namespace vkz
