// What the per-system platform files (platform_posix.cc, platform_windows.cc)
// and the system-independent platform.cc share. Nothing outside base/platform*
// includes this.
#ifndef VKZ_BASE_PLATFORM_INTERNAL_H_
#define VKZ_BASE_PLATFORM_INTERNAL_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/failure_seam.h"

namespace vkz::internal {

// The most bytes one system call is asked to move.
inline constexpr std::size_t max_transfer = std::size_t{1} << 30;

// Asks the failure seam; an injected failure looks like an I/O error of the
// system (errno EIO, and on Windows the last error ERROR_WRITE_FAULT).
bool fails(file_operation operation);

// Tells the failure seam's journal, if one is kept, what a call changed.
void journal(file_change::kind what, int64_t handle, std::string_view path = {},
             std::string_view new_path = {}, uint64_t offset = 0, const void* data = nullptr,
             std::size_t size = 0);

// Journals the change of the system call whose success is `made`, if it
// succeeded, and passes `made` on. It wraps the call itself, as in
// `journaled(::fsync(descriptor) == 0, file_change::kind::sync, descriptor)`,
// so that the journal holds the calls the run made: a call taken out of the
// code takes its record with it, and power-cut tests see the difference.
inline bool journaled(bool made, file_change::kind what, int64_t handle,
                      std::string_view path = {}, std::string_view new_path = {}) {
  if (made) journal(what, handle, path, new_path);
  return made;
}

// Reasons of the tool's own for refusing what a name opens, kept where the
// system keeps the reason of a failed call (errno; on Windows the last error,
// whose bit 29 the system leaves to applications), so that last_error_text()
// words them as it words the system's: what is there is a folder, or is not
// a regular file (a FIFO, a device ...).
inline constexpr unsigned long is_a_folder_error = 0x20000001;
inline constexpr unsigned long not_a_regular_file_error = 0x20000002;

// The words for `code` when it is one of those reasons; nullptr otherwise.
const char* own_error_text(unsigned long code);

// `prefix` (empty or ending in a separator), a folder's path as held, as the
// folder path the journal keys: "." for the current folder.
std::string journaled_folder(const std::string& prefix);

// The system's number of this process.
uint64_t process_number();

}  // namespace vkz::internal

#endif  // VKZ_BASE_PLATFORM_INTERNAL_H_
