#include <cstdio>
#include <cstring>
#include <vector>

#include "base/coding.h"
#include "patch/backup.h"
#include "patch/patch_archive.h"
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
uint64_t values_length(int32_t count) {
  return static_cast<uint64_t>(patch_value_size) * static_cast<uint64_t>(count);
}

void print_patch_usage() {
  std::printf("vkz_tool write_float filename offset value\n");
  std::printf("vkz_tool write_float filename offset value count\n");
  std::printf("vkz_tool write_uint filename offset value\n");
  std::printf("vkz_tool write_uint filename offset value count\n");
}

// Records, for every value of the run not yet in the backup, what the
// archive holds there now. False if those bytes cannot be read.
bool record_unpatched_values(const archive& arch, uint64_t first_offset, int32_t count,
                             backup_values& backup) {
  constexpr int32_t values_per_read = 4096;
  std::vector<unsigned char> bytes(static_cast<std::size_t>(values_per_read) * patch_value_size);
  for (int32_t done = 0; done < count;) {
    const int32_t batch = std::min(values_per_read, count - done);
    const uint64_t batch_offset = first_offset + values_length(done);
    const std::size_t length = static_cast<std::size_t>(values_length(batch));
    if (!arch.read_absolute(batch_offset, std::span(bytes.data(), length))) return false;
    for (int32_t i = 0; i < batch; ++i) {
      // emplace keeps a value recorded by an earlier run: the first one wins.
      backup.emplace(batch_offset + values_length(i),
                     decode_fixed32(bytes.data() + values_length(i)));
    }
    done += batch;
  }
  return true;
}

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
  archive& arch = state.arch;
  const int32_t index = arch.find_entry(name);
  if (index == -1) {
    std::printf("file not found in arch: %s\n", name);
    return -1;
  }

  const uint64_t entry_offset = arch.entry_offset(index);
  const uint64_t first = entry_offset + relative;
  const uint64_t length = count > 0 ? values_length(count) : 0;
  if (count > 0) {
    if (relative + length > arch.entry_size(index)) {
      std::printf("offset out of range for file %s\n", name);
      return -1;
    }
    if (relative > UINT64_MAX - entry_offset ||
        !fixed_layout_agrees(arch.part_size(), first, length)) {
      std::printf("archive layout not supported for patching\n");
      return -1;
    }
    if (!record_unpatched_values(arch, first, count, state.backup)) {
      std::printf("unable to read entry %s\n", name);
      return -1;
    }
  }
  // The unpatched values reach the disk before the first byte changes, so a
  // run stopped at any moment can be undone by restore.
  if (!save_backup(state.backup)) return -1;
  // The layout check above makes this one of the six named parts.
  const char* entry_part = count > 0 ? archive_part_names[entry_offset / arch.part_size()] : "";
  arch.close();

  bool all_written = true;
  for (int32_t i = 0; i < count; ++i) {
    // Up to 8 GiB past the first value, in an entry that large.
    const uint64_t step = values_length(i);
    uint32_t old_bits = 0;
    if (!patch_archive(first + step, new_bits, &old_bits)) {
      all_written = false;
      continue;
    }
    // Reported as a signed 32-bit number, as the report has always shown it.
    const long reported_offset = static_cast<int32_t>(static_cast<uint32_t>(relative + step));
    if (kind == value_kind::float_value) {
      std::printf("writing %f instead of %f in archive %s file %s at offset %ld\n",
                  static_cast<double>(new_float), static_cast<double>(float_from_bits(old_bits)),
                  name, entry_part, reported_offset);
    } else {
      std::printf("writing %d instead of %d in archive %s file %s at offset %ld\n",
                  static_cast<int32_t>(new_bits), static_cast<int32_t>(old_bits), name,
                  entry_part, reported_offset);
    }
  }
  return all_written ? 0 : -1;
}

}  // namespace

int write_float(tool_state& state, int argc, const char* const* argv) {
  return write_values(state, argc, argv, value_kind::float_value);
}

int write_uint(tool_state& state, int argc, const char* const* argv) {
  return write_values(state, argc, argv, value_kind::integer_value);
}

int restore(tool_state& state, int /*argc*/, const char* const* /*argv*/) {
  const uint64_t part_size = state.arch.part_size();
  state.arch.close();
  int restored = 0;
  backup_values& backup = state.backup;
  for (auto it = backup.begin(); it != backup.end();) {
    uint32_t replaced = 0;
    if (!fixed_layout_agrees(part_size, it->first, patch_value_size)) {
      std::printf("archive layout not supported for patching\n");
      ++it;
    } else if (patch_archive(it->first, it->second, &replaced)) {
      ++restored;
      it = backup.erase(it);
    } else {
      ++it;
    }
  }
  std::printf("restored %d values\n", restored);
  // What could not be written back stays recorded for the next restore.
  const bool saved = save_backup(backup);
  return saved && backup.empty() ? 0 : -1;
}

}  // namespace vkz
