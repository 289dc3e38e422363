// End to end: runs that make an archive, stopped at every call: killed
// there, or cut off by a simulated power cut (tests/support/power_cut.h).
// What is left is the whole new archive or no archive: at most parts the
// run wrote whole, never "datafile.vkz" without them, and temporary files
// that the next run removes.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "base/stale_files.h"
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

bool is_temporary(const std::string& path) {
  return is_temporary_file_name(path, ".vkz_tool-", ".partial");
}

class make_power_cut_test : public testing::temp_dir_test {
 protected:
  void SetUp() override {
    temp_dir_test::SetUp();
    const std::map<std::string, std::string> files = {
        {"a.bin", testing::pattern_bytes(5000, 1)},
        {"sub/b.bin", testing::pattern_bytes(9000, 2)},
        {"sub/c", "c"},
        {"z.bin", testing::pattern_bytes(3000, 3)}};
    for (const auto& [name, bytes] : files) {
      std::filesystem::create_directories((work() / "src" / name).parent_path());
      testing::write_file(work() / "src" / name, bytes);
    }
  }

  // What the run makes in "arc" when nothing stops it.
  file_tree whole_run(const std::vector<std::string>& arguments) {
    std::filesystem::remove_all("arc");
    std::filesystem::create_directory("arc");
    const run_result result = testing::run_vkz_tool(arguments);
    EXPECT_EQ(result.status, 0) << result.output;
    file_tree made = snapshot_tree("arc");
    std::filesystem::remove_all("arc");
    std::filesystem::create_directory("arc");
    EXPECT_FALSE(made.empty());
    return made;
  }


  // Whether `state` (of "arc") is the whole archive `made`, or no archive:
  // no main file, every part there whole, and beside them only temporary
  // files of the run's own, which the next run then removes before it
  // makes the archive whole.
  ::testing::AssertionResult whole_or_none(const file_tree& state, const file_tree& made,
                                           const std::vector<std::string>& arguments) {
    if (state == made) return ::testing::AssertionSuccess();
    if (state.count("datafile.vkz") != 0) {
      return ::testing::AssertionFailure() << "datafile.vkz of another archive";
    }
    bool parts = false;
    for (const auto& [path, bytes] : state) {
      if (is_temporary(path)) continue;
      const auto found = made.find(path);
      if (found == made.end() || found->second != bytes) {
        return ::testing::AssertionFailure() << path << " is not the run's whole part";
      }
      parts = true;
    }
    if (parts) return ::testing::AssertionSuccess();
    testing::write_tree("arc", state);
    const run_result again = testing::run_vkz_tool(arguments);
    if (again.status != 0) return ::testing::AssertionFailure() << again.output;
    if (snapshot_tree("arc") != made) {
      return ::testing::AssertionFailure() << "the next run left more than the archive";
    }
    return ::testing::AssertionSuccess();
  }

  // `arguments` make the archive in "arc", whose paths the journal has
  // after `journaled_folder`.
  void expect_whole_or_none_whenever_stopped(const std::vector<std::string>& arguments,
                                             const std::string& journaled_folder) {
    const file_tree made = whole_run(arguments);
    expect_whole_or_none_after_cuts(arguments, journaled_folder, made);
    expect_whole_or_none_after_kills(arguments, made);
  }

  void expect_whole_or_none_after_cuts(const std::vector<std::string>& arguments,
                                       const std::string& journaled_folder,
                                       const file_tree& made) {
    const std::filesystem::path journal = work().parent_path() / "journal";
    const run_result journaled = testing::run_vkz_tool_keeping_journal(arguments, journal);
    ASSERT_EQ(journaled.status, 0) << journaled.output;
    std::vector<testing::journal_record> records;
    ASSERT_TRUE(testing::read_change_journal(journal, &records));
    std::string problem;
    const std::vector<file_tree> states = testing::states_after_cuts({}, records, &problem);
    ASSERT_EQ(problem, "");
    EXPECT_GT(states.size(), 5u);
    for (std::size_t i = 0; i < states.size(); ++i) {
      file_tree state;
      for (const auto& [path, bytes] : states[i]) {
        if (path.starts_with(journaled_folder)) state[path.substr(journaled_folder.size())] = bytes;
      }
      const ::testing::AssertionResult whole = whole_or_none(state, made, arguments);
      ASSERT_TRUE(whole) << "state " << i << " of " << states.size();
    }
  }

  void expect_whole_or_none_after_kills(const std::vector<std::string>& arguments,
                                        const file_tree& made) {
    int killed = 0;
    for (int call = 1;; ++call) {
      std::filesystem::remove_all("arc");
      std::filesystem::create_directory("arc");
      const run_result result = testing::run_vkz_tool_with_failures(
          arguments, "any:" + std::to_string(call) + ":kill");
      if (result.status != killed_status) {
        EXPECT_EQ(result.status, 0) << result.output;
        break;
      }
      ++killed;
      const ::testing::AssertionResult whole =
          whole_or_none(snapshot_tree("arc"), made, arguments);
      ASSERT_TRUE(whole) << "killed at call " << call;
    }
    EXPECT_GT(killed, 5);
  }
};

TEST_F(make_power_cut_test, CreateLeavesTheWholeArchiveOrNone) {
  expect_whole_or_none_whenever_stopped(
      {"-C", "arc", "create", "-q", "--part-size", "4096", "../src"}, "");
}

TEST_F(make_power_cut_test, CreateOfOnePartLeavesTheWholeArchiveOrNone) {
  expect_whole_or_none_whenever_stopped({"-C", "arc", "create", "-q", "--align", "512", "../src"},
                                        "");
}

// A file big enough to be copied by several threads: killed at any of
// their calls, the run leaves the whole archive or none.
TEST_F(make_power_cut_test, CreateOfABigFileLeavesTheWholeArchiveOrNone) {
  testing::write_file(work() / "src" / "sub" / "big.bin",
                      testing::pattern_bytes((std::size_t{17} << 20) + 3, 4));
  const std::vector<std::string> arguments{"-C", "arc", "create", "-q", "../src"};
  expect_whole_or_none_after_kills(arguments, whole_run(arguments));
}

// The archive repacked is made by create, with a hole of unreferenced
// bytes where a file was: the entries after it move.
TEST_F(make_power_cut_test, RepackLeavesTheWholeCopyOrNone) {
  testing::fixture_archive spec;
  spec.part_size = 3000;
  spec.entries = {{"a", testing::pattern_bytes(2500, 1), 200},
                  {"b", testing::pattern_bytes(4000, 2), 5000},
                  {"a again", testing::pattern_bytes(2500, 1), 200},
                  {"c", "c", 9500}};
  spec.logical_size = 9600;
  ASSERT_TRUE(testing::write_archive(spec, work()));
  const file_tree source = snapshot_tree(work());
  expect_whole_or_none_whenever_stopped({"repack", "--part-size", "2048", "arc"}, "arc/");
  file_tree after = snapshot_tree(work());
  for (auto it = after.begin(); it != after.end();) {
    it = it->first.starts_with("arc/") ? after.erase(it) : std::next(it);
  }
  EXPECT_EQ(after, source);
}

}  // namespace
}  // namespace vkz
