// End to end: a patch run that fails after it began writing takes itself
// back before it ends: the parts and "backup.tmp" are as they were before the
// run, whichever write or sync fails, also where an earlier run's values are
// written over. Only when putting back fails too does the run say so and keep
// its records; restore then undoes everything.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#ifndef _WIN32
#include <stdlib.h>
#endif

#include "tests/support/fixture_writer.h"
#include "tests/support/injected_failures.h"
#include "tests/support/test_env.h"

namespace vkz {
namespace {

using testing::failure_status;
using testing::run_result;
using testing::run_vkz_tool;
using testing::snapshot_tree;

const std::string undo_failed = "the archive holds part of this run; run restore to undo it\n";

// The four commands that write values, each quiet, so that only failures
// are printed.
struct command_case {
  const char* name;
  std::vector<std::string> arguments;
};
const command_case commands[] = {
    {"write_uint", {"write_uint", "a", "0", "0x01020304", "8", "-q"}},
    {"write_float", {"write_float", "b", "0", "2.5", "16", "-q"}},
    {"apply", {"apply", "../list.txt", "-q"}},
    {"replace_file", {"replace_file", "a", "../edit", "-q"}},
};

class failed_patch_run_test : public testing::temp_dir_test {
 protected:
  // Parts of 256 bytes: "a" in part 0, "b" from part 0 into part 1, "c" in
  // part 2. With `earlier_run`, a run before this one wrote a+8 and a+12,
  // which every command but write_float writes again: putting them back
  // means the values that run wrote, not the recorded ones.
  void write_case(bool earlier_run) {
    clear_work();
    spec_ = {};
    spec_.part_size = 256;
    spec_.entries = {{"a", testing::pattern_bytes(64, 1), 160},
                     {"b", testing::pattern_bytes(67, 2), 230},
                     {"c", testing::pattern_bytes(100, 3), 600}};
    ASSERT_TRUE(testing::write_archive(spec_, work()));
    original_ = snapshot_tree(work());
    // a+12 twice in one run, and a run of its own in part 2.
    testing::write_file(work().parent_path() / "list.txt",
                        "uint a 4 7 3\nfloat c 8 1.5\nuint a 12 9\n");
    std::string edit = spec_.entries[0].data;
    edit.replace(8, 8, "XXXXXXXX");
    edit.replace(40, 4, "YYYY");
    testing::write_file(work().parent_path() / "edit", edit);
    if (earlier_run) {
      ASSERT_EQ(run_vkz_tool({"write_uint", "a", "8", "5", "2"}).status, 0);
    }
  }

  // How many calls of `operation` a run of `arguments` makes that goes
  // through whole; the case is written again afterwards.
  int calls_of(const std::vector<std::string>& arguments, const std::string& operation,
               bool earlier_run) {
    write_case(earlier_run);
    testing::failure_report report;
    const run_result whole = testing::run_vkz_tool_with_failures(arguments, "", &report);
    EXPECT_EQ(whole.status, 0) << whole.output;
    write_case(earlier_run);
    return report.calls_of(operation);
  }

