// End to end: repack writes a compact copy of the archive into a folder:
// the same records in the same order, the data in table order without the
// bytes no entry references, shared bytes kept shared; the archive and its
// backup only read, and what it refuses leaves nothing written.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/support/fixture_writer.h"
#include "tests/support/test_env.h"

namespace vkz {
namespace {

using file_tree = std::map<std::string, std::string>;
using testing::failure_status;
using testing::pattern_bytes;
using testing::record_bytes;
using testing::run_result;
using testing::run_vkz_tool;
using testing::snapshot_tree;

class repack_test : public testing::temp_dir_test {
 protected:
  void SetUp() override {
    temp_dir_test::SetUp();
    spec_.part_size = 1000;
    spec_.ignored_header_field = 0x11223344;
    spec_.entries = {{"dir\\one", pattern_bytes(300, 1), 500},
                     {"two", pattern_bytes(1500, 2), 1200},
                     {"one copy", pattern_bytes(300, 1), 500},
                     {"empty", "", 3000},
                     {"part of two", pattern_bytes(1500, 2).substr(100, 100), 1300}};
    spec_.entries[0].ignored_field0 = 7;
    spec_.entries[0].ignored_field20 = 9;
    spec_.entries[2].ignored_field20 = 0xFFFFFFFF;
    spec_.logical_size = 4000;
    ASSERT_TRUE(testing::write_archive(spec_, work()));
    source_ = snapshot_tree(work());
  }

  // Everything but what is below "out".
  static file_tree outside_out() {
    file_tree tree = snapshot_tree(".");
    for (auto it = tree.begin(); it != tree.end();) {
      it = it->first.starts_with("out/") ? tree.erase(it) : std::next(it);
    }
    return tree;
  }

