// End to end: the commands that grow the byte space and change the entry
// table, stopped at every call: killed there, or cut off by a simulated
// power cut that drops what was not yet synced (tests/support/power_cut.h).
// Afterwards restore gives back every byte the parts held before, and only
// the parts and the bytes past the old end stay; and a reader that comes
// while such a run holds the archive sees the table it leaves, whole.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/fixture_writer.h"
#include "tests/support/power_cut.h"
#include "tests/support/test_env.h"

namespace vkz {
namespace {

using testing::file_tree;
using testing::run_result;
using testing::snapshot_tree;

#ifdef SIGKILL
constexpr int killed_status = 1000 + SIGKILL;
#else
constexpr int killed_status = 137;
#endif

// Parts of 256 bytes: a run that grows the space fills the last part and
// makes new ones.
constexpr uint64_t part_size = 256;

class table_power_cut_test : public testing::temp_dir_test {
 protected:
  // The table ends at 118; "lies" from 120 is in the way of a table that
  // grows by more than 2 bytes.
  void SetUp() override {
    temp_dir_test::SetUp();
    spec_.part_size = part_size;
    spec_.entries = {{"a.bin", testing::pattern_bytes(40, 1), 200},
                     {"lies", testing::pattern_bytes(60, 2), 120},
                     {"c\\far.bin", testing::pattern_bytes(90, 3), 300}};
    spec_.entries[0].ignored_field0 = 0x01020304;
    ASSERT_TRUE(testing::write_archive(spec_, work()));
    pristine_ = snapshot_tree(work());
    testing::write_file(work().parent_path() / "big", testing::pattern_bytes(600, 9));
    testing::write_file(work().parent_path() / "small", testing::pattern_bytes(50, 8));
  }

  // Whether restore from the files there now gives back every byte of every
  // part as it was: the backup loads whole, restore ends with 0 and empties
  // it, each old part starts with its old bytes, and nothing but parts
  // after the old ones was added.
  ::testing::AssertionResult restorable() const {
    const run_result result = testing::run_vkz_tool({"restore", "-q"});
    if (result.status != 0) {
      return ::testing::AssertionFailure() << "restore ended with " << result.status << ": "
                                           << result.output.substr(0, 300);
    }
    file_tree after = snapshot_tree(work());
    if (after["backup.tmp"] != std::string(4, '\0')) {
      return ::testing::AssertionFailure() << "restore left a backup that is not empty";
    }
    after.erase("backup.tmp");
    for (const auto& [path, bytes] : pristine_) {
      if (after[path].substr(0, bytes.size()) != bytes) {
        return ::testing::AssertionFailure() << path << " not restored";
      }
      after.erase(path);
    }
    for (const auto& [path, bytes] : after) {
      if (!path.starts_with("datafile.vkz")) {
        return ::testing::AssertionFailure() << path << " left beside the archive";
      }
    }
    const run_result listed = testing::run_vkz_tool({"list_files"});
    if (listed.output != "a.bin\nlies\nc/far.bin\n") {
      return ::testing::AssertionFailure() << "the table lists " << listed.output;
    }
    return ::testing::AssertionSuccess();
  }

  // The listing and every entry's bytes, as the archive there now has them.
  std::string contents() const {
    const run_result listed = testing::run_vkz_tool({"list_files"});
    std::string all = listed.output;
    for (std::size_t at = 0; at < listed.output.size();) {
      const std::size_t end = listed.output.find('\n', at);
      all.push_back('\n');
      all.append(testing::run_vkz_tool({"cat", listed.output.substr(at, end - at)}).output);
      at = end + 1;
    }
    return all;
  }

  // `arguments`, from the pristine archive, cut off after every call and
  // killed at every call; restore after each gives every byte back. A cut
  // that leaves the new table whole leaves every entry's new bytes: what
  // the table points to is on the disk before it does.
  void expect_undone_whenever_stopped(const std::vector<std::string>& arguments) {
    const std::filesystem::path journal = work().parent_path() / "journal";
    const run_result whole = testing::run_vkz_tool_keeping_journal(arguments, journal);
    ASSERT_EQ(whole.status, 0) << whole.output;
    const std::string changed = contents();
    const std::string new_listing = testing::run_vkz_tool({"list_files", "-l"}).output;
    std::vector<testing::journal_record> records;
    ASSERT_TRUE(testing::read_change_journal(journal, &records));
    std::string problem;
    const std::vector<file_tree> states = testing::states_after_cuts(pristine_, records, &problem);
    ASSERT_EQ(problem, "");
    EXPECT_GT(states.size(), 3u);
    for (std::size_t i = 0; i < states.size(); ++i) {
      testing::write_tree(work(), states[i]);
      if (testing::run_vkz_tool({"list_files", "-l"}).output == new_listing) {
        ASSERT_EQ(contents(), changed) << "state " << i << " of " << states.size();
      }
      const ::testing::AssertionResult back = restorable();
      ASSERT_TRUE(back) << "state " << i << " of " << states.size();
    }
    int killed = 0;
    for (int call = 1;; ++call) {
      testing::write_tree(work(), pristine_);
      const run_result result =
          testing::run_vkz_tool_with_failures(arguments, "any:" + std::to_string(call) + ":kill");
      if (result.status != killed_status) {
        EXPECT_EQ(result.status, 0) << result.output;
        break;
      }
      ++killed;
      const ::testing::AssertionResult back = restorable();
      ASSERT_TRUE(back) << "killed at call " << call;
    }
    EXPECT_GT(killed, 5);
  }

