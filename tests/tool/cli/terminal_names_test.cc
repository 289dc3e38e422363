// End to end: on a terminal every message that holds a name, a path or a
// typed word shows it with its control characters (and bytes that are not
// UTF-8) escaped; into a file or a pipe the same message holds the bytes as
// they are.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/fixture_writer.h"
#include "tests/support/terminal_run.h"
#include "tests/support/test_env.h"

namespace vkz {
namespace {

#ifndef _WIN32
using testing::fixture_archive;
using testing::run_result;
using testing::run_vkz_tool;

using words = std::vector<std::string>;

// A name that would drive the terminal, and one with a lone 8-bit CSI.
const std::string hostile = "ctl\x1B[31m\nname.bin";
const std::string hostile_shown = "ctl\\x1B[31m\\nname.bin";
const std::string lone = "lone\x9B" "2J.bin";
const std::string lone_shown = "lone\\x9B2J.bin";

class terminal_names_test : public testing::temp_dir_test {
 protected:
  void SetUp() override {
    testing::temp_dir_test::SetUp();
    spec_.part_size = 4096;
    spec_.entries = {{"a.bin", testing::pattern_bytes(16, 1)},
                     {hostile, testing::pattern_bytes(16, 2)},
                     {lone, testing::pattern_bytes(16, 3)},
                     {"..\\up\x07.bin", testing::pattern_bytes(16, 4)}};
    ASSERT_TRUE(testing::write_archive(spec_, work()));
    testing::write_file(work() / "same", spec_.entries[1].data);
    testing::write_file(work() / ("list\x1B" "1"), "uint \"gone\x1B[H\" 0 1\n");
  }
  fixture_archive spec_;
};

// Each case's line as a pipe gets it, and as the terminal shows it.
struct shown_case {
  words arguments;
  unsigned stream;  // where the line goes: output_on_terminal or errors_on_terminal
  std::string raw;
  std::string shown;
};

TEST_F(terminal_names_test, EveryMessageShowsNamesAndTypedWordsEscapedOnATerminal) {
  using testing::errors_on_terminal;
  using testing::output_on_terminal;
  const shown_case cases[] = {
      {{"list_files"}, output_on_terminal,
       "a.bin\n" + hostile + "\n" + lone + "\n../up\x07.bin\n",
       "a.bin\n" + hostile_shown + "\n" + lone_shown + "\n../up\\a.bin\n"},
      {{"extract_all", "out", "-q", "-i", "../**"}, output_on_terminal,
       "unsafe entry name: ../up\x07.bin\n", "unsafe entry name: ../up\\a.bin\n"},
      {{"write_uint", "bad\nname", "0", "1"}, output_on_terminal,
       "file not found in arch: bad\nname\n", "file not found in arch: bad\\nname\n"},
      {{"list_files", "-i", "no\x1B[2J"}, output_on_terminal, "no entry matches no\x1B[2J\n",
       "no entry matches no\\x1B[2J\n"},
      {{"read_uint", "a.bin", "4\x1B"}, output_on_terminal, "invalid offset: 4\x1B\n",
       "invalid offset: 4\\x1B\n"},
      {{"list_files", "--\x9B"}, output_on_terminal, "unknown option --\x9B\nvkz_tool list_files\n",
       "unknown option --\\x9B\nvkz_tool list_files\n"},
      {{"info", "\x1B]0;title\x07"}, output_on_terminal,
       "unexpected argument \x1B]0;title\x07\nvkz_tool info\n",
       "unexpected argument \\x1B]0;title\\a\nvkz_tool info\n"},
      {{"replace_file", hostile, "same"}, output_on_terminal,
       "replaced 0 of 4 values in " + hostile + "\n",
       "replaced 0 of 4 values in " + hostile_shown + "\n"},
      {{"apply", "list\x1B" "1"}, output_on_terminal,
       "list\x1B" "1:1: file not found in arch: gone\x1B[H\n",
       "list\\x1B1:1: file not found in arch: gone\\x1B[H\n"},
      {{"cat", "x\x1B[H"}, errors_on_terminal, "file not found in arch: x\x1B[H\n",
       "file not found in arch: x\\x1B[H\n"},
      {{"list_files", "\r"}, errors_on_terminal, "vkz_tool: ignoring argument \r\n",
       "vkz_tool: ignoring argument \\r\n"},
      {{"-C", "no\x1B[2Jwhere", "info"}, output_on_terminal,
       "unable to enter directory no\x1B[2Jwhere\n", "unable to enter directory no\\x1B[2Jwhere\n"},
  };
  for (const shown_case& c : cases) {
    SCOPED_TRACE(c.arguments[0] + " " + c.arguments.back());
    std::string terminal;
    const run_result on_terminal = testing::run_vkz_tool_on_terminal(c.arguments, c.stream,
                                                                      &terminal);
    const run_result into_files = run_vkz_tool(c.arguments);
    ASSERT_NE(on_terminal.status, -1);
    EXPECT_EQ(on_terminal.status, into_files.status);
    if (c.stream == output_on_terminal) {
      EXPECT_EQ(terminal.substr(0, c.shown.size()), c.shown);
      EXPECT_EQ(into_files.output.substr(0, c.raw.size()), c.raw);
    } else {
      EXPECT_EQ(terminal, c.shown);
      EXPECT_EQ(into_files.errors, c.raw);
    }
  }
}

// A report line of a patch names the entry, escaped on the terminal.
TEST_F(terminal_names_test, PatchReportLinesShowTheEntryEscaped) {
  std::string terminal;
  const run_result result = testing::run_vkz_tool_on_terminal(
      {"write_uint", lone, "0", "7"}, testing::output_on_terminal, &terminal);
  EXPECT_EQ(result.status, 0);
  EXPECT_NE(terminal.find(" in archive " + lone_shown + " file datafile.vkz at offset 0\n"),
            std::string::npos)
      << terminal;
  EXPECT_EQ(terminal.find('\x9B'), std::string::npos);
}
#endif

}  // namespace
}  // namespace vkz
