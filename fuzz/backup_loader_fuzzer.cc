// Fuzzes the backup loader: the input is "backup.tmp". What loads must save,
// and loading what was saved must give the same values back.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "fuzz/scratch_files.h"
#include "patch/backup.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::error_code error;
  std::filesystem::current_path(vkz::fuzzing::make_scratch_directory("vkz_fuzz_backup_"), error);
  return error ? 1 : 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  vkz::fuzzing::write_input_file(vkz::backup_file_name, data, size);

  vkz::backup_values loaded;
  vkz::load_backup(loaded);
  // Whatever loads, damaged or not, saves as a whole file that loads back
  // the same: ascending offsets, one record each.
  vkz::buffer_sink messages;
  if (!vkz::save_backup(loaded, messages)) std::abort();
  vkz::backup_values reloaded;
  if (vkz::load_backup(reloaded) != vkz::backup_state::loaded) std::abort();
  if (reloaded.size() != loaded.size()) std::abort();
  for (std::size_t i = 0; i < loaded.size(); ++i) {
    const vkz::backup_record& a = loaded.records()[i];
    const vkz::backup_record& b = reloaded.records()[i];
    if (a.offset != b.offset || a.value != b.value) std::abort();
    if (i > 0 && loaded.records()[i - 1].offset >= a.offset) std::abort();
  }
  if (std::filesystem::file_size(vkz::backup_file_name) !=
      vkz::backup_count_size + vkz::backup_record_size * loaded.size()) {
    std::abort();
  }
  return 0;
}
