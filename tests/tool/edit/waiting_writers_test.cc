// End to end: a run that changes values finds its entries in the table,
// then waits for the archive's lock. When the run it waited for moved
// entries and rewrote the table (add_file), what it found is stale: it must
// refuse rather than write where the entry was, which the table may now
// cover. The second run is started while add_file holds the lock, between
// its two walks of the table, and the test waits until it says it is
// waiting, so that it found its entries in the old table.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/fixture_writer.h"
#include "tests/support/test_env.h"

namespace vkz {
namespace {

// The second run is started and watched by a POSIX shell at the test point.
#ifndef _WIN32

using testing::read_file;
using testing::snapshot_tree;

class waiting_writers_test : public testing::temp_dir_test {
 protected:
  // "b.bin" lies right after the table: adding an entry moves it.
  void SetUp() override {
    temp_dir_test::SetUp();
    spec_.part_size = 4096;
    spec_.entries = {{"b.bin", testing::pattern_bytes(64, 2)},
                     {"c.bin", testing::pattern_bytes(32, 3)}};
    ASSERT_TRUE(testing::write_archive(spec_, work()));
    testing::write_file(work().parent_path() / "new.bin", "NEW!");
    testing::write_file(work().parent_path() / "list.txt", "uint b.bin 0 7\n");
    testing::write_file(work().parent_path() / "same.bin", spec_.entries[0].data.substr(0, 60) + "EDIT");
  }

  // What add_file alone leaves, from the same archive, in a folder of its own.
  std::map<std::string, std::string> after_add_file_alone() {
    const std::filesystem::path alone = work().parent_path() / "alone";
    std::filesystem::create_directories(alone);
    EXPECT_TRUE(testing::write_archive(spec_, alone));
    const testing::run_result added = testing::run_vkz_tool(
        {"-C", alone.string(), "add_file", "new.bin", (work().parent_path() / "new.bin").string()});
    EXPECT_EQ(added.status, 0) << added.output;
    return snapshot_tree(alone);
  }

  // Runs `first` (with the test build, stopped at `point`), starts `waiting`
  // there (the tool's arguments, for the shell, from the working directory)
  // and lets `first` go on once it waits for the lock; `first` must end
  // with 0. Gives what the waiting run printed and its exit status.
  std::pair<std::string, std::string> run_behind(const std::vector<std::string>& first,
                                                 const std::string& point,
                                                 const std::string& waiting) {
    const std::filesystem::path said = work().parent_path() / "waiting.out";
    const std::filesystem::path ended = work().parent_path() / "waiting.status";
    std::filesystem::remove(said);
    std::filesystem::remove(ended);
    std::string start("(");
    for (const std::string& piece :
         {testing::vkz_tool_path(), std::string(" "), waiting, std::string(" > "), said.string(),
          // The status is put in place whole, so that it is never read half written.
          std::string(" 2>&1; echo $? > "), ended.string(), std::string(".new; mv "),
          ended.string(), std::string(".new "), ended.string(),
          std::string(") & for i in $(seq 2400); do grep -q 'waiting for another' "), said.string(),
          std::string(" 2>/dev/null && break; sleep 0.05; done")}) {
      start += piece;
    }
    bool reached = false;
    const testing::run_result result = testing::run_vkz_tool_at_point(first, point, start, &reached);
    EXPECT_TRUE(reached) << waiting;
    EXPECT_EQ(result.status, 0) << waiting << result.output;
    for (int i = 0; i < 2400 && !std::filesystem::exists(ended); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return {read_file(said), read_file(ended)};
  }

  testing::fixture_archive spec_;
};

TEST_F(waiting_writers_test, ARunThatWaitedBehindATableChangeRefusesWhatItFound) {
  struct waiting_case {
    const char* what;
    std::string arguments;
  };
  const std::vector<waiting_case> cases = {
      {"apply, a streamed table", "apply ../list.txt"},
      {"write_uint, an indexed table", "write_uint b.bin 0 7"},
      {"replace_file", "replace_file b.bin ../same.bin"},
  };
  for (const waiting_case& waiting : cases) {
    clear_work();
    ASSERT_TRUE(testing::write_archive(spec_, work()));
    const auto [said, status] =
        run_behind({"add_file", "new.bin", (work().parent_path() / "new.bin").string()},
                   "table:between_walks", waiting.arguments);
    EXPECT_EQ(status, "255\n") << waiting.what;
    EXPECT_EQ(said,
              "waiting for another vkz_tool run on this archive\n"
              "archive part datafile.vkz changed during the run\n")
        << waiting.what;
    // Nothing of the waiting run is in the archive or its backup.
    EXPECT_EQ(snapshot_tree(work()), after_add_file_alone()) << waiting.what;
    std::filesystem::remove_all(work().parent_path() / "alone");
  }
}

TEST_F(waiting_writers_test, ARunThatWaitedBehindValuesWrittenBesideItsEntryGoesOn) {
  // The main file is written, its table is not: the entries found still are.
  const auto [said, status] =
      run_behind({"write_uint", "c.bin", "0", "9"}, "patch:before_write", "apply ../list.txt");
  EXPECT_EQ(status, "0\n");
  EXPECT_NE(said.find("writing 7 instead of "), std::string::npos) << said;
  const std::string main = read_file(work() / "datafile.vkz");
  EXPECT_EQ(main.substr(spec_.entries[0].offset.value(), 4), std::string("\x07\0\0\0", 4));
  EXPECT_EQ(main.substr(spec_.entries[1].offset.value(), 4), std::string("\x09\0\0\0", 4));
}

#endif  // _WIN32

}  // namespace
}  // namespace vkz
