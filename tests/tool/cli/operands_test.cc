// End to end: what each command does with the words past the operands it
// takes (refused, ignored with a notice, or taken as patterns), and that a
// run whose standard output is data says nothing there but its data.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/fixture_writer.h"
#include "tests/support/test_env.h"

namespace vkz {
namespace {

using testing::failure_status;
using testing::fixture_archive;
using testing::run_result;
using testing::run_vkz_tool;
using testing::snapshot_tree;

using words = std::vector<std::string>;

// The 32-bit value at `at` of `bytes`, as the report lines print it.
int32_t value_at(const std::string& bytes, std::size_t at) {
  uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  return static_cast<int32_t>(value);
}

class operands_test : public testing::temp_dir_test {
 protected:
  void SetUp() override {
    testing::temp_dir_test::SetUp();
    spec_.part_size = 256;
    spec_.entries = {{"a.bin", testing::pattern_bytes(64, 1)},
                     {"units\\tank.bin", testing::pattern_bytes(64, 2), 230}};
    ASSERT_TRUE(testing::write_archive(spec_, work()));
    testing::write_file(work() / "edited", spec_.entries[0].data);
    testing::write_file(work() / "list", "uint a.bin 0 1\n");
  }
  fixture_archive spec_;
};

const char* const read_usage =
    "vkz_tool read_float filename offset\nvkz_tool read_float filename offset count\n"
    "vkz_tool read_uint filename offset\nvkz_tool read_uint filename offset count\n";

// The commands that take no word past their operands refuse it before they
// open anything, with the usage lines.
TEST_F(operands_test, AWordACommandDoesNotTakeIsRefusedAndNothingIsOpened) {
  testing::write_file(work() / "backup.tmp",
                      testing::backup_bytes({{*spec_.entries[0].offset, 0x01020304}}));
  const auto before = snapshot_tree(work());
  const struct {
    words arguments;
    std::string output;  // for cat, standard error
  } cases[] = {
      {{"info", "extra"}, "unexpected argument extra\nvkz_tool info\n"},
      {{"changes", "a.bin"}, "unexpected argument a.bin\nvkz_tool changes\n"},
      {{"changes", "--float", "-i", "a.bin", "x", "y"}, "unexpected argument x\nvkz_tool changes\n"},
      {{"read_uint", "a.bin", "0", "1", "extra"}, "unexpected argument extra\n" +
                                                      std::string(read_usage)},
      {{"read_float", "a.bin", "0", "1", "--", "-1"}, "unexpected argument -1\n" +
                                                          std::string(read_usage)},
      {{"apply", "list", "extra"}, "unexpected argument extra\nvkz_tool apply patch_list\n"},
      {{"replace_file", "a.bin", "edited", "x"},
       "unexpected argument x\nvkz_tool replace_file filename file\n"},
      {{"cat", "a.bin", "units/tank.bin"}, "unexpected argument units/tank.bin\nvkz_tool cat filename\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments[0] + " " + c.arguments.back());
    const run_result result = run_vkz_tool(c.arguments);
    EXPECT_EQ(result.status, failure_status);
    const bool data = c.arguments[0] == "cat";
    EXPECT_EQ(data ? result.errors : result.output, c.output);
    EXPECT_EQ(data ? result.output : result.errors, "");
    EXPECT_EQ(snapshot_tree(work()), before);
  }
  // Refused before the archive is looked for.
  std::filesystem::remove(work() / "datafile.vkz");
  EXPECT_EQ(run_vkz_tool({"info", "extra"}).output, "unexpected argument extra\nvkz_tool info\n");
}

// list_files, extract_file and the value commands that write go on as they
// always have, and say on standard error which words they ignored.
TEST_F(operands_test, WordsPastTheOperandsOfTheFirstCommandsAreIgnoredWithANotice) {
  const std::string a_at = std::to_string(*spec_.entries[0].offset);
  const struct {
    words arguments;
    std::string output;
    std::string errors;
  } cases[] = {
      {{"list_files", "extra"}, "a.bin\nunits/tank.bin\n", "vkz_tool: ignoring argument extra\n"},
      {{"list_files", "-l", "x", "y"}, "64 datafile.vkz " + a_at + " a.bin\n64 datafile.vkz 230 units/tank.bin\n",
       "vkz_tool: ignoring argument x\nvkz_tool: ignoring argument y\n"},
      {{"extract_file", "a.bin", "out", "more"}, "", "vkz_tool: ignoring argument more\n"},
      {{"write_uint", "a.bin", "0", "7", "1", "extra"},
       "wrote to arch datafile.vkz at offset " + a_at + "\nwriting 7 instead of " +
           std::to_string(value_at(spec_.entries[0].data, 0)) +
           " in archive a.bin file datafile.vkz at offset 0\n",
       "vkz_tool: ignoring argument extra\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments[0] + " " + c.arguments.back());
    const run_result result = run_vkz_tool(c.arguments);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output, c.output);
    EXPECT_EQ(result.errors, c.errors);
  }
  EXPECT_EQ(testing::read_file(work() / "out" / "a.bin"), spec_.entries[0].data);
  EXPECT_EQ(testing::read_file_range(work() / "datafile.vkz", *spec_.entries[0].offset, 4),
            testing::fixed32_bytes(7));
  // A missing operand is still told once the archive is open.
  const run_result short_one = run_vkz_tool({"write_uint", "a.bin", "0"});
  EXPECT_EQ(short_one.status, failure_status);
  EXPECT_EQ(short_one.output.rfind("vkz_tool write_float filename offset value\n", 0), 0u);
}

// The words after restore, and after extract_all's folder, pick entries as
// -i does: the same output, files and backup as the -i run.
TEST_F(operands_test, WordsAfterRestoreAndExtractAllsFolderPickEntriesAsIncludes) {
  for (const auto& entry : spec_.entries) {
    const std::string name = entry.stored_name == "a.bin" ? "a.bin" : "units/tank.bin";
    ASSERT_EQ(run_vkz_tool({"write_uint", "-q", name, "4", "9"}).status, 0);
  }
  const auto patched = snapshot_tree(work());
  const run_result by_operand = run_vkz_tool({"restore", "units/tank.bin"});
  const auto restored = snapshot_tree(work());
  EXPECT_EQ(by_operand.status, 0);
  EXPECT_EQ(by_operand.output,
            "wrote to arch datafile.vkz at offset 234\nrestored 1 values\n");
  // a.bin's record stays.
  EXPECT_EQ(testing::read_file(work() / "backup.tmp"),
            testing::backup_bytes({{*spec_.entries[0].offset + 4,
                                    static_cast<uint32_t>(value_at(spec_.entries[0].data, 4))}}));
  for (const auto& [name, bytes] : patched) testing::write_file(work() / name, bytes);
  const run_result by_option = run_vkz_tool({"restore", "-i", "units/tank.bin"});
  EXPECT_EQ(by_option.output, by_operand.output);
  EXPECT_EQ(snapshot_tree(work()), restored);

  run_result result = run_vkz_tool({"extract_all", "out", "units"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.output, "units/tank.bin\n");
  EXPECT_FALSE(std::filesystem::exists(work() / "out" / "a.bin"));
  result = run_vkz_tool({"extract_all", "out2", "*.dds", "-i", "a.bin", "u*"});
  EXPECT_EQ(result.status, failure_status);
  EXPECT_EQ(result.output, "a.bin\nunits/tank.bin\nno entry matches *.dds\n");
  result = run_vkz_tool({"restore", std::string(4097, 'p')});
  EXPECT_EQ(result.status, failure_status);
  EXPECT_EQ(result.output, "pattern too long: " + std::string(40, 'p') + "...\n");
}

// Where standard output is data (cat, -0), every message goes to standard
// error, option errors and usage lines included, so that what reads the
// output sees only data.
TEST_F(operands_test, DataOnStandardOutputKeepsEveryMessageOffIt) {
  const struct {
    words arguments;
    std::string output;
    std::string errors;
  } cases[] = {
      {{"cat", "a.bin", "--bogus"}, "", "unknown option --bogus\nvkz_tool cat filename\n"},
      {{"cat", "nothing"}, "", "file not found in arch: nothing\n"},
      {{"list_files", "-0", "-i", "a*", "-i", "nomatch"}, std::string("a.bin\0", 6),
       "no entry matches nomatch\n"},
      // The option that makes the output data may come after the error.
      {{"list_files", "--bogus", "-0"}, "", "unknown option --bogus\nvkz_tool list_files\n"},
      {{"list_files", "-0", "--include"}, "",
       "option --include needs a value\nvkz_tool list_files\n"},
      {{"list_files", "-0", "more"}, std::string("a.bin\0units/tank.bin\0", 21),
       "vkz_tool: ignoring argument more\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments[0] + " " + c.arguments.back());
    const run_result result = run_vkz_tool(c.arguments);
    EXPECT_EQ(result.output, c.output);
    EXPECT_EQ(result.errors, c.errors);
  }
  std::filesystem::remove(work() / "datafile.vkz");
  const run_result missing = run_vkz_tool({"list_files", "--null"});
  EXPECT_EQ(missing.status, failure_status);
  EXPECT_EQ(missing.output, "");
  EXPECT_EQ(missing.errors, "unable to open archive datafile.vkz\n");
}

}  // namespace
}  // namespace vkz
