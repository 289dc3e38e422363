// The backup of unpatched values: for every absolute offset the tool has
// patched, the value it held before the first patch. Kept in "backup.tmp" in
// the current directory as a 4-byte record count followed by 12-byte records
// (8-byte offset, 4-byte value), little-endian, in ascending offset order.
#ifndef VKZ_PATCH_BACKUP_H_
#define VKZ_PATCH_BACKUP_H_

#include <cstddef>
#include <cstdint>
#include <map>

namespace vkz {

// Ascending unsigned offset order; at most one value per offset.
using backup_values = std::map<uint64_t, uint32_t>;

inline constexpr const char* backup_file_name = "backup.tmp";
// Where a new backup is written before it replaces the old one.
inline constexpr const char* backup_temporary_name = "backup.tmp.new";
inline constexpr std::size_t backup_count_size = 4;
inline constexpr std::size_t backup_record_size = 12;

// Adds the records of "backup.tmp" to `values`; a later record for an offset
// replaces an earlier one. A missing file adds nothing; a file that ends early
// adds its complete records. Prints nothing.
void load_backup(backup_values& values);

// Replaces "backup.tmp" with `values` in one step: a crash leaves either the
// old file or the new one, whole. On failure prints "unable to save backup
// %s\n", leaves the old file as it was and returns false.
bool save_backup(const backup_values& values);

}  // namespace vkz

#endif  // VKZ_PATCH_BACKUP_H_
