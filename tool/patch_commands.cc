#include <cstdio>
#include <cstring>
#include <vector>

#include <string>

#include "patch/patch_transaction.h"
#include "tool/arguments.h"
#include "tool/commands.h"

namespace vkz {
namespace {

enum class value_kind { float_value, integer_value };

float float_from_bits(uint32_t bits) {
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

uint32_t bits_from_float(float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

// The bytes that `count` consecutive values take, or the distance from the
// first value to value `count`.
uint64_t values_length(uint64_t count) { return patch_value_size * count; }

void print_patch_usage() {
  std::printf("vkz_tool write_float filename offset value\n");
  std::printf("vkz_tool write_float filename offset value count\n");
  std::printf("vkz_tool write_uint filename offset value\n");
  std::printf("vkz_tool write_uint filename offset value count\n");
}

// Prints the second line of every value written:
// "writing NEW instead of OLD in archive ENTRY file PART at offset OFFSET".
class report_lines : public patch_reporter {
 public:
  report_lines(value_kind kind, const char* name, std::string entry_part, uint32_t relative)
      : kind_(kind), name_(name), entry_part_(std::move(entry_part)), relative_(relative) {}

  void set_value(uint32_t bits) { new_bits_ = bits; }

  void value_written(std::size_t /*run*/, uint64_t index, uint32_t old_bits) override {
    // Reported as a signed 32-bit number, as the report has always shown it.
    const long reported_offset =
        static_cast<int32_t>(static_cast<uint32_t>(relative_ + values_length(index)));
    if (kind_ == value_kind::float_value) {
      std::printf("writing %f instead of %f in archive %s file %s at offset %ld\n",
                  static_cast<double>(float_from_bits(new_bits_)),
                  static_cast<double>(float_from_bits(old_bits)), name_, entry_part_.c_str(),
                  reported_offset);
    } else {
      std::printf("writing %d instead of %d in archive %s file %s at offset %ld\n",
                  static_cast<int32_t>(new_bits_), static_cast<int32_t>(old_bits), name_,
                  entry_part_.c_str(), reported_offset);
    }
  }

 private:
  value_kind kind_;
  const char* name_;
  std::string entry_part_;
  uint32_t relative_;
  uint32_t new_bits_ = 0;
};

int write_values(tool_state& state, int argc, const char* const* argv, value_kind kind) {
  if (argc <= 4) {
    print_patch_usage();
    return -1;
  }
  const char* name = argv[2];
  uint32_t relative = 0;
  if (!parse_offset(argv[3], &relative)) {
    std::printf("invalid offset: %s\n", argv[3]);
    return -1;
  }
  uint32_t new_bits = 0;
  float new_float = 0;
  const bool value_valid = kind == value_kind::float_value
                               ? parse_float_value(argv[4], &new_float)
                               : parse_uint_value(argv[4], &new_bits);
  if (!value_valid) {
    std::printf("invalid value: %s\n", argv[4]);
    return -1;
  }
  if (kind == value_kind::float_value) new_bits = bits_from_float(new_float);
  int32_t count = 1;
  if (argc > 5 && !parse_count(argv[5], &count)) {
    std::printf("invalid count: %s\n", argv[5]);
    return -1;
  }
  const archive& arch = state.arch;
  const int32_t index = arch.find_entry(name);
  if (index == -1) {
    std::printf("file not found in arch: %s\n", name);
    return -1;
  }

  const uint64_t entry_offset = arch.entry_offset(index);
  const uint64_t values = count > 0 ? static_cast<uint64_t>(count) : 0;
  const uint64_t length = values_length(values);
  if (values > 0) {
    if (relative + length > arch.entry_size(index)) {
      std::printf("offset out of range for file %s\n", name);
      return -1;
    }
    if (arch.part_size() == 0 || relative > UINT64_MAX - entry_offset) {
      std::printf("archive layout not supported for patching\n");
      return -1;
    }
    if (!arch.range_available(entry_offset + relative, length)) {
      std::printf("unable to read entry %s\n", name);
      return -1;
    }
  }
  patch_transaction transaction(arch);
  if (!transaction.begin()) return -1;
  const value_run run{entry_offset + relative, new_bits, values};
  const std::string entry_part =
      arch.part_size() == 0 ? std::string() : arch.part_name(entry_offset / arch.part_size());
  report_lines report(kind, name, entry_part, relative);
  report.set_value(new_bits);
  return transaction.write_values(std::span(&run, 1), report) ? 0 : -1;
}

}  // namespace

int write_float(tool_state& state, int argc, const char* const* argv) {
  return write_values(state, argc, argv, value_kind::float_value);
}

int write_uint(tool_state& state, int argc, const char* const* argv) {
  return write_values(state, argc, argv, value_kind::integer_value);
}

int restore(tool_state& state, int /*argc*/, const char* const* /*argv*/) {
  patch_transaction transaction(state.arch);
  if (!transaction.begin()) return -1;
  return transaction.restore() ? 0 : -1;
}

}  // namespace vkz
