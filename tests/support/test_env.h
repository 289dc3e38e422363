// Shared helpers for the tests: a fresh working directory per test, file
// reading and writing, a snapshot of a directory tree, and running the built
// vkz_tool binary with its standard output captured.
#ifndef VKZ_TESTS_SUPPORT_TEST_ENV_H_
#define VKZ_TESTS_SUPPORT_TEST_ENV_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace vkz::testing {

// The exit status of a run that returned -1, as the shell sees it.
inline constexpr int failure_status = 255;

// `length` bytes that differ with `seed` and repeat only over long spans, so
// that a byte read from the wrong place shows.
std::string pattern_bytes(std::size_t length, unsigned seed);

// A path from UTF-8 text, whatever the system's own encoding of paths.
std::filesystem::path utf8_path(const std::string& text);

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& bytes);
// `length` bytes of a file from `offset`; shorter if the file ends first.
std::string read_file_range(const std::filesystem::path& path, uint64_t offset,
                            std::size_t length);
// Every regular file below `root`, by '/'-separated relative path, mapped to
// its bytes; a file over 16 MiB is mapped to a digest of its length and of
// its first and last MiB, so sparse parts stay cheap to compare; anything
// else but a folder (a FIFO, a device) is named, never read.
std::map<std::string, std::string> snapshot_tree(const std::filesystem::path& root);

struct run_result {
  int status = -1;
  std::string output;  // standard output, with '\r' removed on Windows
  std::string errors;  // standard error, likewise
};

// Runs the vkz_tool binary in the current directory with these arguments
// (the program name is added in front).
run_result run_vkz_tool(const std::vector<std::string>& arguments);

// Runs another program of the build (`program`, a path) as run_vkz_tool
// runs the tool.
run_result run_built_program(const std::string& program, const std::vector<std::string>& arguments);

// Every command word of the tool's command table, in its order, as the
// tool's --help lists them.
std::vector<std::string> every_command_word();

// Runs vkz_tool with `input` as its standard input, byte for byte.
run_result run_vkz_tool_with_input(const std::vector<std::string>& arguments,
                                   const std::string& input);

// Runs vkz_tool with the environment variable `variable` set to `value`.
run_result run_vkz_tool_with_variable(const std::vector<std::string>& arguments,
                                      const char* variable, const std::string& value);

// What a run of the test build of vkz_tool made of its failure plan.
struct failure_report {
  bool written = false;  // false when the run did not end by returning
  int failed = 0;        // the calls made to fail
  std::map<std::string, int> calls;  // by operation, as named in a plan
  // The calls of `operation` (0 when it made none).
  int calls_of(const std::string& operation) const;
};

// How many calls a plan of one item, "OPERATION:N" or "OPERATION:N+", must
// have failed in a run that made `calls` calls of OPERATION: where a count
// of calls differs from run to run (memory taken quietly), a test still
// asserts that its plan fired exactly where it could.
int failures_due(const std::string& plan, int calls);

// Runs the test build of vkz_tool, whose file operations fail as the failure
// plan `plan` says (tests/support/injected_failures.h); with `report`, what
// it made of the plan is stored there.
run_result run_vkz_tool_with_failures(const std::vector<std::string>& arguments,
                                      const std::string& plan, failure_report* report = nullptr);

// Runs the test build of vkz_tool keeping the journal of every change its
// calls make into the file `journal` (tests/support/power_cut.h reads it).
run_result run_vkz_tool_keeping_journal(const std::vector<std::string>& arguments,
                                        const std::filesystem::path& journal);

// Runs the test build of vkz_tool, which runs the shell command `command`
// when it reaches the test point `point` ("NAME", or "NAME:N" for its Nth
// time, which a NAME holding ':' needs; base/failure_seam.h) and waits for it there. `reached` tells whether
// the run got there. `variables` are set for the run beside them (NAME,
// value), as VKZ_JOBS.
run_result run_vkz_tool_at_point(
    const std::vector<std::string>& arguments, const std::string& point,
    const std::string& command, bool* reached,
    const std::vector<std::pair<std::string, std::string>>& variables = {});

#ifndef _WIN32
// Runs vkz_tool with no file allowed to grow past `limit` bytes, as on a disk
// that fills up. The tool starts with SIGXFSZ at its default disposition, as
// every run here starts with it and SIGPIPE: turning the limit into a failed
// write is the tool's own job.
run_result run_vkz_tool_with_file_size_limit(const std::vector<std::string>& arguments,
                                             uint64_t limit);

// Runs vkz_tool with a limit of the system's (RLIMIT_NOFILE, RLIMIT_AS ...)
// set to `limit`.
run_result run_vkz_tool_with_limit(const std::vector<std::string>& arguments, int resource,
                                   uint64_t limit);

