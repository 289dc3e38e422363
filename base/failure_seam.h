// The seam through which tests make file operations fail, end the process
// at a chosen call, and keep a journal of what each call changed. Every
// operation of base/platform.h that can fail on a full or failing disk, the
// start of a thread (base/threads.h) and memory taken quietly
// (base/malloc_memory.h: a helper thread's, which then hands its work back,
// or memory the run's own thread can do without) ask injected_failure
// first; when it answers true the operation fails as if the system had
// refused it, with errno set to EIO.
//
// The functions are supplied at link time: the tool links
// base/no_injected_failures.cc, which fails nothing and keeps no journal, so a
// release binary has no hook a user could trip; test binaries link a version
// that tests steer (tests/support/injected_failures.cc).
#ifndef VKZ_BASE_FAILURE_SEAM_H_
#define VKZ_BASE_FAILURE_SEAM_H_

#include <cstddef>
#include <cstdint>
#include <string_view>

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
  start_writeback,
  quiet_memory,
};

bool injected_failure(file_operation operation);

// One change a call made (or, for a close, is about to make), as a journal
// keeps it: enough to rebuild, for any prefix of a run's calls, what a power
// cut right after them could leave on the disk.
struct file_change {
  enum class kind {
    open,            // `path` opened for writing as `handle`
    create,          // the new file `path` made and opened as `handle`
    write,           // `size` bytes of `data` written at `offset` of `handle`
    sync,            // the data of `handle` on the disk
    close,           // `handle` about to be closed
    rename,          // `path` renamed over `new_path`
    remove,          // the file or empty folder `path` removed
    make_directory,  // the folder `path` made
    sync_folder,     // the names in the folder `path` on the disk
  };
  kind what = kind::write;
  int64_t handle = -1;
  std::string_view path;
  std::string_view new_path;
  uint64_t offset = 0;
  const void* data = nullptr;
  std::size_t size = 0;
};

// Whether the calls' changes are being journaled: the platform then writes
// every byte through the calls the journal sees, none in the kernel's copy.
bool journaling_changes();
// Records a change that a call made; called only while journaling_changes().
void journal_change(const file_change& change);

// Marks a moment between a check and the use it guards (a folder checked
// and the file renamed into it, a part read and then written, an input's
// two walks), named `point`, so that tests can change the files there
// exactly, not by racing the run. The shipped tool does nothing here.
void reached_test_point(std::string_view point);

}  // namespace vkz

#endif  // VKZ_BASE_FAILURE_SEAM_H_
