// Fuzzes the archive reader. The input's first two bytes give a split point;
// the bytes before it become "datafile.vkz" and the rest "datafile.vkz1", so
// that both one-part and two-part archives are tried.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "base/checked_add.h"
#include "fuzz/scratch_files.h"

namespace {

std::filesystem::path work_directory;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  work_directory = vkz::fuzzing::make_scratch_directory("vkz_fuzz_archive_");
  // The reader prints its failures; the fuzzer's output need not hold them.
  if (std::freopen("/dev/null", "w", stdout) == nullptr) return 1;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::size_t split = (static_cast<std::size_t>(data[0]) | (data[1] << 8)) % (size - 1);
  data += 2;
  size -= 2;
  const std::filesystem::path main_file = work_directory / "datafile.vkz";
  const std::filesystem::path part_one = work_directory / "datafile.vkz1";
  vkz::fuzzing::write_input_file(main_file, data, split);
  std::error_code error;
  std::filesystem::remove(part_one, error);
  if (split < size) vkz::fuzzing::write_input_file(part_one, data + split, size - split);

  vkz::archive arch;
  vkz::buffer_sink messages;
  if (!arch.open(main_file.string().c_str(), messages)) return 0;
  const int32_t count = arch.entry_count();
  for (int32_t index = -1; index <= count; ++index) {
    const char* name = arch.entry_name(index);
    if (name != nullptr && arch.find_entry(name) > index) std::abort();
    const uint64_t entry_size = arch.entry_size(index);
    (void)arch.entry_offset(index);
    const bool available = arch.entry_available(index);
    // Inputs are small, so larger entries cannot be whole: their first bytes
    // are read, as the tool's value commands read a range of an entry.
    constexpr uint64_t buffer_limit = 1u << 16;
    std::vector<unsigned char> buffer(entry_size <= buffer_limit ? entry_size : buffer_limit);
    const uint64_t offset = arch.entry_offset(index);
    const bool read = arch.read_absolute(offset, buffer);
    // A read needs every byte to be there: a whole entry that reads is
    // available, and an available entry reads (the parts do not change).
    const bool valid = index >= 0 && index < count;
    if (valid && entry_size <= buffer_limit && read != available) std::abort();
    if (!buffer.empty() && !vkz::add_overflows(offset, entry_size / 2)) {
      (void)arch.read_absolute(offset + entry_size / 2, std::span(buffer).first(1));
    }
  }
  for (const char* name : {"", "a", "a/b", "x"}) (void)arch.find_entry(name);
  arch.close();
  return 0;
}
