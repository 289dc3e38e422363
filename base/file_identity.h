// What tells one file from another, and the one place where two files are
// compared: the system's identity of a file (device and inode, or volume
// and file id) with its size and last modification time.
#ifndef VKZ_BASE_FILE_IDENTITY_H_
#define VKZ_BASE_FILE_IDENTITY_H_

#include <cstdint>

namespace vkz {

struct file_identity {
  uint64_t device = 0;
  uint64_t number = 0;
  uint64_t size = 0;
  // The last modification, as the system counts it (since 1970 on POSIX,
  // since 1601 on Windows, whose clock steps by 100 nanoseconds); only ever
  // compared.
  int64_t modified_seconds = 0;
  uint32_t modified_nanoseconds = 0;
};

// Whether `a` and `b` are one file by the system's identity: the same device
// and number, whatever the size and modification time (a file written to
// stays the same file).
inline bool same_file(const file_identity& a, const file_identity& b) {
  return a.device == b.device && a.number == b.number;
}

// Whether `a` and `b` are of the same size and were last modified at the
// same moment, to the nanosecond.
inline bool same_size_and_time(const file_identity& a, const file_identity& b) {
  return a.size == b.size && a.modified_seconds == b.modified_seconds &&
         a.modified_nanoseconds == b.modified_nanoseconds;
}

// Whether `a` and `b` are one file in one state: the same file, of the same
// size and last modified at the same moment.
inline bool same_file_state(const file_identity& a, const file_identity& b) {
  return same_file(a, b) && same_size_and_time(a, b);
}

// Whether `a` and `b` cannot be told apart: the same file, or the same
// number, size and modification time to the nanosecond on devices that
// differ. A mount that shows another mount's files (an overlay whose upper
// or lower folder it is) gives them its own device number and keeps the rest,
// so such a pair is taken as one file: what must not be written over is
// refused on doubt.
inline bool indistinguishable_files(const file_identity& a, const file_identity& b) {
  return same_file(a, b) || (a.number == b.number && same_size_and_time(a, b));
}

}  // namespace vkz

#endif  // VKZ_BASE_FILE_IDENTITY_H_
