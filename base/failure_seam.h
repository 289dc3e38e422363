// The seam through which tests make file operations fail. Every operation of
// base/platform.h that can fail on a full or failing disk, and the start of a
// thread (base/threads.h), asks injected_failure first; when it answers true the operation fails as if the
// system had refused it, with errno set to EIO.
//
// The function is supplied at link time: the tool links
// base/no_injected_failures.cc, which always answers false, so a release
// binary has no hook a user could trip; test binaries link a version that
// tests steer (tests/support/injected_failures.cc).
#ifndef VKZ_BASE_FAILURE_SEAM_H_
#define VKZ_BASE_FAILURE_SEAM_H_

namespace vkz {

enum class file_operation {
  open_for_writing,
  write,
  sync,
  close,
  rename,
  remove,
  make_directory,
  start_thread,
};

bool injected_failure(file_operation operation);

}  // namespace vkz

#endif  // VKZ_BASE_FAILURE_SEAM_H_
