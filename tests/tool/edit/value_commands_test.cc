// End to end: read_uint, read_float, apply, --help and --version.
#include <gtest/gtest.h>

#include <system_error>

#include "tests/support/fixture_writer.h"
#include "tests/support/test_env.h"

namespace vkz {
namespace {

using testing::failure_status;
using testing::fixture_archive;
using testing::read_file;
using testing::run_result;
using testing::run_vkz_tool;
using testing::snapshot_tree;

// Each test runs the real tool in a temporary folder. work() holds the archive, while patch lists
// and redirected output go in its parent folder, so snapshot_tree(work()) sees only what the tool
// changed beside the archive.
class value_commands_test : public testing::temp_dir_test {
 protected:
  // Parts of 256 bytes: "a.bin" in part 0, "with blank" crossing into part 1.
  void write_archive() {
    spec_.part_size = 256;
    // "with blank" covers bytes 230 to 293, so the part boundary at 256 falls inside it. Its name
    // is stored with a backslash, and the apply test below spells it with a slash.
    spec_.entries = {{"a.bin", testing::pattern_bytes(64, 1)},
                     {"dir\\with blank", testing::pattern_bytes(64, 2), 230},
                     {"c.bin", testing::pattern_bytes(64, 3), 400}};
    ASSERT_TRUE(testing::write_archive(spec_, work()));
  }
  // Kept as a member because write_archive fills in the offset of an entry that sets none, as
  // "a.bin" does, and the tests use that offset to find the entry's bytes.
  fixture_archive spec_;
};

// Every printed float, given back to write_float, writes the same bytes.
TEST_F(value_commands_test, ReadValuesRoundTripThroughTheWriteCommands) {
  write_archive();
  const struct {
    const char* written;
    const char* printed;
  } floats[] = {{"1.5", "1.5"},           {"-0", "-0"},
                {"1e-45", "1e-45"},       {"3.4028235e38", "3.4028235e+38"},
                {"inf", "inf"},           {"-inf", "-inf"},
                {"nan", "nan"},           {"0.1", "0.1"}};
  for (const auto& f : floats) {
    SCOPED_TRACE(f.written);
    ASSERT_EQ(run_vkz_tool({"write_float", "a.bin", "8", f.written}).status, 0);
    // Read straight from the file, so that the check does not rest on the tool's own reading.
    // "a.bin" lies in part 0, so its archive offset is also its offset in datafile.vkz.
    const std::string bytes = testing::read_file_range(work() / "datafile.vkz",
                                                       *spec_.entries[0].offset + 8, 4);
    run_result result = run_vkz_tool({"read_float", "a.bin", "8"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output, std::string("8 ") + f.printed + "\n");
    // The printed spelling goes back in, not the one first given: 3.4028235e38 returns as
    // 3.4028235e+38 and must still give the same four bytes.
    ASSERT_EQ(run_vkz_tool({"write_float", "a.bin", "8", f.printed}).status, 0);
    EXPECT_EQ(testing::read_file_range(work() / "datafile.vkz", *spec_.entries[0].offset + 8, 4),
              bytes);
  }
  ASSERT_EQ(run_vkz_tool({"write_uint", "a.bin", "0", "-1", "2"}).status, 0);
  // -1 is stored as 2^32 - 1, at 0 and 4 because of the count of 2. Offset 8 still holds the last
  // float of the loop, 0.1, whose bits 0x3DCCCCCD read as 1036831949, so reordering that list
  // changes this line.
  EXPECT_EQ(run_vkz_tool({"read_uint", "a.bin", "0", "3"}).output,
            "0 4294967295\n4 4294967295\n8 1036831949\n");
}

// A NaN prints with its bits, and write_float and apply write those bits
// back: signalling NaNs and payloads included.
TEST_F(value_commands_test, EveryNanSurvivesAReadAndAWrite) {
  write_archive();
  // The number in parentheses is the low 23 bits: 0x7FC00001 leaves 0x400001, and 0x7F800001
  // leaves 0x1. The top bit becomes the minus sign. When those 23 bits are just 0x400000, no
  // number is printed.
  const struct {
    const char* bits;
    const char* printed;
  } nans[] = {{"0x7FC00000", "nan"},           {"0xFFC00000", "-nan"},
              {"0x7FC00001", "nan(0x400001)"}, {"0xFFFFFFFF", "-nan(0x7fffff)"},
              {"0x7F800001", "nan(0x1)"},      {"0xFF800001", "-nan(0x1)"},
              {"0x7FFFFFFF", "nan(0x7fffff)"}, {"0x7FA00000", "nan(0x200000)"}};
  const uint64_t at = *spec_.entries[0].offset;
  for (const auto& nan : nans) {
    SCOPED_TRACE(nan.printed);
    // The bits go in as an integer, so no parsing of floats has a part in the bytes the other two
    // writes are compared with.
    ASSERT_EQ(run_vkz_tool({"write_uint", "a.bin", "8", nan.bits}).status, 0);
    const std::string bytes = testing::read_file_range(work() / "datafile.vkz", at + 8, 4);
    EXPECT_EQ(run_vkz_tool({"read_float", "a.bin", "8"}).output,
              std::string("8 ") + nan.printed + "\n");
    // write_float uses offset 12 and apply offset 16, so neither can pass on the other's bytes.
    // Neighbouring rows differ too: a write that did nothing would leave the previous row's NaN
    // and fail.
    ASSERT_EQ(run_vkz_tool({"write_float", "a.bin", "12", nan.printed}).status, 0);
    EXPECT_EQ(testing::read_file_range(work() / "datafile.vkz", at + 12, 4), bytes);
    testing::write_file(work().parent_path() / "list.txt",
                        std::string("float a.bin 16 ") + nan.printed + "\n");
    ASSERT_EQ(run_vkz_tool({"apply", "../list.txt"}).status, 0);
    EXPECT_EQ(testing::read_file_range(work() / "datafile.vkz", at + 16, 4), bytes);
  }
}

TEST_F(value_commands_test, ReadErrorsChangeNothing) {
  write_archive();
  const auto before = snapshot_tree(work());
  // The usage text covers both read commands, whichever was typed. A value takes four bytes, so
  // one at 62 would end at 66, past the 64 bytes of "a.bin".
  const struct {
    std::vector<std::string> arguments;
    std::string output;
  } cases[] = {
      {{"read_uint", "a.bin"},
       "vkz_tool read_float filename offset\nvkz_tool read_float filename offset count\n"
       "vkz_tool read_uint filename offset\nvkz_tool read_uint filename offset count\n"},
      {{"read_uint", "a.bin", "x"}, "invalid offset: x\n"},
      {{"read_float", "a.bin", "0", "two"}, "invalid count: two\n"},
      {{"read_float", "missing", "0"}, "file not found in arch: missing\n"},
      {{"read_uint", "a.bin", "62"}, "offset out of range for file a.bin\n"},
  };
  for (const auto& c : cases) {
    const run_result result = run_vkz_tool(c.arguments);
    EXPECT_EQ(result.status, failure_status);
    EXPECT_EQ(result.output, c.output);
    EXPECT_EQ(snapshot_tree(work()), before);
  }
  EXPECT_EQ(run_vkz_tool({"read_uint", "a.bin", "0", "0"}).output, "");
  // Reading changes no value, so none of the runs above may start a backup.
  EXPECT_FALSE(std::filesystem::exists(work() / "backup.tmp"));
}

TEST_F(value_commands_test, ApplyIsOneStepThatRestoreUndoes) {
  write_archive();
  const auto before = snapshot_tree(work());
  // The list has a comment, a blank line, a quoted name, leading blanks and a hexadecimal value.
  // Its last line overlaps both values written by the first.
  testing::write_file(work().parent_path() / "list.txt",
                      "# a balance tweak\n"
                      "uint a.bin 0 7 2\n"
                      "\n"
                      "float \"dir/with blank\" 24 1.5\n"
                      "  uint c.bin 4 0x01020304\n"
                      "uint a.bin 2 9\n");
  const run_result result = run_vkz_tool({"apply", "../list.txt"});
  EXPECT_EQ(result.status, 0);
  // Each value written prints two lines. The list writes 2 + 1 + 1 + 1 = 5 values, and its comment
  // and blank line print nothing.
  EXPECT_EQ(std::count(result.output.begin(), result.output.end(), '\n'), 10);
  // A value that straddles two parts is reported in the part of its first byte.
  EXPECT_NE(result.output.find("wrote to arch datafile.vkz at offset 254\n"
                               "writing 1.500000 instead of"),
            std::string::npos);
  // Lines take effect in order. The 9 written at 2 covers bytes 2 to 5, so the first value becomes
  // 9 * 65536 + 7 = 589831 and the second loses its 7.
  EXPECT_EQ(run_vkz_tool({"read_uint", "a.bin", "0", "2"}).output, "0 589831\n4 0\n");
  // Bytes 2 to 5 of "a.bin" were written twice, so restore has to get back to what stood before
  // the first write, not before the second.
  EXPECT_EQ(run_vkz_tool({"restore"}).status, 0);
  expect_restored(before);
}

TEST_F(value_commands_test, AFailingLineChangesNothingAndIsNamed) {
  write_archive();
  const auto before = snapshot_tree(work());
  // Offset 64 is the first one past the end of "a.bin", and 1e39 is above the largest finite
  // float, about 3.4e38.
  const struct {
    std::string last_line;
    std::string message;
  } cases[] = {
      {"uint a.bin 64 1", "offset out of range for file a.bin"},
      {"uint missing 0 1", "file not found in arch: missing"},
      {"float a.bin 0 1e39", "invalid value: 1e39"},
      {"uint \"a.bin 0 1", "invalid patch line: unclosed quote"},
      {"int a.bin 0 1", "invalid patch line: expected uint|float NAME OFFSET VALUE [COUNT]"},
  };
  for (const auto& c : cases) {
    // The first line is valid, so the snapshot check shows that it is not written either when a
    // later one fails. The blank line counts, which makes the failing line number 3.
    testing::write_file(work().parent_path() / "list.txt", "uint a.bin 0 7\n\n" + c.last_line + "\n");
    const run_result result = run_vkz_tool({"apply", "../list.txt"});
    EXPECT_EQ(result.status, failure_status);
    EXPECT_EQ(result.output, "../list.txt:3: " + c.message + "\n");
    EXPECT_EQ(snapshot_tree(work()), before);
  }
#ifdef _WIN32
  const std::string reason = std::system_category().message(2);  // ERROR_FILE_NOT_FOUND
#else
  const std::string reason = "No such file or directory";
#endif
  // The reason is the operating system's own text, so the expected words depend on the platform.
  EXPECT_EQ(run_vkz_tool({"apply", "../no_such_list"}).output,
            "unable to read patch list ../no_such_list: " + reason + "\n");
}

#ifndef _WIN32
TEST_F(value_commands_test, ApplyReadsStandardInput) {
  write_archive();
  const std::string command =
      "printf 'uint a.bin 4 5\\nuint c.bin 8 6 2\\n' | " + testing::vkz_tool_path() + " apply - > ../out";
  // The status of a pipeline is that of its last command, here the tool. A list named "-" is read
  // from standard input.
  EXPECT_EQ(std::system(command.c_str()), 0);
  EXPECT_EQ(run_vkz_tool({"read_uint", "c.bin", "8", "2"}).output, "8 6\n12 6\n");
  testing::write_file(work().parent_path() / "bad", "");
  const std::string failing =
      "printf 'uint a.bin 4 x\\n' | " + testing::vkz_tool_path() + " apply - > ../bad";
  EXPECT_NE(std::system(failing.c_str()), 0);
  // Messages call the list "-" as well, and they arrive on standard output, the only stream
  // redirected here.
  EXPECT_EQ(read_file(work().parent_path() / "bad"), "-:1: invalid value: x\n");
}
#endif

TEST_F(value_commands_test, HelpAndVersionWorkWithoutAnArchive) {
  for (const char* word : {"--help", "-h"}) {
    const run_result result = run_vkz_tool({word});
    EXPECT_EQ(result.status, 0);
    for (const char* command : {"list_files", "extract_file", "extract_all", "write_float",
                                "write_uint", "restore", "read_float", "read_uint", "apply"}) {
      // The two leading blanks tie the match to an indented usage line, so a command merely
      // mentioned in running text does not count.
      EXPECT_NE(result.output.find(std::string("  vkz_tool ") + command), std::string::npos)
          << command;
    }
  }
  const run_result version = run_vkz_tool({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.output, std::string("vkz_tool ") + VKZ_VERSION + "\n");
  // No archive was written for this test, so the folder starts empty and must stay so.
  EXPECT_TRUE(snapshot_tree(work()).empty());
}

}  // namespace
}  // namespace vkz