  testing::fixture_archive spec_;
  std::map<std::string, std::string> original_;
};

// Every write and every sync of every command, one at a time: the run
// either goes through (a batch whose write failed is written value by value)
// or ends with -1 leaving the folder as it found it; the one exception is a
// failed folder sync after the new backup's rename, before anything is
// written, which says so and keeps the new backup. Restore then brings back
// the archive from before the earlier run.
TEST_F(failed_patch_run_test, AnyFailedWriteOrSyncLeavesTheFolderAsBefore) {
  for (const command_case& command : commands) {
    for (const bool earlier_run : {false, true}) {
      for (const std::string operation : {"write", "sync"}) {
        const int calls = calls_of(command.arguments, operation, earlier_run);
        EXPECT_GE(calls, 2) << command.name;
        for (int call = 1; call <= calls; ++call) {
          const std::string plan = operation + ":" + std::to_string(call);
          SCOPED_TRACE(std::string(command.name) + (earlier_run ? " after a run " : " ") + plan);
          write_case(earlier_run);
          const auto before = snapshot_tree(work());
          testing::failure_report report;
          const run_result result =
              testing::run_vkz_tool_with_failures(command.arguments, plan, &report);
          EXPECT_EQ(report.failed, 1);
          if (result.status != 0) {
            EXPECT_EQ(result.status, failure_status);
            EXPECT_EQ(result.output.find(undo_failed), std::string::npos) << result.output;
            if (result.output != "unable to sync the folder of backup.tmp\n") {
              EXPECT_EQ(snapshot_tree(work()), before) << result.output;
            }
          }
          EXPECT_EQ(run_vkz_tool({"restore", "-q"}).status, 0);
          expect_restored(original_);
        }
      }
    }
  }
}

// Chosen failures, with the run's exact output: the last sync of the parts;
// the last batch written and the first value written again after it; and
// that sync with every write after it, so that putting back fails as well.
TEST_F(failed_patch_run_test, ChosenFailuresPrintTheirMessagesAndPutBackTheRun) {
  using plan_maker = std::function<std::string(int writes, int syncs)>;
  struct failure_case {
    failure_case(std::size_t command_index, plan_maker make_plan, int failed, std::string printed,
                 int failed_after_run = 0, std::string printed_after_run = "")
        : command(command_index),
          plan(std::move(make_plan)),
          failures(failed),
          output(std::move(printed)),
          failures_after_run(failed_after_run),
          output_after_run(std::move(printed_after_run)) {}
    std::size_t command;
    // The plan, from the calls of writes and syncs a whole run makes.
    plan_maker plan;
    int failures;
    std::string output;
    // After the earlier run, when they differ: a window that held 5 and
    // became 7 differs in its first byte only, and only that is put back.
    int failures_after_run;
    std::string output_after_run;
  };
  const auto last_sync = [](int, int syncs) { return "sync:" + std::to_string(syncs); };
  const auto last_batch = [](int writes, int) {
    return "write:" + std::to_string(writes) + ",write:" + std::to_string(writes + 1);
  };
  const auto nothing_back = [](int writes, int syncs) {
    return "sync:" + std::to_string(syncs) + ",write:" + std::to_string(writes + 1) + "+";
  };
  const failure_case cases[] = {
      {0, last_sync, 1, "unable to sync arch datafile.vkz\n"},
      {0, last_batch, 2, "unable to write arch datafile.vkz at offset 160\n"},
      {0, nothing_back, 2,
       "unable to sync arch datafile.vkz\nunable to write arch datafile.vkz at offset 160\n" +
           undo_failed},
      {1, last_sync, 1, "unable to sync arch datafile.vkz1\n"},
      {1, nothing_back, 2,
       "unable to sync arch datafile.vkz1\nunable to write arch datafile.vkz at offset 230\n" +
           undo_failed},
      {2, last_sync, 1, "unable to sync arch datafile.vkz2\n"},
      {2, nothing_back, 3,
       "unable to sync arch datafile.vkz2\nunable to write arch datafile.vkz at offset 164\n"
       "unable to write arch datafile.vkz2 at offset 96\n" +
           undo_failed,
       4,
       "unable to sync arch datafile.vkz2\nunable to write arch datafile.vkz at offset 164\n"
       "unable to write arch datafile.vkz at offset 172\n"
       "unable to write arch datafile.vkz2 at offset 96\n" +
           undo_failed},
      {3, last_sync, 1, "unable to sync arch datafile.vkz\n"},
      {3, nothing_back, 3,
       "unable to sync arch datafile.vkz\nunable to write arch datafile.vkz at offset 168\n"
       "unable to write arch datafile.vkz at offset 200\n" +
           undo_failed},
  };
  for (const failure_case& test_case : cases) {
    const command_case& command = commands[test_case.command];
    for (const bool earlier_run : {false, true}) {
      const int writes = calls_of(command.arguments, "write", earlier_run);
      const int syncs = calls_of(command.arguments, "sync", earlier_run);
      const std::string plan = test_case.plan(writes, syncs);
      SCOPED_TRACE(std::string(command.name) + (earlier_run ? " after a run " : " ") + plan);
      const auto before = snapshot_tree(work());
      testing::failure_report report;
      const run_result result =
          testing::run_vkz_tool_with_failures(command.arguments, plan, &report);
      const bool differs = earlier_run && test_case.failures_after_run != 0;
      EXPECT_EQ(report.failed, differs ? test_case.failures_after_run : test_case.failures);
      EXPECT_EQ(result.status, failure_status);
      EXPECT_EQ(result.output, differs ? test_case.output_after_run : test_case.output);
      if (test_case.output.ends_with(undo_failed)) {
        EXPECT_NE(snapshot_tree(work()), before);
      } else {
        EXPECT_EQ(snapshot_tree(work()), before);
      }
      const run_result restored = run_vkz_tool({"restore", "-q"});
      EXPECT_EQ(restored.status, 0) << restored.output;
      expect_restored(original_);
    }
  }
}

#ifndef _WIN32
// A file size limit under which the second line's values cannot be written:
// the run prints each failure and the first line's values, as ever, then
// puts that line's values back.
TEST_F(failed_patch_run_test, AFileSizeLimitMidRunLeavesTheArchiveAsBefore) {
  spec_.entries = {{"x", testing::pattern_bytes(64, 1), 4096},
                   {"y", testing::pattern_bytes(64, 2), 600000}};
  ASSERT_TRUE(testing::write_archive(spec_, work()));
  testing::write_file(work().parent_path() / "two.txt", "uint x 0 7\nuint y 0 8 2\n");
  for (const bool earlier_run : {false, true}) {
    SCOPED_TRACE(earlier_run);
    if (earlier_run) {
      ASSERT_EQ(run_vkz_tool({"write_uint", "x", "0", "3"}).status, 0);
    }
    const auto before = snapshot_tree(work());
    const run_result result =
        testing::run_vkz_tool_with_file_size_limit({"apply", "../two.txt"}, 300000);
    EXPECT_EQ(result.status, failure_status);
    const std::string& x = spec_.entries[0].data;
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(x[i]);
    const std::string old_x = earlier_run ? "3" : std::to_string(static_cast<int32_t>(value));
    EXPECT_EQ(result.output,
              "unable to write arch datafile.vkz at offset 600000\n"
              "unable to write arch datafile.vkz at offset 600004\n"
              "wrote to arch datafile.vkz at offset 4096\n"
              "writing 7 instead of " + old_x + " in archive x file datafile.vkz at offset 0\n");
    EXPECT_EQ(snapshot_tree(work()), before);
  }
}
#endif

#ifndef _WIN32
// An edit rewritten while replace_file writes it, after its first batch is
// written (as an editor saves again): the run reports the change and puts
// back the batches it wrote, also over an earlier run's values.
TEST_F(failed_patch_run_test, AnEditRewrittenWhileItIsWrittenLeavesTheArchiveAsBefore) {
  constexpr std::size_t size = std::size_t{4} << 20;
  spec_.entries = {{"big", testing::pattern_bytes(size, 6)}};
  ASSERT_TRUE(testing::write_archive(spec_, work()));
  std::string edit = spec_.entries[0].data;
  for (char& byte : edit) byte = static_cast<char>(byte ^ 0x5a);
  testing::write_file(work().parent_path() / "edit", edit);
  for (char& byte : edit) byte = static_cast<char>(byte ^ 0x01);
  testing::write_file(work().parent_path() / "other", edit);
  const std::filesystem::path report = work().parent_path() / "point_report";
  for (const bool earlier_run : {false, true}) {
    SCOPED_TRACE(earlier_run);
    if (earlier_run) {
      ASSERT_EQ(run_vkz_tool({"write_uint", "big", "1000", "5", "3000", "-q"}).status, 0);
    }
    testing::write_file(work().parent_path() / "edit", edit);
    const auto before = snapshot_tree(work());
    std::filesystem::remove(report);
    setenv(testing::test_point_variable, "write_changes:batch_written:1", 1);
    setenv(testing::test_point_command_variable, "cp ../other ../edit", 1);
    setenv(testing::test_point_report_variable, report.c_str(), 1);
    const run_result result =
        testing::run_vkz_tool_with_failures({"replace_file", "big", "../edit", "-q"}, "");
    unsetenv(testing::test_point_variable);
    unsetenv(testing::test_point_command_variable);
    unsetenv(testing::test_point_report_variable);
    EXPECT_EQ(testing::read_file(report), "reached write_changes:batch_written\n");
    EXPECT_EQ(result.status, failure_status);
    EXPECT_EQ(result.output, "../edit changed while it was read\n");
    EXPECT_TRUE(snapshot_tree(work()) == before);
  }
}
#endif

// Makes the working folder hold exactly `tree` again.
void put_tree_back(const std::filesystem::path& folder,
                   const std::map<std::string, std::string>& tree) {
  for (const auto& item : std::filesystem::directory_iterator(folder)) {
    if (tree.count(item.path().filename().string()) == 0) std::filesystem::remove(item.path());
  }
  for (const auto& [name, bytes] : tree) testing::write_file(folder / name, bytes);
}

// A run long enough that what it must put back does not stay in memory
// (over an earlier run of the same values, whose values are what go back;
// a first run keeps a row's count and reads the old values from its new
// backup): the last sync fails, and the whole entry gets its bytes back,
// and the files the run made are removed. Any file such a run opens is
// needed before it writes (the part, the new backup, the spill file of what
// it must put back): one that does not open stops the run with nothing
// changed.
TEST_F(failed_patch_run_test, ALongRunIsPutBackWhole) {
  constexpr uint64_t values = 1200000;
  spec_.entries = {{"sparse", "", 4096, values * 4}};
  spec_.logical_size = 4096 + values * 4;
  ASSERT_TRUE(testing::write_archive(spec_, work()));
  const auto original = snapshot_tree(work());
  const std::vector<std::string> arguments = {"write_uint", "sparse", "0", "7",
                                              std::to_string(values), "-q"};
  for (const bool earlier_run : {false, true}) {
    SCOPED_TRACE(earlier_run);
    put_tree_back(work(), original);
    if (earlier_run) {
      ASSERT_EQ(run_vkz_tool({"write_uint", "sparse", "0", "5", std::to_string(values), "-q"})
                    .status,
                0);
    }
    const auto before = snapshot_tree(work());
    testing::failure_report report;
    ASSERT_EQ(testing::run_vkz_tool_with_failures(arguments, "", &report).status, 0);
    const int syncs = report.calls_of("sync");
    const int opens = report.calls_of("open_for_writing");
    EXPECT_EQ(opens, earlier_run ? 3 : 2);
    std::vector<std::string> plans = {"sync:" + std::to_string(syncs)};
    for (int open = 1; open <= opens; ++open) plans.push_back("open_for_writing:" + std::to_string(open));
    for (const std::string& plan : plans) {
      SCOPED_TRACE(plan);
      put_tree_back(work(), before);
      const run_result result = testing::run_vkz_tool_with_failures(arguments, plan, &report);
      EXPECT_EQ(report.failed, 1);
      EXPECT_EQ(result.status, failure_status);
      if (plan.starts_with("sync")) {
        EXPECT_EQ(result.output, "unable to sync arch datafile.vkz\n");
      } else {
        EXPECT_TRUE(result.output.starts_with("unable to ")) << result.output;
      }
      EXPECT_TRUE(snapshot_tree(work()) == before);
    }
  }
}

}  // namespace
}  // namespace vkz
