// Fuzzes the backup loader: the input is "backup.tmp". What loads must save,
// and loading what was saved must give the same values back.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "patch/backup.h"

// A memory-backed folder where there is one: every input is written to a
// file, and the backup is flushed to disk on every save.
static std::filesystem::path scratch_root() {
  std::error_code error;
  if (std::filesystem::is_directory("/dev/shm", error)) return "/dev/shm";
  return std::filesystem::temp_directory_path(error);
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::error_code error;
  const std::filesystem::path directory = scratch_root() /
                                          ("vkz_fuzz_backup_" + std::to_string(::getpid()));
  std::filesystem::create_directories(directory, error);
  std::filesystem::current_path(directory, error);
  return error ? 1 : 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  std::FILE* file = std::fopen(vkz::backup_file_name, "wb");
  if (file == nullptr) std::abort();
  if (size > 0) std::fwrite(data, 1, size, file);
  std::fclose(file);

  vkz::backup_values loaded;
  vkz::load_backup(loaded);
  if (!vkz::save_backup(loaded)) std::abort();
  vkz::backup_values reloaded;
  vkz::load_backup(reloaded);
  if (reloaded != loaded) std::abort();
  if (std::filesystem::file_size(vkz::backup_file_name) !=
      vkz::backup_count_size + vkz::backup_record_size * loaded.size()) {
    std::abort();
  }
  return 0;
}
