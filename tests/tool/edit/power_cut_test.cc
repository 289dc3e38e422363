// End to end: runs that change files, stopped at every call — killed there,
// or cut off by a simulated power cut that drops what was not yet synced
// (tests/support/power_cut.h). Afterwards restore brings the archive back
// byte for byte, the backup is never damaged, and every extracted path holds
// its older file or the new one, whole.
#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <string>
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
// Where there is no SIGKILL, a run the seam kills exits with 137.
constexpr int killed_status = 137;
#endif

// Small parts, so that a run of three batches (4096 values each) crosses
// three of them, and every state a cut leaves is cheap to write and check.
constexpr uint64_t part_size = 16384;

class power_cut_test : public testing::temp_dir_test {
 protected:
  void SetUp() override {
    temp_dir_test::SetUp();
    spec_.part_size = part_size;
    spec_.entries = {{"a", testing::pattern_bytes(64, 1), 400},
                     {"run", testing::pattern_bytes(36000, 2), 2000},
                     {"c", testing::pattern_bytes(100, 3), 40000},
                     {"d", testing::pattern_bytes(48, 4), 50000}};
    spec_.logical_size = 52000;
    ASSERT_TRUE(testing::write_archive(spec_, work()));
    pristine_ = snapshot_tree(work());
  }

  // Runs the tool as given, ending with 0, from the files there now.
  void run_first(const std::vector<std::string>& arguments) {
    const run_result result = testing::run_vkz_tool(arguments);
    ASSERT_EQ(result.status, 0) << result.output;
  }

  // Every state that a power cut during `arguments`, run from the files
  // there now, may leave; the run itself ends with 0.
  std::vector<file_tree> states_after_cuts(const std::vector<std::string>& arguments) {
    const file_tree start = snapshot_tree(work());
    const std::filesystem::path journal = work().parent_path() / "journal";
    const run_result result = testing::run_vkz_tool_keeping_journal(arguments, journal);
    EXPECT_EQ(result.status, 0) << result.output;
    std::vector<testing::journal_record> records;
    EXPECT_TRUE(testing::read_change_journal(journal, &records));
    EXPECT_GT(records.size(), 5u);
    std::string problem;
    std::vector<file_tree> states = testing::states_after_cuts(start, records, &problem);
    EXPECT_EQ(problem, "");
    // A cut before the first call and one after the last differ.
    EXPECT_GT(states.size(), 1u);
    std::filesystem::remove(journal);
    return states;
  }

  // Runs `arguments` from `start`, killed at its first call, then its second
  // and so on, until a run makes fewer calls; `check` looks at what each
  // killed run left. Returns the number of runs killed.
  int kill_at_every_call(const std::vector<std::string>& arguments, const file_tree& start,
                         const std::function<::testing::AssertionResult()>& check) {
    int killed = 0;
    for (int call = 1;; ++call) {
      testing::write_tree(work(), start);
      const run_result result =
          testing::run_vkz_tool_with_failures(arguments, "any:" + std::to_string(call) + ":kill");
      if (result.status != killed_status) {
        EXPECT_EQ(result.status, 0) << result.output;
        break;
      }
      ++killed;
      const ::testing::AssertionResult whole = check();
      EXPECT_TRUE(whole) << "killed at call " << call;
      if (!whole) break;
    }
    return killed;
  }

  // Whether the files of the working directory are a state from which
  // restore brings the archive back as it was before any patch: the backup
  // loads whole, restore ends with 0, and the folder holds what it held then
  // (and an empty backup).
  ::testing::AssertionResult restorable() const {
    const file_tree state = snapshot_tree(work());
    const auto backup = state.find("backup.tmp");
    if (backup != state.end()) {
      const std::string& bytes = backup->second;
      if (bytes.size() < 4) return ::testing::AssertionFailure() << "backup of " << bytes.size();
      const uint32_t count = static_cast<unsigned char>(bytes[0]) |
                             static_cast<unsigned char>(bytes[1]) << 8 |
                             static_cast<unsigned char>(bytes[2]) << 16 |
                             static_cast<uint32_t>(static_cast<unsigned char>(bytes[3])) << 24;
      if (bytes.size() != 4 + 12 * uint64_t{count}) {
        return ::testing::AssertionFailure()
               << "damaged backup: " << bytes.size() << " bytes for " << count << " records";
      }
    }
    const run_result result = testing::run_vkz_tool({"restore"});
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
      // Bytes a run grew the space by stay, unreferenced, past the old end.
      const std::string& now = after[path];
      const bool same = grown_bytes_stay_ ? now.substr(0, bytes.size()) == bytes : now == bytes;
      if (!same) return ::testing::AssertionFailure() << path << " not restored";
    }
    for (const auto& [path, bytes] : after) {
      const bool new_part = grown_bytes_stay_ && path.starts_with("datafile.vkz");
      if (pristine_.count(path) == 0 && !new_part) {
        return ::testing::AssertionFailure() << "file " << path << " left beside the archive";
      }
    }
    return ::testing::AssertionSuccess();
  }

  // Checks every state of `states` with restorable().
  void expect_each_restorable(const std::vector<file_tree>& states) {
    for (std::size_t i = 0; i < states.size(); ++i) {
      testing::write_tree(work(), states[i]);
      const ::testing::AssertionResult whole = restorable();
      ASSERT_TRUE(whole) << "state " << i << " of " << states.size();
    }
  }

  // A patch run from the files there now, killed at every call and cut at
  // every call, each time undone by restore.
  void expect_undone_whenever_stopped(const std::vector<std::string>& arguments) {
    const file_tree start = snapshot_tree(work());
    const std::vector<file_tree> states = states_after_cuts(arguments);
    expect_each_restorable(states);
    EXPECT_GT(kill_at_every_call(arguments, start, [&] { return restorable(); }), 10);
  }

  testing::fixture_archive spec_;
  file_tree pristine_;
  // Whether a run may grow the byte space: restore then leaves the bytes
  // grown (and parts made) unreferenced.
  bool grown_bytes_stay_ = false;
};

