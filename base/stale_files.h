// Temporary files that killed runs left behind. A run's temporary file is
// named "<prefix><16 hex digits><suffix>" and, while the run lives, locked
// by it (base/replacement_file.h); a SIGKILL drops the lock but not the file.
//
// The digits are 8 random ones followed by 8 that are a check of them
// (temporary_name_digits_for), so that a user's file that merely looks like
// one ("<prefix>0123456789abcdef<suffix>") is told from the tool's own: only
// one of 2^32 such names checks, and an extraction refuses an entry named so.
#ifndef VKZ_BASE_STALE_FILES_H_
#define VKZ_BASE_STALE_FILES_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/platform.h"

namespace vkz {

// How many lowercase hex digits the unique part of a temporary name has.
inline constexpr std::size_t temporary_name_digits = 16;

// The 16 lowercase hex digits of a temporary name made from `random`: its
// low 32 bits, then their check.
std::string temporary_name_digits_for(uint64_t random);

// Whether `name` (a base name) is exactly "<prefix><16 lowercase hex
// digits><suffix>" whose last 8 digits are the check of the first 8: a name
// the tool makes, not one that only has its shape.
bool is_temporary_file_name(std::string_view name, std::string_view prefix,
                            std::string_view suffix);

// Which of the files named so a caller may take for stale.
enum class stale_when {
  // Every one: the caller holds what every writer of them holds.
  always,
  // Only one this process can lock: a live run holds its lock. One whose
  // lock cannot be told is left alone.
  unlocked,
};

// Removes the files of `folder` (empty, or ending in a separator) named as
// above that are stale. Where a lock is the proof, the file is removed only
// while this holds its lock and the name still names the file locked.
// Nothing is printed; a file that cannot be removed stays.
void remove_stale_temporary_files(const std::string& folder_path, std::string_view prefix,
                                  std::string_view suffix, stale_when when);
// The same in the folder `in`, held open: listed, locked and removed there.
void remove_stale_temporary_files(const folder& in, std::string_view prefix,
                                  std::string_view suffix, stale_when when);

}  // namespace vkz

#endif  // VKZ_BASE_STALE_FILES_H_
