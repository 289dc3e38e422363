// End to end: runs started with standard input, output or error closed.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/wait.h>

#include <cstdlib>
#include <string>

#include "tests/support/fixture_writer.h"
#include "tests/support/injected_failures.h"
#include "tests/support/test_env.h"

namespace vkz {
namespace {

using testing::failure_status;
using testing::read_file;
using testing::snapshot_tree;

class standard_descriptors_test : public testing::temp_dir_test {
 protected:
  void SetUp() override {
    temp_dir_test::SetUp();
    spec_.part_size = 256;
    spec_.entries = {{"a.bin", testing::pattern_bytes(64, 1)},
                     {"cross", testing::pattern_bytes(67, 2), 230}};
    ASSERT_TRUE(testing::write_archive(spec_, work()));
    // A backup with a record of its own, which the refused runs must keep.
    ASSERT_EQ(testing::run_vkz_tool({"write_uint", "a.bin", "8", "7"}).status, 0);
  }
  // The exit status of the shell command `command`, run in the working
  // folder.
  static int run_shell(const std::string& command) {
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::string beside(const char* name) const { return (work().parent_path() / name).string(); }

  testing::fixture_archive spec_;
};

// "-" with standard input closed names no input: the null device that took
// its place must not pass for an empty list or file, nor must a file the run
// opened later.
TEST_F(standard_descriptors_test, ClosedStandardInputIsRefusedAndChangesNothing) {
  const auto before = snapshot_tree(work());
  for (const std::string arguments : {"replace_file a.bin -", "replace_file cross -", "apply -"}) {
    SCOPED_TRACE(arguments);
    const int status = run_shell(testing::vkz_tool_path() + " " + arguments + " <&- > " +
                                 beside("out") + " 2> " + beside("err"));
    EXPECT_EQ(status, failure_status);
    EXPECT_EQ(read_file(beside("out")), "standard input is closed\n");
    EXPECT_EQ(read_file(beside("err")), "");
    EXPECT_TRUE(snapshot_tree(work()) == before);
  }
}

// A closed standard output still fails the run as it always did, and the
// archive's files are not written to in its place.
TEST_F(standard_descriptors_test, ClosedStandardOutputIsAWriteErrorAndTouchesNoFile) {
  const auto before = snapshot_tree(work());
  for (const char* closed : {">&-", "<&- >&-"}) {
    SCOPED_TRACE(closed);
    const int status = run_shell(testing::vkz_tool_path() + " list_files " + closed + " 2> " +
                                 beside("err"));
    EXPECT_EQ(status, failure_status);
    EXPECT_EQ(read_file(beside("err")), "vkz_tool: write error: Bad file descriptor\n");
    EXPECT_TRUE(snapshot_tree(work()) == before);
  }
}

#ifdef __linux__
// While a patch run holds the archive's files open, its standard
// descriptors are the null device, not one of them.
TEST_F(standard_descriptors_test, NoFileOfTheRunTakesAClosedDescriptorsPlace) {
  std::string edit = spec_.entries[0].data;
  edit[20] = static_cast<char>(~edit[20]);
  testing::write_file(beside("edit"), edit);
  const std::string look = "readlink /proc/$PPID/fd/0 /proc/$PPID/fd/1 /proc/$PPID/fd/2 > " +
                           beside("descriptors");
  const std::string command = std::string(testing::test_point_variable) +
                              "=replace_file:between_walks " +
                              testing::test_point_command_variable + "='" + look + "' " +
                              testing::vkz_tool_with_failures_path() +
                              " replace_file a.bin ../edit <&- >&- 2>&-";
  // The run ends with the write error of its closed output, its values
  // written.
  EXPECT_EQ(run_shell(command), failure_status);
  EXPECT_EQ(read_file(beside("descriptors")), "/dev/null\n/dev/null\n/dev/null\n");
  EXPECT_EQ(testing::read_file_range(work() / "datafile.vkz", *spec_.entries[0].offset, 64),
            edit);
}
#endif

}  // namespace
}  // namespace vkz
#endif
