// End to end: a part put in the place of one of the archive's parts while a
// patch run goes on (an updater renames a new file over it) stops the run.
// The run writes only the files it read, so the file renamed in is never
// written, and what was recorded lets restore bring the archive back.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/support/fixture_writer.h"
#include "tests/support/test_env.h"

namespace vkz {
namespace {

using testing::failure_status;
using testing::read_file;
using testing::run_result;
using testing::run_vkz_tool;

#ifndef _WIN32
class changed_parts_test : public testing::temp_dir_test {
 protected:
  // Parts of 1000 bytes: "m" in the main file, "e" in datafile.vkz1, "x"
  // across the two.
  void SetUp() override {
    temp_dir_test::SetUp();
    spec_.part_size = 1000;
    spec_.entries = {{"m", testing::pattern_bytes(64, 1), 500},
                     {"x", testing::pattern_bytes(64, 2), 980},
                     {"e", testing::pattern_bytes(64, 3), 1100}};
    spec_.logical_size = 2000;
    ASSERT_TRUE(testing::write_archive(spec_, work()));
    testing::write_file(outside("list.txt"), "uint e 0 9 4\n");
    testing::write_file(outside("new.bin"), testing::pattern_bytes(64, 4));
  }

  std::filesystem::path outside(const char* name) const { return work().parent_path() / name; }

  std::map<std::string, std::string> parts() const {
    return {{"datafile.vkz", read_file(work() / "datafile.vkz")},
            {"datafile.vkz1", read_file(work() / "datafile.vkz1")}};
  }

  testing::fixture_archive spec_;
};

// At the run's first write, once what the parts hold is recorded, another
// file is renamed over a part: the run says so, ends with -1 and writes
// nothing more; neither the file renamed in nor the part it replaced (kept
// here by a second name) gets a byte, and what the run wrote to other parts
// is put back. restore then finds every value as before.
TEST_F(changed_parts_test, APartRenamedOverBeforeTheFirstWriteStopsTheRun) {
  const struct {
    std::vector<std::string> arguments;
    const char* part;
    std::vector<std::string> earlier;  // a run made before, for restore
  } cases[] = {
      {{"write_uint", "e", "0", "7", "16"}, "datafile.vkz1", {}},
      {{"write_float", "e", "4", "1.5", "3"}, "datafile.vkz1", {}},
      {{"apply", "../list.txt"}, "datafile.vkz1", {}},
      {{"replace_file", "e", "../new.bin"}, "datafile.vkz1", {}},
      {{"restore"}, "datafile.vkz1", {"write_uint", "e", "0", "5", "8"}},
      {{"write_uint", "m", "8", "7", "4"}, "datafile.vkz", {}},
      {{"restore"}, "datafile.vkz", {"write_uint", "m", "0", "5", "2"}},
      // Its first piece, in the main file, is written; the second is not.
      {{"write_uint", "x", "0", "7", "16"}, "datafile.vkz1", {}},
  };
  const auto original = parts();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments[0] + " " + c.arguments.back() + " over " + c.part);
    testing::write_file(work() / "datafile.vkz", original.at("datafile.vkz"));
    testing::write_file(work() / "datafile.vkz1", original.at("datafile.vkz1"));
    std::filesystem::remove(work() / "backup.tmp");
    if (!c.earlier.empty()) {
      ASSERT_EQ(run_vkz_tool(c.earlier).status, 0);
    }
    const auto before = parts();
    const std::string backup_before =
        std::filesystem::exists(work() / "backup.tmp") ? read_file(work() / "backup.tmp") : "";
    // The file put in the part's place holds what the part holds.
    testing::write_file(outside("other"), before.at(c.part));
    std::filesystem::remove(outside("held"));
    std::filesystem::create_hard_link(work() / c.part, outside("held"));
    bool reached = false;
    const run_result result = testing::run_vkz_tool_at_point(
        c.arguments, "patch:before_write", std::string("mv ../other ") + c.part, &reached);
    ASSERT_TRUE(reached) << result.output;
    EXPECT_EQ(result.status, failure_status);
    EXPECT_EQ(result.output, std::string("archive part ") + c.part + " changed during the run\n");
    EXPECT_EQ(read_file(work() / c.part), before.at(c.part));
    EXPECT_EQ(read_file(outside("held")), before.at(c.part));
    // The run is taken back whole: "backup.tmp" is as it was (absent when
    // it was absent).
    if (backup_before.empty()) {
      EXPECT_FALSE(std::filesystem::exists(work() / "backup.tmp"));
    } else {
      EXPECT_EQ(read_file(work() / "backup.tmp"), backup_before);
    }
    const run_result restored = run_vkz_tool({"restore"});
    EXPECT_EQ(restored.status, 0) << restored.output;
    EXPECT_EQ(parts(), c.earlier.empty() ? before : original);
  }
}

// The name is looked at again before and after the last sync: a part
// renamed over after the run wrote it is named, and the run ends with -1.
// The values went to the file the run read, never to the one renamed in,
// which the run cannot take them back from: it keeps its records, and
// restore puts back into the part now there what the run recorded.
TEST_F(changed_parts_test, APartRenamedOverAroundTheLastSyncIsNamed) {
  const auto original = parts();
  for (const char* point : {"patch:before_sync", "patch:after_sync"}) {
    SCOPED_TRACE(point);
    testing::write_file(work() / "datafile.vkz1", original.at("datafile.vkz1"));
    std::filesystem::remove(work() / "backup.tmp");
    testing::write_file(outside("other"), original.at("datafile.vkz1"));
    std::filesystem::remove(outside("held"));
    std::filesystem::create_hard_link(work() / "datafile.vkz1", outside("held"));
    bool reached = false;
    const run_result result = testing::run_vkz_tool_at_point(
        {"write_uint", "-q", "e", "0", "7", "16"}, point, "mv ../other datafile.vkz1", &reached);
    ASSERT_TRUE(reached) << result.output;
    EXPECT_EQ(result.status, failure_status);
    EXPECT_EQ(result.output,
              "archive part datafile.vkz1 changed during the run\n"
              "the archive holds part of this run; run restore to undo it\n");
    EXPECT_EQ(read_file(work() / "datafile.vkz1"), original.at("datafile.vkz1"));
    EXPECT_EQ(testing::read_file_range(outside("held"), 100, 8),
              std::string("\x07\0\0\0\x07\0\0\0", 8));
    const run_result restored = run_vkz_tool({"restore"});
    EXPECT_EQ(restored.status, 0) << restored.output;
    EXPECT_EQ(parts(), original);
  }
}
#endif

}  // namespace
}  // namespace vkz
