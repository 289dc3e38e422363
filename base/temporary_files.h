// The temporary files a run has open, removed when the run is interrupted
// (SIGINT, SIGTERM, or Ctrl-C on Windows) or runs out of memory, so that an
// interrupted run leaves no half-written file behind. A SIGKILL cannot be
// caught: the files' names say what they are.
#ifndef VKZ_BASE_TEMPORARY_FILES_H_
#define VKZ_BASE_TEMPORARY_FILES_H_

#include <string>

#include "base/platform.h"

namespace vkz {

// Installs the handlers that remove the registered files and then end the
// run as the signal would have (SIGINT, SIGTERM, and SIGPIPE where there is
// one). Call once, before the first registration.
void remove_temporary_files_on_interrupt();

// Registers `name`, a file this run is about to create in the folder `in`
// (which must stay open until the slot is let go), so that an interrupt
// removes it from that very folder; returns a slot for
// temporary_file_created and unregister_temporary_file, or -1 when every slot
// is taken (the file is then simply not removed on an interrupt) or when an
// interrupt has begun (interrupt_begun() tells): the file must then not be
// made at all.
int register_temporary_file(const folder& in, const std::string& name);
// Says whether the file of `slot` was made. Until this is called, an
// interrupt waits for it, so that a file made by another thread at that
// moment is removed too.
void temporary_file_created(int slot, bool created);
void unregister_temporary_file(int slot);
bool interrupt_begun();

// Leaves SIGINT and SIGTERM to the run's other threads: for worker threads,
// so that the removal runs on a thread that never waits for itself.
void leave_interrupts_to_other_threads();

// Removes every registered file now; safe in a signal handler.
void remove_registered_temporary_files();

}  // namespace vkz

#endif  // VKZ_BASE_TEMPORARY_FILES_H_
