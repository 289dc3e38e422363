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
// its first and last MiB, so sparse parts stay cheap to compare.
std::map<std::string, std::string> snapshot_tree(const std::filesystem::path& root);

struct run_result {
  int status = -1;
  std::string output;  // standard output, with '\r' removed on Windows
};

// Runs the vkz_tool binary in the current directory with these arguments
// (the program name is added in front).
run_result run_vkz_tool(const std::vector<std::string>& arguments);

// Runs vkz_tool with the environment variable `variable` set to `value`.
run_result run_vkz_tool_with_variable(const std::vector<std::string>& arguments,
                                      const char* variable, const std::string& value);

// Runs the test build of vkz_tool, whose file operations fail as the failure
// plan `plan` says (tests/support/injected_failures.h).
run_result run_vkz_tool_with_failures(const std::vector<std::string>& arguments,
                                      const std::string& plan);

#ifndef _WIN32
// Runs vkz_tool with no file allowed to grow past `limit` bytes, as on a disk
// that fills up: writes past it fail instead of raising a signal.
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

// Starts vkz_tool in the current directory without waiting for it, its
// output discarded; returns the process id, or -1.
int start_vkz_tool(const std::vector<std::string>& arguments);
// Kills a process started by start_vkz_tool with SIGKILL and reaps it; true
// if the kill ended it, false if it had ended by itself before.
bool kill_vkz_tool(int process);
// Waits for a process started by start_vkz_tool; its exit status, as
// run_result gives it, and its peak resident memory in KiB.
int wait_vkz_tool(int process, long* peak_kib = nullptr);
#endif

// Path of the vkz_tool binary under test.
std::string vkz_tool_path();

#ifndef _WIN32
// The command that end-to-end runs start vkz_tool under, from the
// environment variable VKZ_TOOL_WRAPPER split at spaces (for example
// "valgrind --error-exitcode=99 -q"); empty when it is not set.
std::vector<std::string> tool_wrapper();
#endif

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