  testing::fixture_archive spec_;
  file_tree pristine_;
};

TEST_F(table_power_cut_test, ReplaceFileLargerIsUndoneWheneverItStops) {
  expect_undone_whenever_stopped({"replace_file", "a.bin", "../big"});
}

TEST_F(table_power_cut_test, AddFileWithAnEntryInTheWayIsUndoneWheneverItStops) {
  expect_undone_whenever_stopped({"add_file", "new/entry.bin", "../big"});
}

TEST_F(table_power_cut_test, RemoveFileOfTheFirstRecordIsUndoneWheneverItStops) {
  expect_undone_whenever_stopped({"remove_file", "a.bin"});
}

TEST_F(table_power_cut_test, RenameFileThatGrowsTheTableIsUndoneWheneverItStops) {
  expect_undone_whenever_stopped({"rename_file", "a.bin", "a/much/longer/name.bin"});
}

TEST_F(table_power_cut_test, ApplyMixingEveryKindOfLineIsUndoneWheneverItStops) {
  testing::write_file(work().parent_path() / "list.txt",
                      "uint lies 4 7 3\n"
                      "add new/entry.bin small\n"
                      "replace c/far.bin big\n"
                      "rename a.bin a/much/longer/name.bin\n"
                      "float c/far.bin 0 2.5\n"
                      "remove lies\n");
  expect_undone_whenever_stopped({"apply", "../list.txt"});
}

// A run that fails at any write or sync takes back what it wrote, its
// value lines too: every old part holds its old bytes, as before the run;
// only what it added past the end stays.
TEST_F(table_power_cut_test, AFailedApplyPutsBackEveryByteItWrote) {
  testing::write_file(work().parent_path() / "list.txt",
                      "uint lies 4 7 3\nadd new/entry.bin small\nrename a.bin a/longer.bin\n");
  for (const std::string operation : {"write", "sync"}) {
    int failed = 0;
    for (int call = 1;; ++call) {
      SCOPED_TRACE(operation + ":" + std::to_string(call));
      testing::write_tree(work(), pristine_);
      testing::failure_report fired;
      const run_result result = testing::run_vkz_tool_with_failures(
          {"apply", "../list.txt"}, operation + ":" + std::to_string(call), &fired);
      if (fired.failed == 0) {
        EXPECT_EQ(result.status, 0) << result.output;
        break;
      }
      // A write that failed whole may be made again window by window.
      if (result.status == 0) continue;
      ++failed;
      EXPECT_EQ(result.status, testing::failure_status);
      file_tree after = snapshot_tree(work());
      for (const auto& [path, bytes] : pristine_) {
        EXPECT_EQ(after[path].substr(0, bytes.size()), bytes) << path;
        after.erase(path);
      }
      // A backup whose save could not be made durable may stay; it holds
      // what the archive holds.
      after.erase("backup.tmp");
      for (const auto& [path, bytes] : after) EXPECT_TRUE(path.starts_with("datafile.vkz")) << path;
      EXPECT_TRUE(restorable());
    }
    EXPECT_GT(failed, 3);
  }
}

#ifndef _WIN32
// A run that read the table before another run changed it, and waited for
// the lock meanwhile, writes nothing where the entries were: it stops.
TEST_F(table_power_cut_test, AWriterWhoseTableChangedWhileItWaitedWritesNothing) {
  const std::string adder =
      testing::vkz_tool_path() + " add_file new/entry.bin ../small > /dev/null";
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"write_uint", "lies", "0", "7"},
        std::vector<std::string>{"replace_file", "lies", "../big"}}) {
    SCOPED_TRACE(arguments[0]);
    testing::write_tree(work(), pristine_);
    bool reached = false;
    const run_result result =
        testing::run_vkz_tool_at_point(arguments, "patch:before_lock", adder, &reached);
    EXPECT_TRUE(reached);
    EXPECT_EQ(result.status, testing::failure_status);
    EXPECT_EQ(result.output, "archive part datafile.vkz changed during the run\n");
    EXPECT_EQ(testing::run_vkz_tool({"cat", "lies"}).output, spec_.entries[1].data);
    EXPECT_TRUE(restorable());
  }
}

// A reader that comes while a run changes the table waits for it and lists
// the table the run leaves: never a mix of the old and the new.
TEST_F(table_power_cut_test, AReaderDuringATableChangeSeesTheNewTableWhole) {
  const std::string reader = testing::vkz_tool_path() +
                             " list_files -l > ../listed.part; mv ../listed.part ../listed";
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"add_file", "new/entry.bin", "../small"},
        std::vector<std::string>{"rename_file", "a.bin", "a/much/longer/name.bin"},
        std::vector<std::string>{"remove_file", "a.bin"},
        std::vector<std::string>{"replace_file", "lies", "../big"},
        std::vector<std::string>{"apply", "../list.txt"}}) {
    SCOPED_TRACE(arguments[0]);
    testing::write_tree(work(), pristine_);
    testing::write_file(work().parent_path() / "list.txt",
                        "uint lies 0 7\nadd new/entry.bin small\nremove a.bin\n");
    std::filesystem::remove(work().parent_path() / "listed");
    bool reached = false;
    const run_result result = testing::run_vkz_tool_at_point(
        arguments, "table:between_walks", "(" + reader + ") &", &reached);
    EXPECT_TRUE(reached);
    EXPECT_EQ(result.status, 0) << result.output;
    const auto listed = work().parent_path() / "listed";
    for (int i = 0; i < 6000 && !std::filesystem::exists(listed); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(testing::read_file(listed), testing::run_vkz_tool({"list_files", "-l"}).output);
  }
}
#endif

}  // namespace
}  // namespace vkz
