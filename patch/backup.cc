#include "patch/backup.h"

#include <cstdio>
#include <vector>

#include "base/coding.h"
#include "base/platform.h"

namespace vkz {

void load_backup(backup_values& values) {
  file_handle file = open_file(backup_file_name, "rb");
  if (!file) return;
  unsigned char count_bytes[backup_count_size];
  if (std::fread(count_bytes, 1, sizeof count_bytes, file.get()) != sizeof count_bytes) return;
  const int32_t count = static_cast<int32_t>(decode_fixed32(count_bytes));
  unsigned char record[backup_record_size];
  for (int32_t k = 0; k < count; ++k) {
    if (std::fread(record, 1, sizeof record, file.get()) != sizeof record) return;
    values[decode_fixed64(record)] = decode_fixed32(record + 8);
  }
}

bool save_backup(const backup_values& values) {
  std::vector<unsigned char> bytes(backup_count_size + backup_record_size * values.size());
  bool saved = values.size() <= static_cast<std::size_t>(INT32_MAX);
  if (saved) {
    encode_fixed32(bytes.data(), static_cast<uint32_t>(values.size()));
    unsigned char* record = bytes.data() + backup_count_size;
    for (const auto& [offset, value] : values) {
      encode_fixed64(record, offset);
      encode_fixed32(record + 8, value);
      record += backup_record_size;
    }
    file_handle file = open_file(backup_temporary_name, "wb");
    saved = file && write_file(file.get(), bytes.data(), bytes.size()) &&
            sync_file(file.get()) && close_file(std::move(file)) &&
            replace_file(backup_temporary_name, backup_file_name);
  }
  if (!saved) {
    remove_file(backup_temporary_name);
    std::printf("unable to save backup %s\n", backup_file_name);
  }
  return saved;
}

}  // namespace vkz