  testing::fixture_archive spec_;
  file_tree source_;
};

TEST_F(repack_test, CopiesEveryRecordAndOnlyTheBytesEntriesReference) {
  const run_result result = run_vkz_tool({"repack", "out"});
  ASSERT_EQ(result.status, 0) << result.output;
  EXPECT_EQ(result.output, "");
  // The part size is the archive's; its entries' offsets are multiples of
  // 4; the table of 159 bytes ends at 183.
  const std::string one = pattern_bytes(300, 1);
  const std::string two = pattern_bytes(1500, 2);
  const std::string table = record_bytes("dir\\one", 184, 300, 7, 9) + record_bytes("two", 484, 1500) +
                            record_bytes("one copy", 184, 300, 0, 0xFFFFFFFF) +
                            record_bytes("empty", 1984, 0) +
                            record_bytes("part of two", 1984, 100);
  ASSERT_EQ(table.size(), 159u);
  const std::string space = testing::header_bytes(testing::valid_signature, 1000, 5, 159) +
                            table + std::string(1, '\0') + one + two + two.substr(100, 100);
  EXPECT_EQ(snapshot_tree("out"), (file_tree{{"datafile.vkz", space.substr(0, 1000)},
                                             {"datafile.vkz1", space.substr(1000, 1000)},
                                             {"datafile.vkz2", space.substr(2000)}}));
  EXPECT_EQ(outside_out(), source_);
}

TEST_F(repack_test, TakesAnotherPartSizeAndAlignment) {
  const run_result result = run_vkz_tool({"repack", "--part-size", "700", "--align=64", "out/new"});
  ASSERT_EQ(result.status, 0) << result.output;
  const run_result listing = run_vkz_tool({"-C", "out/new", "list_files", "-l"});
  EXPECT_EQ(listing.output,
            "300 datafile.vkz 192 dir/one\n"
            "1500 datafile.vkz 512 two\n"
            "300 datafile.vkz 192 one copy\n"
            "0 datafile.vkz2 648 empty\n"
            "100 datafile.vkz2 648 part of two\n");
  // Every entry reads as it does from the archive (a name's later entry
  // is the one extracted).
  ASSERT_EQ(run_vkz_tool({"-C", "out/new", "extract_all", "-q", "../x"}).status, 0);
  ASSERT_EQ(run_vkz_tool({"extract_all", "-q", "y"}).status, 0);
  file_tree x = snapshot_tree("out/x");
  EXPECT_EQ(x, snapshot_tree("y"));
  EXPECT_EQ(x.size(), 6u);
}

// An entry big enough to be copied by several threads, across the parts
// of both archives, after a hole of unreferenced bytes.
TEST_F(repack_test, CopiesABigEntryAcrossParts) {
  clear_work();
  testing::fixture_archive spec;
  spec.part_size = std::size_t{7} << 20;
  const std::string big = pattern_bytes((std::size_t{21} << 20) + 777, 5);
  spec.entries = {{"small", "s", 100}, {"big", big, std::size_t{3} << 20}};
  ASSERT_TRUE(testing::write_archive(spec, work()));
  const run_result result = run_vkz_tool({"repack", "--part-size", "5000000", "out"});
  ASSERT_EQ(result.status, 0) << result.output;
  EXPECT_EQ(run_vkz_tool({"-C", "out", "list_files", "-l"}).output,
            "1 datafile.vkz 84 small\n" + std::to_string(big.size()) + " datafile.vkz 88 big\n");
  ASSERT_EQ(run_vkz_tool({"-C", "out", "extract_all", "-q", "../x"}).status, 0);
  EXPECT_TRUE(testing::read_file("x/big") == big);
  EXPECT_EQ(testing::read_file("x/small"), "s");
}

TEST_F(repack_test, RefusesWithNothingWritten) {
  struct refusal {
    const char* why;
    std::vector<std::string> arguments;
    file_tree out;  // what "out" holds before
    std::string backup;
    std::string output;
  };
  const std::string records = testing::backup_bytes({{510, 5}, {1300, 6}});
  const refusal refusals[] = {
      {"part there", {"repack", "out"}, {{"DATAFILE.vkz2", "x"}}, "",
       "archive file out/DATAFILE.vkz2 already exists\n"},
      {"backup there", {"repack", "out"}, {{"backup.tmp", ""}}, "",
       "archive file out/backup.tmp already exists\n"},
      {"the archive's folder", {"repack", "."}, {}, "", "archive file ./datafile.vkz already exists\n"},
      {"records", {"repack", "out"}, {}, records,
       "backup.tmp holds 2 records; run restore first, or repack --keep-changes to pack the "
       "archive as it is now\n"},
      {"alignment", {"repack", "--align", "3", "out"}, {}, "", "invalid alignment: 3\n"},
      {"part size", {"repack", "--part-size", "0", "out"}, {}, "", "invalid part size: 0\n"},
      {"table", {"repack", "--part-size", "182", "out"}, {}, "",
       "the table does not fit in a part of 182 bytes\n"},
  };
  for (const refusal& r : refusals) {
    std::filesystem::remove_all("out");
    std::filesystem::create_directory("out");
    for (const auto& [name, bytes] : r.out) testing::write_file(work() / "out" / name, bytes);
    std::filesystem::remove("backup.tmp");
    if (!r.backup.empty()) testing::write_file("backup.tmp", r.backup);
    const file_tree before = snapshot_tree(".");
    const run_result result = run_vkz_tool(r.arguments);
    EXPECT_EQ(result.status, failure_status) << r.why;
    EXPECT_EQ(result.output, r.output) << r.why;
    EXPECT_EQ(snapshot_tree("."), before) << r.why;
  }
}

TEST_F(repack_test, PacksThePatchedArchiveWhenToldAndKeepsTheBackup) {
  ASSERT_EQ(run_vkz_tool({"write_uint", "two", "0", "0x01020304"}).status, 0);
  const file_tree patched = snapshot_tree(".");
  const run_result result = run_vkz_tool({"repack", "--keep-changes", "out"});
  ASSERT_EQ(result.status, 0) << result.output;
  EXPECT_EQ(outside_out(), patched);
  std::string two = pattern_bytes(1500, 2);
  two.replace(0, 4, "\x04\x03\x02\x01");
  ASSERT_EQ(run_vkz_tool({"-C", "out", "extract_file", "two", "../x"}).status, 0);
  EXPECT_EQ(testing::read_file("x/two"), two);
  EXPECT_FALSE(std::filesystem::exists("out/backup.tmp"));
}

}  // namespace
}  // namespace vkz
