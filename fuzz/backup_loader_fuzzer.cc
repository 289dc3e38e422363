// Fuzzes the backup's streams: the input is "backup.tmp". What the reader
// hands out, sorted in memory or through spill files, must be what a plain
// reading of the input's bytes expects; what it hands out must save as a
// whole file of exactly those records, which reads back the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "fuzz/scratch_files.h"
#include "patch/backup.h"
#include "patch/backup_sort.h"
#include "patch/backup_stream.h"

namespace {

using records = std::vector<std::pair<uint64_t, uint32_t>>;

uint64_t little_endian(const uint8_t* bytes, int width) {
  uint64_t value = 0;
  for (int k = width - 1; k >= 0; --k) value = (value << 8) | bytes[k];
  return value;
}

// The backup the bytes describe, read without the tool's code: a 4-byte
// count, then 12-byte records; damaged unless the size is 4 + 12 x the
// count (a count past INT32_MAX never is); every complete record counts,
// and of several for one offset the last in the file.
struct expected_backup {
  vkz::backup_state state = vkz::backup_state::loaded;
  records values;
};

expected_backup expect(const uint8_t* data, std::size_t size) {
  expected_backup expected;
  if (size < 4) {
    expected.state = vkz::backup_state::damaged;
    return expected;
  }
  const uint64_t count = little_endian(data, 4);
  if (count > INT32_MAX || size != 4 + 12 * count) expected.state = vkz::backup_state::damaged;
  std::map<uint64_t, uint32_t> by_offset;
  for (std::size_t at = 4; at + 12 <= size; at += 12) {
    by_offset[little_endian(data + at, 8)] = static_cast<uint32_t>(little_endian(data + at + 8, 4));
  }
  expected.values.assign(by_offset.begin(), by_offset.end());
  return expected;
}

// Everything the reader hands out after opening as `state`, read through
// twice; aborts if the two readings differ or a read fails.
records read_backup(vkz::backup_state state) {
  vkz::backup_reader reader;
  if (reader.open() != state) std::abort();
  records first;
  vkz::backup_record record;
  while (reader.next(&record)) first.emplace_back(record.offset, record.value);
  if (reader.failed()) std::abort();
  reader.rewind();
  records second;
  while (reader.next(&record)) second.emplace_back(record.offset, record.value);
  if (reader.failed() || second != first) std::abort();
  return first;
}

std::string file_bytes(const char* name) {
  std::ifstream in(name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string encoded(uint64_t value, int width) {
  std::string bytes;
  for (int k = 0; k < width; ++k) bytes.push_back(static_cast<char>(value >> (8 * k)));
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::error_code error;
  std::filesystem::current_path(vkz::fuzzing::make_scratch_directory("vkz_fuzz_backup_"), error);
  return error ? 1 : 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  vkz::fuzzing::write_input_file(vkz::backup_file_name, data, size);
  const expected_backup expected = expect(data, size);
  // The default budget sorts a small input in memory; three records' worth
  // sends every input out of order through spill files.
  for (const std::size_t budget : {std::size_t{0}, 3 * sizeof(vkz::backup_record)}) {
    vkz::set_backup_sort_budget(budget);
    if (read_backup(expected.state) != expected.values) std::abort();
  }
  vkz::set_backup_sort_budget(0);
  // What was read, damaged or not, saves as a whole file of those records
  // in ascending order, which reads back the same.
  vkz::backup_writer output;
  std::string bytes = encoded(expected.values.size(), 4);
  for (const auto& [offset, value] : expected.values) {
    if (!output.add({offset, value, 0})) std::abort();
    bytes += encoded(offset, 8) + encoded(value, 4);
  }
  vkz::buffer_sink messages;
  if (!output.commit(messages)) std::abort();
  if (file_bytes(vkz::backup_file_name) != bytes) std::abort();
  if (read_backup(vkz::backup_state::loaded) != expected.values) std::abort();
  // No spill or temporary file is left behind.
  const auto entries = std::filesystem::directory_iterator(".");
  if (std::distance(std::filesystem::begin(entries), std::filesystem::end(entries)) != 1) {
    std::abort();
  }
  return 0;
}
