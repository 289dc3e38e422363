// Runs the tool's command entry inside a fuzzer's process, as a shell runs
// the program, with its standard output and standard error caught in memory
// files, so that a fuzzer runs thousands of commands a second and checks
// exactly what each printed.
#ifndef VKZ_FUZZ_IN_PROCESS_TOOL_H_
#define VKZ_FUZZ_IN_PROCESS_TOOL_H_

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tool/cli/tool.h"

namespace vkz::fuzzing {

struct tool_result {
  int status = 0;
  std::string output;  // standard output
  std::string errors;  // standard error
};

class in_process_tool {
 public:
  in_process_tool()
      : output_(memfd_create("vkz_fuzz_stdout", 0)),
        errors_(memfd_create("vkz_fuzz_stderr", 0)),
        saved_output_(dup(1)),
        saved_errors_(dup(2)) {
    if (output_ < 0 || errors_ < 0 || saved_output_ < 0 || saved_errors_ < 0) std::abort();
  }
  in_process_tool(const in_process_tool&) = delete;
  in_process_tool& operator=(const in_process_tool&) = delete;

  // One run of "vkz_tool WORDS...", in the current directory.
  tool_result run(const std::vector<std::string>& words) {
    std::vector<const char*> argv{"vkz_tool"};
    for (const std::string& word : words) argv.push_back(word.c_str());
    argv.push_back(nullptr);
    std::fflush(stdout);
    std::fflush(stderr);
    restart(output_);
    restart(errors_);
    if (dup2(output_, 1) < 0 || dup2(errors_, 2) < 0) std::abort();
    tool_result result;
    result.status = vkz::run_tool(static_cast<int>(argv.size() - 1), argv.data());
    std::fflush(stdout);
    std::fflush(stderr);
    if (dup2(saved_output_, 1) < 0 || dup2(saved_errors_, 2) < 0) std::abort();
    result.output = contents(output_);
    result.errors = contents(errors_);
    return result;
  }

  // What the last run printed, when it ran in a child process of this one
  // (the child writes to the same memory files).
  tool_result printed_by_child(int status) const {
    return tool_result{status, contents(output_), contents(errors_)};
  }

 private:
  static void restart(int fd) {
    if (ftruncate(fd, 0) != 0 || lseek(fd, 0, SEEK_SET) != 0) std::abort();
  }
  static std::string contents(int fd) {
    struct stat status {};
    if (fstat(fd, &status) != 0) std::abort();
    std::string text(static_cast<std::size_t>(status.st_size), '\0');
    if (!text.empty() && pread(fd, text.data(), text.size(), 0) != status.st_size) std::abort();
    return text;
  }

  int output_;
  int errors_;
  int saved_output_;
  int saved_errors_;
};

}  // namespace vkz::fuzzing

#endif  // VKZ_FUZZ_IN_PROCESS_TOOL_H_
