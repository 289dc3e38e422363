// End to end: extract_all with several workers gives exactly what one worker
// gives — the same lines in table order, the same files, the same status.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "tests/support/fixture_writer.h"
#include "tests/support/test_env.h"

#ifndef _WIN32
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace vkz {
namespace {

using testing::fixture_archive;
using testing::fixture_entry;
using testing::run_result;
using testing::snapshot_tree;

struct parallel_case {
  const char* name;
  uint64_t part_size;
  std::vector<fixture_entry> entries;
};

class parallel_extract_test : public testing::temp_dir_test,
                              public ::testing::WithParamInterface<parallel_case> {};

TEST_P(parallel_extract_test, SeveralWorkersMatchOne) {
  fixture_archive spec;
  spec.part_size = GetParam().part_size;
  spec.entries = GetParam().entries;
  ASSERT_TRUE(testing::write_archive(spec, work()));
  const auto archive_files = snapshot_tree(work());

  std::string reference_output;
  int reference_status = -1;
  std::map<std::string, std::string> reference_tree;
  for (int round = 0; round < 4; ++round) {
    for (const char* jobs : {"1", "8", "3"}) {
      SCOPED_TRACE(std::string("VKZ_JOBS=") + jobs);
      std::filesystem::remove_all(work() / "out");
      const run_result result =
          testing::run_vkz_tool_with_variable({"extract_all", "out"}, "VKZ_JOBS", jobs);
      const auto tree = snapshot_tree(work());
      if (reference_status == -1) {
        reference_output = result.output;
        reference_status = result.status;
        reference_tree = tree;
        continue;
      }
      EXPECT_EQ(result.status, reference_status);
      EXPECT_EQ(result.output, reference_output);
      EXPECT_EQ(tree, reference_tree);
    }
  }
}

std::vector<fixture_entry> many_small_entries();

#ifndef _WIN32
// Workers the system cannot start leave fewer workers, down to the run's own
// thread: the same lines, files and status, never an abort.
TEST_F(parallel_extract_test, WorkersThatCannotStartLeaveFewer) {
  fixture_archive spec;
  spec.part_size = 4096;
  spec.entries = many_small_entries();
  ASSERT_TRUE(testing::write_archive(spec, work()));
  const run_result reference =
      testing::run_vkz_tool_with_variable({"extract_all", "out"}, "VKZ_JOBS", "1");
  ASSERT_EQ(reference.status, 0);
  const auto reference_tree = snapshot_tree(work());
  setenv("VKZ_JOBS", "8", 1);
  // No worker, two, seven: the first start refused ends the starting.
  for (const char* plan : {"start_thread:1+", "start_thread:3+", "start_thread:8"}) {
    SCOPED_TRACE(plan);
    std::filesystem::remove_all(work() / "out");
    testing::failure_report report;
    const run_result result =
        testing::run_vkz_tool_with_failures({"extract_all", "out"}, plan, &report);
    EXPECT_EQ(report.failed, 1);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output, reference.output);
    EXPECT_EQ(snapshot_tree(work()), reference_tree);
  }
  unsetenv("VKZ_JOBS");
}
#endif

#ifndef _WIN32
// A table large enough to be loaded and checked in pieces on several
// threads, its entries' bytes past the archive's end: whichever thread
// start fails, alone, or whichever memory a helper asks for is refused
// (then every one from it on), the run says what one worker says.
TEST_F(parallel_extract_test, ALargeTablePlansAsOneWorkerWhicheverThreadCannotStartOrHasNoMemory) {
  constexpr uint32_t count = 150000;
  std::string table;
  for (uint32_t i = 0; i < count; ++i) {
    std::string name = "d";
    name += std::to_string(i % 7);
    name += "\\e";
    name += std::to_string(i);
    table += testing::record_bytes(name, uint64_t{1} << 40, 1);
  }
  testing::write_file(work() / "datafile.vkz",
                      testing::header_bytes(testing::valid_signature, 4096, count,
                                            static_cast<uint32_t>(table.size())) +
                          table);
  const run_result reference =
      testing::run_vkz_tool_with_variable({"extract_all", "-q", "out"}, "VKZ_JOBS", "1");
  ASSERT_EQ(reference.status, testing::failure_status);
  ASSERT_EQ(std::count(reference.output.begin(), reference.output.end(), '\n'), count);
  setenv("VKZ_JOBS", "8", 1);
  int starts = 0;
  int asks = 0;
  int memory_plans_fired = 0;
  for (const std::string operation : {"start_thread", "quiet_memory"}) {
    // Counted where nothing fails. Threads start as many times in every
    // run; how much memory helpers take depends on which of them find work.
    testing::failure_report counted;
    testing::run_vkz_tool_with_failures({"extract_all", "-q", "out"}, operation + ":1000000",
                                        &counted);
    const int calls = counted.calls_of(operation);
    for (int call = 1; call <= calls; ++call) {
      for (const std::string suffix : {"", "+"}) {
        if (operation == "start_thread" && !suffix.empty()) continue;
        std::string plan = operation + ":" + std::to_string(call);
        plan += suffix;
        SCOPED_TRACE(plan);
        testing::failure_report report;
        const run_result result =
            testing::run_vkz_tool_with_failures({"extract_all", "-q", "out"}, plan, &report);
        if (operation == "start_thread") {
          EXPECT_EQ(report.failed, 1);
        } else {
          // Fired wherever this run asked for that much memory.
          EXPECT_EQ(report.failed, testing::failures_due(plan, report.calls_of(operation)));
          if (report.failed > 0) ++memory_plans_fired;
        }
        EXPECT_EQ(result.status, reference.status);
        EXPECT_EQ(result.output, reference.output);
      }
    }
    (operation == "start_thread" ? starts : asks) = calls;
  }
  // On one processor the load, the check and the planning have no helper
  // to ask for memory.
  if (std::thread::hardware_concurrency() > 1) {
    EXPECT_GT(memory_plans_fired, 0);
    EXPECT_GT(asks, 0);
  }
  unsetenv("VKZ_JOBS");
  // The table's load, its check and the extraction each start threads, the
  // first two as many as there are processors, up to 8.
  EXPECT_GT(starts, std::min(16, 2 * static_cast<int>(std::thread::hardware_concurrency())));
  EXPECT_FALSE(std::filesystem::exists(work() / "out"));
}
#endif

#ifndef _WIN32
// A process limit (ulimit -u) too small for the workers: the run goes on with
// those the system starts. Root is not bound by it, so the tool runs as
// another user, for whom the tool's own process already counts: one that no
// other process runs as (a number this test's process id makes its own), as
// the limit counts every process of the user, and a user's other processes
// (another test's run as nobody, say) could stop the tool from starting.
TEST_F(parallel_extract_test, AProcessLimitLeavesFewerWorkers) {
  fixture_archive spec;
  spec.part_size = 4096;
  spec.entries = many_small_entries();
  ASSERT_TRUE(testing::write_archive(spec, work()));
  const run_result reference =
      testing::run_vkz_tool_with_variable({"extract_all", "one"}, "VKZ_JOBS", "1");
  ASSERT_EQ(reference.status, 0);
  std::filesystem::permissions(work(), std::filesystem::perms::all);
  std::filesystem::permissions(work().parent_path(), std::filesystem::perms::others_exec,
                               std::filesystem::perm_options::add);
  setenv("VKZ_JOBS", "8", 1);
  run_result limited;
  testing::user_run ran = testing::user_run::cannot_change_user;
  {
    // The tool and one worker: every further thread is refused.
    const testing::scoped_resource_limit processes(RLIMIT_NPROC, 2);
    const auto user = static_cast<unsigned>(2000000000 + getpid());
    ran = testing::run_vkz_tool_as_user({"extract_all", "many"}, user, 65534, &limited);
  }
  unsetenv("VKZ_JOBS");
  if (ran == testing::user_run::cannot_change_user) {
    GTEST_SKIP() << "needs root, to run the tool as another user under the limit";
  }
  if (ran == testing::user_run::tool_out_of_reach) {
    GTEST_SKIP() << "no copy of the tool that another user can start could be made";
  }
  EXPECT_EQ(limited.status, 0);
  EXPECT_EQ(limited.output, reference.output);
  EXPECT_EQ(snapshot_tree(work() / "many"), snapshot_tree(work() / "one"));
}
#endif

std::vector<fixture_entry> many_small_entries() {
  std::vector<fixture_entry> entries;
  for (int i = 0; i < 600; ++i) {
    std::string name = "d";
    name += std::to_string(i % 7);
    name += "\\s";
    name += std::to_string(i % 13);
    name += "\\f";
    name += std::to_string(i);
    entries.emplace_back(name, testing::pattern_bytes(static_cast<std::size_t>(i % 97), i));
  }
  return entries;
}

std::vector<fixture_entry> mixed_entries() {
  std::vector<fixture_entry> entries = many_small_entries();
  entries.insert(entries.begin() + 10, fixture_entry("..\\escape", "no"));
  entries.insert(entries.begin() + 20, fixture_entry("past\\end", "", std::nullopt, uint64_t{1} << 40));
  entries.insert(entries.begin() + 30, fixture_entry("crossing", testing::pattern_bytes(9000, 7)));
  return entries;
}

// Entries that claim a terabyte each: every one is a worker's batch of its
// own, more of them than the workers may hold done and unprinted.
std::vector<fixture_entry> many_claimed_big_entries() {
  std::vector<fixture_entry> entries;
  for (int i = 0; i < 300; ++i) {
    const std::string name = "big\\f" + std::to_string(i);
    if (i % 3 == 1) {
      entries.emplace_back(name, testing::pattern_bytes(static_cast<std::size_t>(i), i));
    } else {
      entries.emplace_back(name, "", std::nullopt, uint64_t{1} << 40);
    }
  }
  return entries;
}

// Entries of a few bytes, more than the workers measure a window of sizes
// at a time, with larger ones about the windows' edges: claims of small
// entries that span two windows.
std::vector<fixture_entry> tiny_entries_over_several_windows() {
  std::vector<fixture_entry> entries;
  for (int i = 0; i < 4500; ++i) {
    const bool larger = i % 2048 >= 2040 || i % 2048 < 8;
    const auto size = static_cast<std::size_t>(larger ? 70000 + i : i % 4);
    std::string name = "t";
    name += std::to_string(i % 11);
    name += "\\f";
    name += std::to_string(i);
    entries.emplace_back(name, testing::pattern_bytes(size, i));
  }
  return entries;
}

INSTANTIATE_TEST_SUITE_P(
    Archives, parallel_extract_test,
    ::testing::Values(
        parallel_case{"many_small", 4096, many_small_entries()},
        parallel_case{"unsafe_unreadable_and_crossing", 1000, mixed_entries()},
        parallel_case{"many_batches_of_one", 4096, many_claimed_big_entries()},
        parallel_case{"tiny_entries_over_several_windows", 1 << 20,
                      tiny_entries_over_several_windows()},
        parallel_case{"duplicates", 4096,
                      {{"a\\x", "first"}, {"b", "b"}, {"a\\x", "second"}, {"a\\.\\x", "third"}}},
        parallel_case{"file_then_folder", 4096, {{"a", "file"}, {"c", "c"}, {"a\\x", "below"}}},
        parallel_case{"folder_then_file", 4096, {{"a\\x", "below"}, {"c", "c"}, {"a", "file"}}},
        parallel_case{"case_only", 4096, {{"Name", "upper"}, {"name", "lower"}, {"NAME", "all"}}}),
    [](const ::testing::TestParamInfo<parallel_case>& info) { return info.param.name; });

}  // namespace
}  // namespace vkz
