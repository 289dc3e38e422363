// Other programs and the system's randomness: running the tool itself for
// one command and taking what it printed, opening a page in the user's
// browser, and bytes no one can guess.
#ifndef VKZ_BASE_PROCESS_H_
#define VKZ_BASE_PROCESS_H_

#include <cstddef>
#include <string>
#include <vector>

namespace vkz {

// The file of the program running now; empty if the system does not tell.
std::string own_program_path();

// The file of the program `name` in the folder of the one running now, with
// the system's suffix for programs (".exe" on Windows); empty if the folder
// is not known.
std::string sibling_program_path(const std::string& name);

// Runs `program` with `arguments` (the first is its argv[0]) in place of
// this process: where the system can, this process becomes it and the call
// returns only when that failed; elsewhere it runs with this process's
// standard streams and the call returns its exit status. -1, with
// last_error_text()'s reason in `failure`, when it could not be started.
int run_in_place(const std::string& program, const std::vector<std::string>& arguments,
                 std::string* failure);

// What a program run to its end printed and how it ended.
struct child_run {
  // Its exit status (0 to 255); -1 when it did not end by exiting.
  int status = -1;
  // Its standard output and standard error together, in the order written,
  // up to the limit run_program is given.
  std::string output;
  bool output_cut = false;
};

// Runs `program` with `arguments` (the first is its argv[0]) in the current
// folder, its standard input the null device, and waits for it to end. Its
// output beyond `output_limit` bytes is read and dropped. False, with
// last_error_text()'s reason in `failure`, when it could not be started.
bool run_program(const std::string& program, const std::vector<std::string>& arguments,
                 std::size_t output_limit, child_run* run, std::string* failure);

// Asks the desktop to open `address` in the user's browser, without waiting
// for it; false when nothing could be started.
bool open_in_browser(const std::string& address);

// Fills `bytes` with `count` bytes from the system's source of randomness;
// false if it gave none.
bool system_random_bytes(void* bytes, std::size_t count);

}  // namespace vkz

#endif  // VKZ_BASE_PROCESS_H_
