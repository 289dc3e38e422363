// End to end: patching as one transaction — any part of any layout, runs at
// the same moment, overlapping values, damaged backups, failing disks and
// very long runs, each undone byte for byte by restore.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <thread>

#include "tests/support/fixture_writer.h"
#include "tests/support/test_env.h"

#ifndef _WIN32
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace vkz {
namespace {

using testing::backup_bytes;
using testing::failure_status;
using testing::fixture_archive;
using testing::read_file;
using testing::run_result;
using testing::run_vkz_tool;
using testing::snapshot_tree;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool sanitizers_off = false;
#else
constexpr bool sanitizers_off = true;
#endif

class patch_transaction_test : public testing::temp_dir_test {
 protected:
  // "e.bin" holds 64 distinct bytes in a one-part archive.
  void write_small_archive() {
    spec_.entries = {{"first", "first entry"}, {"e.bin", testing::pattern_bytes(64, 3)},
                     {"last", "zz"}};
    ASSERT_TRUE(testing::write_archive(spec_, work()));
  }

  // The small archive with a patched value and its intact backup, and a
  // patch list "../list.txt"; returns what the working directory holds.
  std::map<std::string, std::string> write_backup_case() {
    write_small_archive();
    const uint64_t e = *spec_.entries[1].offset;
    testing::write_file(work().parent_path() / "list.txt", "uint e.bin 4 7 2\n");
    std::string patched = read_file(work() / "datafile.vkz");
    patched.replace(e, 4, "PPPP");
    testing::write_file(work() / "datafile.vkz", patched);
    testing::write_file(work() / "backup.tmp", backup_bytes({{e, 0x01020304}}));
    return snapshot_tree(work());
  }

  fixture_archive spec_;
};

TEST_F(patch_transaction_test, EntriesInAnyPartArePatchedAndRestored) {
  constexpr uint64_t part = uint64_t{64} << 20;
  spec_.part_size = part;
  spec_.entries = {{"seventh", std::string(64, '\x77'), 7 * part + 100},
                   {"crossing", std::string(64, '\x23'), 3 * part - 6}};
  ASSERT_TRUE(testing::write_archive(spec_, work()));
  const auto before = snapshot_tree(work());

  run_result result = run_vkz_tool({"write_uint", "seventh", "8", "0x01020304"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.output,
            "wrote to arch datafile.vkz7 at offset 108\n"
            "writing 16909060 instead of 2004318071 in archive seventh file datafile.vkz7 at "
            "offset 8\n");
  EXPECT_EQ(testing::read_file_range(work() / "datafile.vkz7", 108, 4), "\x04\x03\x02\x01");

  result = run_vkz_tool({"write_uint", "crossing", "0", "-1", "3"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.output,
            "wrote to arch datafile.vkz2 at offset " + std::to_string(part - 6) + "\n"
            "writing -1 instead of 589505315 in archive crossing file datafile.vkz2 at offset 0\n"
            "wrote to arch datafile.vkz2 at offset " + std::to_string(part - 2) + "\n"
            "writing -1 instead of 589505315 in archive crossing file datafile.vkz2 at offset 4\n"
            "wrote to arch datafile.vkz3 at offset 2\n"
            "writing -1 instead of 589505315 in archive crossing file datafile.vkz2 at offset 8\n");
  EXPECT_EQ(testing::read_file_range(work() / "datafile.vkz3", 0, 8),
            std::string(6, '\xFF') + std::string(2, '\x23'));

  result = run_vkz_tool({"restore"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.output.substr(result.output.size() - 18), "restored 4 values\n");
  expect_restored(before);
}

// Offsets patched in overlapping runs: every record holds the bytes from
// before the first patch, so restore brings every byte back.
TEST_F(patch_transaction_test, OverlappingValuesAreUndoneExactly) {
  const std::vector<std::vector<int>> sequences = {{0, 2}, {0, 1, 3}, {2, 0}, {3, 1, 0, 2}, {4, 0, 8, 2, 6}};
  for (const auto& offsets : sequences) {
    clear_work();
    write_small_archive();
    const auto before = snapshot_tree(work());
    uint32_t value = 0x11111111;
    for (int offset : offsets) {
      ASSERT_EQ(run_vkz_tool({"write_uint", "e.bin", std::to_string(offset), std::to_string(value)})
                    .status,
                0);
      value += 0x11111111;
    }
    const run_result result = run_vkz_tool({"restore"});
    EXPECT_EQ(result.status, 0);
    SCOPED_TRACE(offsets.size());
    expect_restored(before);
  }
}

// A damaged backup is never replaced: the write commands change nothing, and
// restore writes back its complete records but leaves the file as it was.
TEST_F(patch_transaction_test, DamagedBackupsAreNeverOverwritten) {
  write_small_archive();
  const uint64_t e = *spec_.entries[1].offset;
  std::string original_value = testing::read_file_range(work() / "datafile.vkz", e, 4);
  uint32_t original = 0;
  for (int i = 3; i >= 0; --i) original = (original << 8) | static_cast<unsigned char>(original_value[i]);
  const std::string good = backup_bytes({{e, original}});
  const std::string damaged[] = {
      testing::fixed32_bytes(0x80000001) + good.substr(4),  // the count's top bit flipped
      good.substr(0, good.size() - 1),                      // one byte missing
      good + "x",                                           // one byte extra
  };
  for (const std::string& backup : damaged) {
    SCOPED_TRACE(backup.size());
    std::string patched = read_file(work() / "datafile.vkz");
    patched.replace(e, 4, "PPPP");
    testing::write_file(work() / "datafile.vkz", patched);
    testing::write_file(work() / "backup.tmp", backup);
    const auto before = snapshot_tree(work());

    run_result result = run_vkz_tool({"write_uint", "e.bin", "8", "1"});
    EXPECT_EQ(result.status, failure_status);
    EXPECT_EQ(result.output, "damaged backup backup.tmp: run restore, then remove it\n");
    EXPECT_EQ(snapshot_tree(work()), before);

    result = run_vkz_tool({"restore"});
    EXPECT_EQ(result.status, failure_status);
    const bool complete = backup.size() >= 16;
    EXPECT_EQ(result.output, (complete ? "wrote to arch datafile.vkz at offset " +
                                             std::to_string(e) + "\nrestored 1 values\n"
                                       : "restored 0 values\n") +
                                 "damaged backup backup.tmp: run restore, then remove it\n");
    EXPECT_EQ(read_file(work() / "backup.tmp"), backup);
    EXPECT_EQ(testing::read_file_range(work() / "datafile.vkz", e, 4),
              complete ? original_value : "PPPP");
  }
}

#ifndef _WIN32
// Every command that changes the archive, on the archive of
// write_backup_case.
const std::vector<std::vector<std::string>> changing_commands = {
    {"write_uint", "e.bin", "8", "1"},
    {"write_float", "e.bin", "0", "2.5", "3"},
    {"apply", "../list.txt"},
    {"restore"},
};

// Expects `run` to have found "backup.tmp" unreadable for `reason`: its
// message, and failure.
void expect_unreadable(const run_result& run, const std::string& reason) {
  EXPECT_EQ(run.output, "unable to read backup backup.tmp: " + reason + "\n");
  EXPECT_EQ(run.status, failure_status);
}

// An intact backup that cannot be read is not damaged: nothing is written,
// nothing restored, and the file is not to be removed. Without read
// permission, as a user other than its owner: root reads whatever the
// permissions say, so a test run by root runs the tool as nobody.
TEST_F(patch_transaction_test, UnreadableBackupsChangeNothing) {
  const auto before = write_backup_case();
  using std::filesystem::perms;
  std::filesystem::permissions(work().parent_path(), perms::others_read | perms::others_exec,
                               std::filesystem::perm_options::add);
  std::filesystem::permissions(work() / "backup.tmp", perms::none);
  for (const auto& arguments : changing_commands) {
    SCOPED_TRACE(arguments[0]);
    run_result result;
    const testing::user_run ran = testing::run_vkz_tool_as_user(arguments, 65534, 65534, &result);
    if (ran == testing::user_run::tool_out_of_reach) {
      GTEST_SKIP() << "no copy of the tool that nobody can start could be made";
    }
    if (ran == testing::user_run::cannot_change_user) {
      if (geteuid() == 0) GTEST_SKIP() << "running as root, and unable to change user to nobody";
      result = run_vkz_tool(arguments);
    }
    expect_unreadable(result, "Permission denied");
  }
  std::filesystem::permissions(work() / "backup.tmp", perms::owner_read | perms::owner_write);
  EXPECT_EQ(snapshot_tree(work()), before);
}

// No file descriptor left for the backup: the smallest limit under which the
// archive opens and is locked leaves none for it.
TEST_F(patch_transaction_test, ABackupWithoutADescriptorLeftChangesNothing) {
  // The sanitizers' runtime needs descriptors of its own at moments of its
  // choosing, and fails the run where the tool would not.
  if (!sanitizers_off || !testing::tool_wrapper().empty()) {
    GTEST_SKIP() << "the sanitizers or the wrapper need descriptors of their own";
  }
  const auto before = write_backup_case();
  for (const auto& arguments : changing_commands) {
    SCOPED_TRACE(arguments[0]);
    bool reached_backup = false;
    for (uint64_t limit = 3; limit < 32 && !reached_backup; ++limit) {
      const run_result result =
          testing::run_vkz_tool_with_limit(arguments, RLIMIT_NOFILE, limit);
      // Too few to start the program (its libraries), to open the archive,
      // to read the list or to lock the archive; the first limit past those
      // reaches the backup.
      reached_backup = !result.output.empty();
      for (const char* earlier : {"unable to open archive ", "unable to read patch list ",
                                  "unable to lock archive "}) {
        if (result.output.rfind(earlier, 0) == 0) reached_backup = false;
      }
      if (reached_backup) expect_unreadable(result, "Too many open files");
      EXPECT_EQ(snapshot_tree(work()), before);
    }
    EXPECT_TRUE(reached_backup);
  }
}
#endif

// Whichever write or sync of a patch run fails, restore afterwards brings
// every value back. Each operation's calls are walked one by one up to the
// last the run makes.
TEST_F(patch_transaction_test, FailedWritesAndSyncsAreUndoneByRestore) {
  for (const std::string operation : {"write", "sync", "open_for_writing", "close"}) {
    int call = 1;
    for (;; ++call) {
      const std::string plan = operation + ":" + std::to_string(call);
      SCOPED_TRACE(plan);
      clear_work();
      write_small_archive();
      const auto before = snapshot_tree(work());
      ASSERT_EQ(run_vkz_tool({"write_uint", "e.bin", "0", "5", "2"}).status, 0);
      testing::failure_report report;
      const run_result failed = testing::run_vkz_tool_with_failures(
          {"write_uint", "e.bin", "4", "0x12345678", "8"}, plan, &report);
      ASSERT_TRUE(report.written);
      if (report.calls_of(operation) < call) {
        // The run made fewer calls than planned: it went through whole.
        EXPECT_EQ(report.failed, 0);
        EXPECT_EQ(failed.status, 0) << failed.output;
        break;
      }
      // Planned and fired; a failed batch write may be made good value by
      // value, so the run itself may end well or not.
      EXPECT_EQ(report.failed, 1);
      const run_result result = run_vkz_tool({"restore"});
      EXPECT_EQ(result.status, 0) << result.output;
      expect_restored(before);
      ASSERT_LT(call, 100);
    }
    EXPECT_GT(call, 1) << operation << " was never called";
  }
}

// restore counts and forgets its values only once the parts it wrote are
// synced: when that sync fails, it says so instead of "restored", and
// "backup.tmp" keeps every record.
TEST_F(patch_transaction_test, RestoreKeepsTheBackupUntilItsWritesAreSynced) {
  write_small_archive();
  const auto original = snapshot_tree(work());
  ASSERT_EQ(run_vkz_tool({"write_uint", "e.bin", "0", "5", "4"}).status, 0);
  const std::string backup = read_file(work() / "backup.tmp");
  testing::failure_report report;
  run_result result = testing::run_vkz_tool_with_failures({"restore"}, "sync:1", &report);
  EXPECT_EQ(report.failed, 1);
  EXPECT_EQ(result.status, failure_status);
  std::string expected;
  for (uint64_t i = 0; i < 4; ++i) {
    expected += "wrote to arch datafile.vkz at offset " +
                std::to_string(*spec_.entries[1].offset + 4 * i) + "\n";
  }
  EXPECT_EQ(result.output, expected + "unable to sync arch datafile.vkz\n");
  EXPECT_EQ(read_file(work() / "backup.tmp"), backup);
  result = testing::run_vkz_tool_with_failures({"restore"}, "rename:1", &report);
  EXPECT_EQ(report.failed, 1);
  EXPECT_EQ(result.status, failure_status);
  EXPECT_EQ(read_file(work() / "backup.tmp"), backup);
  EXPECT_EQ(run_vkz_tool({"restore"}).status, 0);
  expect_restored(original);
}

// An archive of 100-byte parts: "a" to "e" in parts 10 to 14, and "long"
// over parts 20 to 39, more than the writer keeps open at once.
class parts_in_the_way_test : public testing::temp_dir_test {
 protected:
  void SetUp() override {
    temp_dir_test::SetUp();
    spec_.part_size = 100;
    for (int i = 0; i < 5; ++i) {
      spec_.entries.push_back({std::string(1, static_cast<char>('a' + i)),
                               testing::pattern_bytes(16, i), uint64_t{1010} + 100 * i});
    }
    spec_.entries.push_back({"long", testing::pattern_bytes(2000, 9), 2000});
    ASSERT_TRUE(testing::write_archive(spec_, work()));
    testing::write_file(work().parent_path() / "five.txt",
                        "uint a 0 1\nuint b 4 2\nfloat c 8 3\nuint d 0 4 2\nuint e 12 5\n");
  }

  // The value at `offset` of "long" before any patch, as a report shows it.
  std::string long_value(uint64_t offset) const {
    const std::string& data = spec_.entries[5].data;
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(data[offset + i]);
    return std::to_string(static_cast<int32_t>(value));
  }

  fixture_archive spec_;
};

// A part that cannot be opened for writing stops the run before anything
// changes: one message per such part, nothing written, "backup.tmp" as it
// was (absent if it was absent). Parts open in ascending order before the
// backup's new file, so "open_for_writing:N" fails the Nth part of the run.
TEST_F(parts_in_the_way_test, AnUnwritablePartStopsTheRunBeforeAnythingChanges) {
  const std::string reason = testing::injected_reason_line();
  const struct {
    std::vector<std::string> arguments;
    std::string plan;
    std::string output;
  } cases[] = {
      {{"apply", "../five.txt"}, "open_for_writing:3",
       "unable to open arch datafile.vkz12 for writing\n" + reason},
      {{"apply", "../five.txt"}, "open_for_writing:2,open_for_writing:5",
       "unable to open arch datafile.vkz11 for writing\n" + reason +
           "unable to open arch datafile.vkz14 for writing\n" + reason},
      {{"write_uint", "long", "0", "7", "500"}, "open_for_writing:18",
       "unable to open arch datafile.vkz37 for writing\n" + reason},
  };
  for (const auto& test_case : cases) {
    for (bool with_backup : {false, true}) {
      SCOPED_TRACE(test_case.plan + (with_backup ? " with a backup" : ""));
      std::filesystem::remove(work() / "backup.tmp");
      if (with_backup) testing::write_file(work() / "backup.tmp", backup_bytes({{3, 3}}));
      const auto before = snapshot_tree(work());
      testing::failure_report report;
      const run_result result =
          testing::run_vkz_tool_with_failures(test_case.arguments, test_case.plan, &report);
      // Every planned failure fired: one a part named.
      EXPECT_EQ(report.failed,
                std::count(test_case.output.begin(), test_case.output.end(), '\n') / 2);
      EXPECT_EQ(result.status, failure_status);
      EXPECT_EQ(result.output, test_case.output);
      EXPECT_EQ(snapshot_tree(work()), before);
    }
  }
#ifndef _WIN32
  if (geteuid() != 0) {
    // A read-only part, for real (root writes to one all the same).
    std::filesystem::permissions(work() / "datafile.vkz13", std::filesystem::perms::owner_read);
    const auto before = snapshot_tree(work());
    const run_result result = run_vkz_tool({"apply", "../five.txt"});
    std::filesystem::permissions(work() / "datafile.vkz13", std::filesystem::perms::owner_all);
    EXPECT_EQ(result.status, failure_status);
    EXPECT_EQ(result.output,
              "unable to open arch datafile.vkz13 for writing\nreason: Permission denied\n");
    EXPECT_EQ(snapshot_tree(work()), before);
  }
#endif
}

// Beyond the parts kept open, a part that opened for the check may still
// fail when it is opened again to be written: it is named once, its values
// are not written, the others are, and the failed run puts them back.
#ifndef _WIN32
TEST_F(parts_in_the_way_test, APartThatFailsToReopenIsAFailureNamedOnce) {
  const auto before = snapshot_tree(work());
  // Under this descriptor limit the writer keeps only a few parts open, the
  // last it checked: 20 opens to check the parts, the backup's new file, then
  // the parts again from the first: the 30th open is part 28.
  run_result result;
  {
    const testing::scoped_resource_limit few_descriptors(RLIMIT_NOFILE, 40);
    result = testing::run_vkz_tool_with_failures({"write_uint", "long", "0", "7", "500"},
                                                 "open_for_writing:30");
  }
  EXPECT_EQ(result.status, failure_status);
  const std::string message =
      "unable to open arch datafile.vkz28 for writing\n" + testing::injected_reason_line();
  ASSERT_NE(result.output.find(message), std::string::npos) << result.output;
  EXPECT_EQ(result.output.find(message), result.output.rfind(message));
  EXPECT_EQ(result.output.find("wrote to arch datafile.vkz28 "), std::string::npos);
  EXPECT_EQ(std::count(result.output.begin(), result.output.end(), '\n'), 2 + 2 * (500 - 25));
  EXPECT_EQ(snapshot_tree(work()), before);
  EXPECT_EQ(run_vkz_tool({"restore"}).status, 0);
  expect_restored(before);
}
#endif

// A batch whose write fails part-way (its second part refuses) is retried
// value by value; the report lines still show the values from before the
// run, not the bytes the failed batch wrote into its first part.
TEST_F(parts_in_the_way_test, RetriedBatchesReportTheValuesFromBeforeTheRun) {
  const auto before = snapshot_tree(work());
  // Writes 1 and 2 save the backup; 3 writes part 20's piece of the batch,
  // 4 (part 21's) fails, and so does 5, the retry of the first value.
  const run_result result = testing::run_vkz_tool_with_failures(
      {"write_uint", "long", "84", "7", "8"}, "write:4,write:5");
  EXPECT_EQ(result.status, failure_status);
  std::string expected = "unable to write arch datafile.vkz20 at offset 84\n";
  for (uint64_t i = 1; i < 8; ++i) {
    const uint64_t at = 2084 + 4 * i;
    expected += "wrote to arch datafile.vkz" + std::to_string(at / 100) + " at offset " +
                std::to_string(at % 100) + "\nwriting 7 instead of " + long_value(84 + 4 * i) +
                " in archive long file datafile.vkz20 at offset " + std::to_string(84 + 4 * i) +
                "\n";
  }
  EXPECT_EQ(result.output, expected);
  EXPECT_EQ(run_vkz_tool({"restore"}).status, 0);
  expect_restored(before);
}

#ifndef _WIN32
// When the folder sync after the backup's rename fails, the new backup
// stands and the run says so, and ends with -1: write_uint writes nothing,
// restore has written its values back and forgotten them. (Windows renames
// and flushes in one call: there is no folder sync to fail.)
TEST_F(patch_transaction_test, AFailedFolderSyncAfterTheBackupsRenameIsNamed) {
  write_small_archive();
  const auto original = snapshot_tree(work());
  const uint64_t e = *spec_.entries[1].offset;
  // Sync 1 is the new backup's file, sync 2 its folder.
  run_result result =
      testing::run_vkz_tool_with_failures({"write_uint", "e.bin", "8", "5"}, "sync:2");
  EXPECT_EQ(result.status, failure_status);
  EXPECT_EQ(result.output, "unable to sync the folder of backup.tmp\n");
  std::map<std::string, std::string> expected = original;
  const std::string old_value = testing::read_file_range(work() / "datafile.vkz", e + 8, 4);
  uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(old_value[i]);
  expected["backup.tmp"] = backup_bytes({{e + 8, value}});
  EXPECT_EQ(snapshot_tree(work()), expected);

  ASSERT_EQ(run_vkz_tool({"write_uint", "e.bin", "8", "5"}).status, 0);
  // Sync 1 is the part, 2 the new backup's file, 3 its folder.
  result = testing::run_vkz_tool_with_failures({"restore"}, "sync:3");
  EXPECT_EQ(result.status, failure_status);
  EXPECT_EQ(result.output, "wrote to arch datafile.vkz at offset " + std::to_string(e + 8) +
                               "\nrestored 1 values\nunable to sync the folder of backup.tmp\n");
  expect_restored(original);
}
#endif

TEST_F(patch_transaction_test, RunsLongerThanOneBatch) {
  spec_.entries = {{"big", testing::pattern_bytes(5000 * 4 + 12, 9)}};
  ASSERT_TRUE(testing::write_archive(spec_, work()));
  const auto before = snapshot_tree(work());
  const run_result result = run_vkz_tool({"write_uint", "big", "4", "9", "5000"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(std::count(result.output.begin(), result.output.end(), '\n'), 10000);
  const std::string data = read_file(work() / "datafile.vkz");
  const uint64_t e = *spec_.entries[0].offset;
  for (uint64_t i = 0; i < 5000; ++i) ASSERT_EQ(data.substr(e + 4 + 4 * i, 4), std::string("\x09\0\0\0", 4));
  EXPECT_EQ(read_file(work() / "backup.tmp").size(), 4u + 12u * 5000u);
  EXPECT_EQ(run_vkz_tool({"restore"}).status, 0);
  expect_restored(before);
}

#ifndef _WIN32
// Runs started at the same moment wait for each other's lock: none loses
// another's records, with or without a restore among them.
TEST_F(patch_transaction_test, ConcurrentRunsKeepEveryRecord) {
  if (!testing::tool_wrapper().empty()) GTEST_SKIP() << "runs must race for real";
  spec_.entries = {{"e.bin", testing::pattern_bytes(20 * 8, 5)}};
  ASSERT_TRUE(testing::write_archive(spec_, work()));
  const auto before = snapshot_tree(work());
  for (bool with_restore : {false, true}) {
    SCOPED_TRACE(with_restore);
    std::vector<int> processes;
    for (int i = 0; i < 20; ++i) {
      processes.push_back(testing::start_vkz_tool(
          {"write_uint", "e.bin", std::to_string(8 * i), std::to_string(1000 + i), "2"}));
      if (with_restore && i == 10) processes.push_back(testing::start_vkz_tool({"restore"}));
    }
    for (int process : processes) {
      ASSERT_GT(process, 0);
      EXPECT_EQ(testing::wait_vkz_tool(process), 0);
    }
    EXPECT_EQ(run_vkz_tool({"restore"}).status, 0);
    expect_restored(before);
  }
}

// A reader of the output that goes away after the first line stops nothing:
// every value is written, the backup is saved whole, and the failed output
// is reported at the end.
TEST_F(patch_transaction_test, AClosedOutputNeverStopsAPatchRunHalfWay) {
  // apply: 2,000 lines of 100 values each, line i writing i + 1.
  std::string list;
  for (int i = 0; i < 2000; ++i) {
    list += "uint big " + std::to_string(400 * i) + " " + std::to_string(i + 1) + " 100\n";
  }
  testing::write_file(work().parent_path() / "list.txt", list);
  const struct {
    std::vector<std::string> arguments;
    uint64_t values;
    uint32_t (*value)(uint64_t index);
  } cases[] = {
      {{"apply", "../list.txt"}, 200000,
       [](uint64_t index) { return static_cast<uint32_t>(index / 100 + 1); }},
      {{"write_uint", "big", "0", "0x5A5A5A5A", "100000"}, 100000,
       [](uint64_t) { return uint32_t{0x5A5A5A5A}; }},
  };
  for (const auto& run : cases) {
    SCOPED_TRACE(run.arguments[0]);
    clear_work();
    spec_.entries = {{"big", testing::pattern_bytes(200000 * 4, 11)}};
    ASSERT_TRUE(testing::write_archive(spec_, work()));
    const uint64_t e = *spec_.entries[0].offset;
    const auto before = snapshot_tree(work());
    std::string first_line, errors;
    EXPECT_EQ(testing::run_vkz_tool_into_closed_pipe(run.arguments, &first_line, &errors),
              failure_status);
    EXPECT_EQ(first_line, "wrote to arch datafile.vkz at offset " + std::to_string(e) + "\n");
    EXPECT_EQ(errors, "vkz_tool: write error: Broken pipe\n");
    const std::string data = read_file(work() / "datafile.vkz");
    uint64_t wrong = 0;
    for (uint64_t i = 0; i < run.values; ++i) {
      if (data.substr(e + 4 * i, 4) != testing::fixed32_bytes(run.value(i))) ++wrong;
    }
    EXPECT_EQ(wrong, 0u);
    EXPECT_EQ(read_file(work() / "backup.tmp").size(), 4 + 12 * run.values);
    EXPECT_EQ(run_vkz_tool({"restore"}).status, 0);
    expect_restored(before);
  }
}

// Two million values in one run, on a sparse entry (488 batches, a backup of
// 24 MB): the run and its restore complete, and the memory stays below 32
// bytes per value, as the tool's own peak measures it (the sanitizers'
// runtime takes tens of MiB of its own: they get twice the bound).
TEST_F(patch_transaction_test, TwoMillionValues) {
  if (!testing::tool_wrapper().empty()) GTEST_SKIP() << "too slow under a wrapper";
  constexpr uint64_t values = 2000000;
#if defined(__SANITIZE_ADDRESS__)
  constexpr long bound = static_cast<long>(values * 64);
#else
  constexpr long bound = static_cast<long>(values * 32);
#endif
  spec_.entries = {{"sparse", "", 4096, values * 4}};
  spec_.logical_size = 4096 + values * 4;
  ASSERT_TRUE(testing::write_archive(spec_, work()));
  const auto before = snapshot_tree(work());
  long peak_kib = 0;
  int process =
      testing::start_vkz_tool_measuring_peak({"write_uint", "sparse", "0", "7", std::to_string(values)});
  EXPECT_EQ(testing::wait_vkz_tool(process, &peak_kib), 0);
  EXPECT_LT(peak_kib * 1024, bound);
  std::printf("write_uint of %llu values: peak %ld KiB\n",
              static_cast<unsigned long long>(values), peak_kib);
  EXPECT_EQ(std::filesystem::file_size(work() / "backup.tmp"), 4 + 12 * values);
  process = testing::start_vkz_tool_measuring_peak({"restore"});
  EXPECT_EQ(testing::wait_vkz_tool(process, &peak_kib), 0);
  EXPECT_LT(peak_kib * 1024, bound);
  std::printf("restore of %llu values: peak %ld KiB\n",
              static_cast<unsigned long long>(values), peak_kib);
  expect_restored(before);
}
#endif


// A long patch list is read and written a span of neighbouring bytes at a
// time. Its report, the archive and the backup must be those of applying its
// lines one by one, whatever the lines share; when a span's write fails, its
// runs are written one by one with the same report, and whichever write
// fails, restore brings the archive back.
class span_writing_test : public testing::temp_dir_test {
 protected:
  // Parts of 256 bytes: "a" in part 0, a few bytes before "b", which runs
  // from part 0 into part 1; "c" in part 2, less than a page after "b" but
  // in another part.
  void write_spanned_archive() {
    spec_.part_size = 256;
    spec_.entries = {{"a", testing::pattern_bytes(64, 1), 160},
                     {"b", testing::pattern_bytes(67, 2), 230},
                     {"c", testing::pattern_bytes(100, 3), 600}};
    ASSERT_TRUE(testing::write_archive(spec_, work()));
  }
  fixture_archive spec_;
};

TEST_F(span_writing_test, ALongListWritesAsItsLinesOneByOne) {
  const std::vector<std::string> lines = {
      "uint a 0 1 3",    "uint a 4 2",     "uint a 6 3",       "float b 20 1.5 4",
      "uint b 22 4",     "uint a 60 5",    "uint c 0 6 2",     "uint b 63 7",
      "uint a 0 8",      "uint c 96 9",    "float a 30 -2 2",  "uint c 1 10 0",
      "uint b 40 11 5",  "uint b 41 12",   "uint a 12 13"};
  write_spanned_archive();
  const auto original = snapshot_tree(work());
  std::string one_by_one;
  for (const std::string& line : lines) {
    testing::write_file(work().parent_path() / "line.txt", line + "\n");
    const run_result result = run_vkz_tool({"apply", "../line.txt"});
    ASSERT_EQ(result.status, 0) << line << ": " << result.output;
    one_by_one += result.output;
  }
  const auto expected = snapshot_tree(work());
  std::string list;
  for (const std::string& line : lines) list += line + "\n";
  testing::write_file(work().parent_path() / "list.txt", list);

  bool span_write_made_good = false;
  for (int call = 0;; ++call) {
    const std::string plan = call == 0 ? "" : "write:" + std::to_string(call);
    SCOPED_TRACE(plan);
    clear_work();
    write_spanned_archive();
    testing::failure_report report;
    const run_result result =
        testing::run_vkz_tool_with_failures({"apply", "../list.txt"}, plan, &report);
    ASSERT_TRUE(report.written);
    if (call > 0 && report.calls_of("write") < call) break;
    EXPECT_EQ(report.failed, call == 0 ? 0 : 1);
    if (result.status == 0) {
      // Nothing failed, or a span's failed write was made good run by run.
      EXPECT_EQ(result.output, one_by_one);
      EXPECT_EQ(snapshot_tree(work()), expected);
      span_write_made_good = span_write_made_good || call > 0;
    }
    const run_result restored = run_vkz_tool({"restore"});
    EXPECT_EQ(restored.status, 0) << restored.output;
    auto after = snapshot_tree(work());
    after.erase("backup.tmp");
    auto unpatched = original;
    EXPECT_EQ(after, unpatched);
    ASSERT_LT(call, 100);
  }
  EXPECT_TRUE(span_write_made_good);
}


// restore writes records a few bytes apart in one write, the bytes between
// them as they are: it reports every record, in ascending order, as when it
// wrote them one by one, and whichever write fails, a second restore ends
// the job.
TEST_F(span_writing_test, RestoreWritesNeighbouringRecordsAtOnce) {
  const std::string list =
      "uint a 0 1 3\nuint a 6 3\nfloat b 20 1.5 4\nuint b 22 4\nuint a 60 5\n"
      "uint c 0 6 2\nuint b 63 7\nuint c 96 9\n";
  testing::write_file(work().parent_path() / "list.txt", list);
  write_spanned_archive();
  const auto original = snapshot_tree(work());
  ASSERT_EQ(run_vkz_tool({"apply", "../list.txt"}).status, 0);
  const auto patched = snapshot_tree(work());
  // The records, in ascending order, as restore reports them.
  const std::string backup = read_file(work() / "backup.tmp");
  std::string expected;
  const std::size_t records = (backup.size() - 4) / 12;
  for (std::size_t k = 0; k < records; ++k) {
    uint64_t offset = 0;
    for (int b = 7; b >= 0; --b) {
      offset = offset << 8 | static_cast<unsigned char>(backup[4 + 12 * k + b]);
    }
    const uint64_t part = offset / spec_.part_size;
    expected += "wrote to arch datafile.vkz" + (part == 0 ? std::string() : std::to_string(part)) +
                " at offset " + std::to_string(offset % spec_.part_size) + "\n";
  }
  expected += "restored " + std::to_string(records) + " values\n";
  for (int call = 0;; ++call) {
    const std::string plan = call == 0 ? "" : "write:" + std::to_string(call);
    SCOPED_TRACE(plan);
    clear_work();
    for (const auto& [name, bytes] : patched) testing::write_file(work() / name, bytes);
    testing::failure_report report;
    const run_result result = testing::run_vkz_tool_with_failures({"restore"}, plan, &report);
    ASSERT_TRUE(report.written);
    if (call > 0 && report.calls_of("write") < call) break;
    EXPECT_EQ(report.failed, call == 0 ? 0 : 1);
    if (result.status == 0) {
      EXPECT_EQ(result.output, expected);
    } else {
      EXPECT_EQ(run_vkz_tool({"restore"}).status, 0);
    }
    auto after = snapshot_tree(work());
    EXPECT_EQ(after["backup.tmp"], std::string(4, '\0'));
    after.erase("backup.tmp");
    EXPECT_EQ(after, original);
    ASSERT_LT(call, 100);
  }
}

}  // namespace
}  // namespace vkz