// Sets a limit of the system's (RLIMIT_NOFILE ...) to `limit` for as long as
// it lives, so that every run started meanwhile inherits it.
class scoped_resource_limit {
 public:
  scoped_resource_limit(int resource, uint64_t limit);
  scoped_resource_limit(const scoped_resource_limit&) = delete;
  scoped_resource_limit& operator=(const scoped_resource_limit&) = delete;
  ~scoped_resource_limit();

 private:
  int resource_;
  uint64_t previous_;
};

// Runs vkz_tool with its standard output sent to `output` (for example
// "/dev/full") and its standard error captured; returns the exit status.
int run_vkz_tool_into(const std::vector<std::string>& arguments, const std::string& output,
                      std::string* error_output);


// How a run as another user went.
enum class user_run {
  ran,                 // the tool ran as that user; the result says how it ended
  cannot_change_user,  // nothing run: the test may not become that user
  tool_out_of_reach,   // nothing run: no copy of the tool that user can start
};

// Runs vkz_tool as another user: the child drops every privilege of the test
// to `user` and `group` (setgid, setuid) before it starts the tool. The tool
// started is a copy beside the working directory, started by a path relative
// to it, so that the folders above (a checkout in a folder of mode 0700, say)
// need not be open to that user; the working directory and its parent must
// be (the test opens them).
user_run run_vkz_tool_as_user(const std::vector<std::string>& arguments, unsigned user,
                              unsigned group, run_result* result);

// Starts vkz_tool in the current directory without waiting for it, its
// output discarded; returns the process id, or -1.
int start_vkz_tool(const std::vector<std::string>& arguments);
// Kills a process started by start_vkz_tool with SIGKILL and reaps it; true
// if the kill ended it, false if it had ended by itself before.
bool kill_vkz_tool(int process);
// Starts vkz_tool as start_vkz_tool does, through a small program that
// measures its peak memory as the tool's own: a process started straight
// from the test would report the test's memory too.
int start_vkz_tool_measuring_peak(const std::vector<std::string>& arguments);
// Waits for a process started by start_vkz_tool or
// start_vkz_tool_measuring_peak; its exit status, as run_result gives it,
// and its peak resident memory in KiB (the tool's own only when measured).
int wait_vkz_tool(int process, long* peak_kib = nullptr);
#endif

// Runs vkz_tool with its standard output into a pipe, reads up to the end of
// the first line into `first_line`, closes the pipe's reading end, as
// "| head -1" does, and waits for the run; its standard error is captured.
// Returns the exit status (1000 + the signal for a run a signal ended).
int run_vkz_tool_into_closed_pipe(const std::vector<std::string>& arguments,
                                  std::string* first_line, std::string* error_output);

#ifdef _WIN32
// The same into a named pipe, whose writer sees ERROR_NO_DATA once the
// reader has closed it (an anonymous pipe gives ERROR_BROKEN_PIPE).
int run_vkz_tool_into_closed_named_pipe(const std::vector<std::string>& arguments,
                                        std::string* first_line, std::string* error_output);
// Runs vkz_tool into a named pipe whose reader closed it before the run
// started: every write of the run fails as one made after the reader left.
int run_vkz_tool_into_named_pipe_closed_at_start(const std::vector<std::string>& arguments,
                                                 std::string* error_output);
#endif

// The line "reason: %s\n" that follows a message, with this system's words
// for the error `posix_error` (an errno value) or, on Windows,
// `windows_error` (a GetLastError code).
std::string reason_line(int posix_error, unsigned long windows_error);
// The same for a call that the failure seam made fail (EIO,
// ERROR_WRITE_FAULT).
std::string injected_reason_line();

// Path of the vkz_tool binary under test.
std::string vkz_tool_path();
// Path of its test build, whose failure seam and test points the
// environment steers (tests/support/injected_failures.h).
std::string vkz_tool_with_failures_path();

#ifndef _WIN32
// The command that end-to-end runs start vkz_tool under, from the
// environment variable VKZ_TOOL_WRAPPER split at spaces (for example
// "valgrind --error-exitcode=99 -q"); empty when it is not set.
std::vector<std::string> tool_wrapper();
#endif

// Sets an environment variable for the runs the test starts, for as long as
// it lives.
class scoped_variable {
 public:
  scoped_variable(const char* name, const char* value);
  ~scoped_variable();
  scoped_variable(const scoped_variable&) = delete;
  scoped_variable& operator=(const scoped_variable&) = delete;

 private:
  void set(const char* value) const;
  const char* name_;
};

// Each test runs in a fresh empty directory that is its current directory
// and is removed afterwards.
class temp_dir_test : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The test's working directory.
  const std::filesystem::path& work() const { return work_; }
  // Removes everything in the working directory.
  void clear_work() const;
  // Expects the working directory as `before` was, but for "backup.tmp",
  // which must hold an empty backup: what a full restore leaves.
  void expect_restored(const std::map<std::string, std::string>& before) const;

 private:
  std::filesystem::path root_;
  std::filesystem::path work_;
  std::filesystem::path previous_;
};

}  // namespace vkz::testing

#endif  // VKZ_TESTS_SUPPORT_TEST_ENV_H_
