// End to end: info and cat.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/fixture_writer.h"
#include "tests/support/test_env.h"

namespace vkz {
namespace {

using testing::backup_bytes;
using testing::failure_status;
using testing::fixture_archive;
using testing::read_file;
using testing::run_result;
using testing::run_vkz_tool;
using testing::snapshot_tree;

class inspect_commands_test : public testing::temp_dir_test {
 protected:
  // Parts of 256 bytes: "a.bin" in part 0, "dir/cross" from part 0 into
  // part 1, "c.bin" in part 1 and "d.bin" in part 2.
  void write_archive() {
    spec_.part_size = 256;
    spec_.entries = {{"a.bin", testing::pattern_bytes(64, 1)},
                     {"dir\\cross", testing::pattern_bytes(67, 2), 230},
                     {"c.bin", testing::pattern_bytes(64, 3), 400},
                     {"d.bin", testing::pattern_bytes(10, 4), 520}};
    ASSERT_TRUE(testing::write_archive(spec_, work()));
  }
  uint64_t offset_of(std::size_t entry) const { return *spec_.entries[entry].offset; }

  fixture_archive spec_;
};

// Of the 530 bytes of the space, the header and the table of four records
// take [0, 148), the entries [148, 212), [230, 297), [400, 464) and
// [520, 530): 177 bytes are unreferenced.
const char* const info_head =
    "parts: 3\n"
    "  datafile.vkz 256 bytes\n"
    "  datafile.vkz1 256 bytes\n"
    "  datafile.vkz2 18 bytes\n"
    "part size: 256\n"
    "entries: 4\n"
    "unreferenced: 177 bytes\n"
    "entry bytes: 205\n";

TEST_F(inspect_commands_test, InfoShowsPartsEntriesAndTheBackup) {
  write_archive();
  const uint64_t a = offset_of(0);
  const struct {
    std::string backup;  // empty: no backup.tmp
    std::string last_line;
  } cases[] = {
      {"", "backup: none\n"},
      {backup_bytes({}), "backup: 0 records\n"},
      {backup_bytes({{a, 1}, {a + 4, 2}, {400, 3}}), "backup: 3 recorded values in 2 entries\n"},
      // One record in the gap between two entries, one beyond every part,
      // one that the end of "a.bin" cuts.
      {backup_bytes({{a + 8, 1}, {300, 2}, {1000, 3}, {a + 62, 4}}),
       "backup: 4 recorded values in 1 entries, 3 outside every entry\n"},
      {backup_bytes({{a, 1}}).substr(0, 15), "backup: damaged\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.last_line);
    std::filesystem::remove(work() / "backup.tmp");
    if (!c.backup.empty()) testing::write_file(work() / "backup.tmp", c.backup);
    const auto before = snapshot_tree(work());
    const run_result result = run_vkz_tool({"info"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output, info_head + c.last_line);
    EXPECT_EQ(snapshot_tree(work()), before);
  }
}

TEST_F(inspect_commands_test, InfoCountsTheValuesThePatchCommandsRecord) {
  write_archive();
  ASSERT_EQ(run_vkz_tool({"write_uint", "dir/cross", "20", "1", "3"}).status, 0);
  ASSERT_EQ(run_vkz_tool({"write_float", "d.bin", "4", "1.5"}).status, 0);
  ASSERT_EQ(run_vkz_tool({"write_uint", "dir/cross", "24", "9"}).status, 0);
  EXPECT_EQ(run_vkz_tool({"info"}).output,
            std::string(info_head) + "backup: 4 recorded values in 2 entries\n");
}

// A backup in ascending order that names one offset twice holds one value
// for it, as one out of order does: the later record's. info, changes and
// restore count it once.
TEST_F(inspect_commands_test, AnOffsetRecordedTwiceInOrderCountsOnce) {
  write_archive();
  const uint64_t a = offset_of(0);
  const std::string backup =
      backup_bytes({{a, 1}, {a, 2}, {a + 4, 3}, {a + 4, 3}, {a + 8, 4}});
  testing::write_file(work() / "backup.tmp", backup);
  const std::string& data = spec_.entries[0].data;
  const auto now = [&](uint64_t at) {
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(data[at + i]);
    return std::to_string(value);
  };
  run_result result = run_vkz_tool({"info"});
  EXPECT_EQ(result.output, info_head + std::string("backup: 3 recorded values in 1 entries\n"));
  result = run_vkz_tool({"changes"});
  EXPECT_EQ(result.output, "a.bin 0 2 " + now(0) + "\na.bin 4 3 " + now(4) + "\na.bin 8 4 " +
                               now(8) + "\n3 recorded values\n");
  result = run_vkz_tool({"restore", "-q"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.output, "restored 3 values\n");
  EXPECT_EQ(testing::read_file_range(work() / "datafile.vkz", a, 12),
            testing::fixed32_bytes(2) + testing::fixed32_bytes(3) + testing::fixed32_bytes(4));
}

#ifndef _WIN32
class cat_test : public inspect_commands_test {
 protected:
  // Runs cat; standard output goes to `output`, standard error to `errors`.
  int run_cat(const std::vector<std::string>& arguments, std::string* output,
              std::string* errors) const {
    const std::filesystem::path target = work().parent_path() / "cat.out";
    testing::write_file(target, "");
    const int status = testing::run_vkz_tool_into(arguments, target.string(), errors);
    *output = read_file(target);
    std::filesystem::remove(target);
    return status;
  }
};

TEST_F(cat_test, WritesTheEntrysBytesAndNothingElse) {
  write_archive();
  const auto before = snapshot_tree(work());
  for (std::size_t entry : {0, 1, 3}) {
    std::string output;
    std::string errors;
    const std::string name = entry == 1 ? "dir/cross" : spec_.entries[entry].stored_name;
    EXPECT_EQ(run_cat({"cat", name}, &output, &errors), 0);
    EXPECT_EQ(output, spec_.entries[entry].data);
    EXPECT_EQ(errors, "");
  }
  EXPECT_EQ(snapshot_tree(work()), before);
}

TEST_F(cat_test, MessagesGoToStandardError) {
  write_archive();
  std::filesystem::resize_file(work() / "datafile.vkz2", 12);
  const struct {
    std::vector<std::string> arguments;
    std::string errors;
  } cases[] = {
      {{"cat", "missing"}, "file not found in arch: missing\n"},
      {{"cat", "A.bin"}, "file not found in arch: A.bin\n"},
      {{"cat"}, "vkz_tool cat filename\n"},
      {{"cat", "d.bin"}, "unable to read entry d.bin\n"},
  };
  for (const auto& c : cases) {
    std::string output;
    std::string errors;
    EXPECT_EQ(run_cat(c.arguments, &output, &errors), failure_status);
    EXPECT_EQ(output, "");
    EXPECT_EQ(errors, c.errors);
  }
  // The run's own messages too: an archive that does not open.
  std::filesystem::remove(work() / "datafile.vkz");
  std::string output;
  std::string errors;
  EXPECT_EQ(run_cat({"cat", "a.bin"}, &output, &errors), failure_status);
  EXPECT_EQ(output, "");
  EXPECT_EQ(errors, "unable to open archive datafile.vkz\n");
}
#endif

}  // namespace
}  // namespace vkz

namespace vkz {
namespace {

// An empty entry at the very end of the space, where the last part ends
// full, lies at the end of that part: no part past it is named.
TEST_F(inspect_commands_test, AnEmptyEntryAtTheEndOfTheSpaceNamesTheLastPart) {
  fixture_archive& spec = spec_;
  spec.part_size = 256;
  spec.entries = {{"a.bin", testing::pattern_bytes(16, 1)}, {"end", "", 512}, {"start", "", 256}};
  spec.logical_size = 512;
  ASSERT_TRUE(testing::write_archive(spec, work()));
  const run_result result = run_vkz_tool({"list_files", "-l"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.output, "16 datafile.vkz " + std::to_string(*spec.entries[0].offset) +
                               " a.bin\n0 datafile.vkz1 256 end\n0 datafile.vkz1 0 start\n");
}

}  // namespace
}  // namespace vkz