// A run of 9,000 values (three batches) over three parts, on top of a
// backup whose records some of its values share.
TEST_F(power_cut_test, WriteUintOfARunOverThreePartsIsUndoneWheneverItStops) {
  run_first({"write_uint", "run", "8", "5", "3"});
  run_first({"write_uint", "a", "0", "6", "2"});
  expect_undone_whenever_stopped({"write_uint", "run", "0", "0x5a5a5a5a", "9000"});
}

TEST_F(power_cut_test, ApplyOfAListOverSeveralEntriesIsUndoneWheneverItStops) {
  run_first({"write_uint", "c", "4", "9"});
  testing::write_file(work().parent_path() / "list.txt",
                      "uint a 4 1 3\nuint run 14382 2 5\nfloat c 0 1.5 2\nuint d 8 -1 4\n");
  expect_undone_whenever_stopped({"apply", "../list.txt"});
}

TEST_F(power_cut_test, RestoreIsCompletedByTheNextRestoreWheneverItStops) {
  run_first({"write_uint", "run", "0", "7", "9000"});
  testing::write_file(work().parent_path() / "list.txt", "uint a 0 1 4\nuint d 4 2 2\n");
  run_first({"apply", "../list.txt"});
  expect_undone_whenever_stopped({"restore"});
}

// An update of every kind at once: values of two entries (one of three
// batches), a file grown past the end of the space, an entry removed and a
// file added, the table rewritten.
TEST_F(power_cut_test, UpdateOfAFolderIsUndoneWheneverItStops) {
  run_first({"extract_all", "-q", "out"});
  const std::filesystem::path out = work() / "out";
  std::string a = spec_.entries[0].data;
  a[9] ^= 1;
  testing::write_file(out / "a", a);
  std::string run = spec_.entries[1].data;
  for (const std::size_t at : {0, 4000, 20000, 35999}) run[at] ^= 0x10;
  testing::write_file(out / "run", run);
  testing::write_file(out / "c", testing::pattern_bytes(300, 9));
  std::filesystem::remove(out / "d");
  testing::write_file(out / "new.bin", testing::pattern_bytes(40, 10));
  pristine_ = snapshot_tree(work());
  grown_bytes_stay_ = true;
  expect_undone_whenever_stopped({"update", "--add", "--delete", "out"});
}

TEST_F(power_cut_test, ExtractAllOverExistingFilesLeavesEachOldOrNewWhole) {
  // Older files of other lengths at every path.
  std::filesystem::create_directory(work() / "out");
  for (std::size_t i = 0; i < spec_.entries.size(); ++i) {
    testing::write_file(work() / "out" / spec_.entries[i].stored_name,
                        testing::pattern_bytes(10 + 700 * i, 20 + static_cast<unsigned>(i)));
  }
  const file_tree start = snapshot_tree(work());
  const auto each_old_or_new = [&](const file_tree& state) -> ::testing::AssertionResult {
    for (const testing::fixture_entry& entry : spec_.entries) {
      const std::string path = "out/" + entry.stored_name;
      const auto found = state.find(path);
      if (found == state.end()) return ::testing::AssertionFailure() << path << " is gone";
      if (found->second != entry.data && found->second != start.at(path)) {
        return ::testing::AssertionFailure()
               << path << " holds " << found->second.size() << " bytes, neither file";
      }
    }
    for (const auto& [path, bytes] : pristine_) {
      if (state.at(path) != bytes) return ::testing::AssertionFailure() << path << " changed";
    }
    return ::testing::AssertionSuccess();
  };
  const std::vector<file_tree> states = states_after_cuts({"extract_all", "out"});
  for (std::size_t i = 0; i < states.size(); ++i) {
    const ::testing::AssertionResult whole = each_old_or_new(states[i]);
    ASSERT_TRUE(whole) << "state " << i << " of " << states.size();
  }
  EXPECT_GT(kill_at_every_call({"extract_all", "out"}, start,
                               [&] { return each_old_or_new(snapshot_tree(work())); }),
            10);
}

}  // namespace
}  // namespace vkz
