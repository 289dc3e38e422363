// Fuzzes the archive reader. The input's first two bytes give a split point;
// the bytes before it become "datafile.vkz" and the rest "datafile.vkz1", so
// that both one-part and two-part archives are tried.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "archive/archive.h"

namespace {

std::filesystem::path work_directory;

void write_bytes(const std::filesystem::path& path, const uint8_t* data, std::size_t size) {
  std::FILE* file = std::fopen(path.string().c_str(), "wb");
  if (file == nullptr) std::abort();
  if (size > 0) std::fwrite(data, 1, size, file);
  std::fclose(file);
}

}  // namespace

// A memory-backed folder where there is one: every input is written to a
// file, and the backup is flushed to disk on every save.
static std::filesystem::path scratch_root() {
  std::error_code error;
  if (std::filesystem::is_directory("/dev/shm", error)) return "/dev/shm";
  return std::filesystem::temp_directory_path(error);
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::error_code error;
  work_directory = scratch_root() /
                   ("vkz_fuzz_archive_" + std::to_string(::getpid()));
  std::filesystem::create_directories(work_directory, error);
  // The reader prints its failures; the fuzzer's output need not hold them.
  std::freopen("/dev/null", "w", stdout);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::size_t split = (static_cast<std::size_t>(data[0]) | (data[1] << 8)) % (size - 1);
  data += 2;
  size -= 2;
  const std::filesystem::path main_file = work_directory / "datafile.vkz";
  const std::filesystem::path part_one = work_directory / "datafile.vkz1";
  write_bytes(main_file, data, split);
  std::error_code error;
  std::filesystem::remove(part_one, error);
  if (split < size) write_bytes(part_one, data + split, size - split);

  vkz::archive arch;
  if (!arch.open(main_file.string().c_str())) return 0;
  const int32_t count = arch.entry_count();
  for (int32_t index = -1; index <= count; ++index) {
    const char* name = arch.entry_name(index);
    if (name != nullptr && arch.find_entry(name) > index) std::abort();
    const uint64_t entry_size = arch.entry_size(index);
    (void)arch.entry_offset(index);
    const bool available = arch.entry_available(index);
    // Inputs are small, so larger entries cannot be whole; they are tried
    // with a buffer too short for them, which must be refused.
    constexpr uint64_t buffer_limit = 1u << 16;
    std::vector<unsigned char> buffer(entry_size <= buffer_limit ? entry_size : buffer_limit);
    const bool read = arch.read_entry(index, buffer);
    // A whole read needs every byte to be there; a short buffer never reads.
    if (read && (!available || entry_size > buffer.size())) std::abort();
    if (!buffer.empty()) (void)arch.read_entry_range(index, entry_size / 2, std::span(buffer).first(1));
  }
  for (const char* name : {"", "a", "a/b", "x"}) (void)arch.find_entry(name);
  arch.close();
  return 0;
}
