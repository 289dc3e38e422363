// The temporary files a run has open, removed when the run is interrupted
// (SIGINT, SIGTERM, or Ctrl-C on Windows) or runs out of memory, so that an
// interrupted run leaves no half-written file behind. A SIGKILL cannot be
// caught: the files' names say what they are.
#ifndef VKZ_BASE_TEMPORARY_FILES_H_
#define VKZ_BASE_TEMPORARY_FILES_H_

#include <string>

namespace vkz {

// Installs the handlers that remove the registered files and then end the
// run as the signal would have. Call once, before the first registration.
void remove_temporary_files_on_interrupt();

// Registers `path`, a file this run has just created; returns a slot for
// unregister_temporary_file, or -1 when every slot is taken (the file is then
// simply not removed on an interrupt).
int register_temporary_file(const std::string& path);
void unregister_temporary_file(int slot);

// Removes every registered file now; safe in a signal handler.
void remove_registered_temporary_files();

}  // namespace vkz

#endif  // VKZ_BASE_TEMPORARY_FILES_H_
