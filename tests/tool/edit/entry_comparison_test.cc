#include "tool/edit/entry_comparison.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/fixture_writer.h"
#include "tests/support/injected_failures.h"
#include "tests/support/test_env.h"

namespace vkz {
namespace {

// An entry of 3 MiB and 3 bytes, compared in pieces of a power of two up to
// 1 MiB (the last of them 3 bytes), over parts of 1 MiB + 12 bytes, compared by helpers ahead of the walk, by fewer of them,
// or by the walk alone when no thread starts; pieces a helper had no memory
// for are compared by the walk, and without memory for the windows found
// the next walk compares again.
class entry_comparison_test : public testing::temp_dir_test {
 protected:
  static constexpr uint64_t part_size = (uint64_t{1} << 20) + 12;
  static constexpr std::size_t entry_size = (std::size_t{3} << 20) + 3;
  static constexpr uint64_t entry_at = 100;
  // Each plan, and the processors it needs to fire: the first two quiet
  // allocations keep the windows found, the next ones are the first helper's.
  struct thread_plan {
    std::string plan;
    unsigned processors;
  };
  const std::vector<thread_plan> thread_plans = {
      {"", 0},           {"start_thread:1", 2}, {"start_thread:2+", 3}, {"start_thread:1+", 2},
      {"quiet_memory:1", 1}, {"quiet_memory:4", 2}, {"quiet_memory:4+", 2}, {"quiet_memory:1+", 1}};

  void SetUp() override {
    temp_dir_test::SetUp();
    spec_.part_size = part_size;
    spec_.entries = {{"big", testing::pattern_bytes(entry_size, 5), entry_at}};
    ASSERT_TRUE(testing::write_archive(spec_, work()));
  }
  void TearDown() override {
    testing::set_failure_plan("");
    temp_dir_test::TearDown();
  }

  struct walk_result {
    bool walked = false;
    std::string messages;
    std::string windows;  // "offset new old" for every window visited, in order
  };
  // Two walks of the comparison of "../edit" with the entry, the threads
  // refused as `plan` says; `between` runs after the first.
  std::vector<walk_result> walk_twice(const thread_plan& threads,
                                      const std::function<void()>& between = {}) const {
    const std::string& plan = threads.plan;
    archive arch;
    buffer_sink messages;
    EXPECT_TRUE(arch.open("datafile.vkz", messages));
    const std::string edit_name = (work().parent_path() / "edit").string();
    input_file input(edit_name.c_str());
    EXPECT_TRUE(input.make_rereadable(arch.entry_size(0)));
    EXPECT_TRUE(testing::set_failure_plan(plan));
    entry_comparison comparison(arch, 0, input, "edit", messages);
    std::vector<walk_result> walks(2);
    for (walk_result& walk : walks) {
      walk.walked = comparison.for_each([&](const window_changes::change& change) {
        walk.windows += std::to_string(change.offset) + " " +
                        std::string(reinterpret_cast<const char*>(change.fresh), 4) + " " +
                        std::string(reinterpret_cast<const char*>(change.old), 4) + "\n";
        return true;
      });
      walk.messages = messages.text();
      messages.clear();
      if (between && &walk == &walks[0]) between();
    }
    if (plan.empty()) return walks;
    // Where there are processors enough the plan fires; anywhere it fails
    // exactly the calls it had to.
    if (std::thread::hardware_concurrency() >= threads.processors) {
      EXPECT_GE(testing::failed_seam_calls(), 1);
    }
    const std::string operation = plan.substr(0, plan.find(':'));
    EXPECT_EQ(testing::failed_seam_calls(),
              testing::failures_due(plan, testing::failure_seam_calls(operation)));
    return walks;
  }
  // What every walk must visit: each window of the entry that differs in
  // `edit`, the one that the entry's end overlaps last.
  std::string windows_of(const std::string& edit) const {
    const std::string& entry = spec_.entries[0].data;
    std::string windows;
    const auto add = [&](std::size_t at) {
      if (edit.compare(at, 4, entry, at, 4) == 0) return;
      windows += std::to_string(entry_at + at) + " " + edit.substr(at, 4) + " " + entry.substr(at, 4) +
                 "\n";
    };
    for (std::size_t at = 0; at + 4 <= entry_size / 4 * 4; at += 4) add(at);
    add(entry_size - 4);
    return windows;
  }

  testing::fixture_archive spec_;
};

TEST_F(entry_comparison_test, EveryShareOfThreadsFindsTheSameWindows) {
  // A multiple of the pieces' size.
  constexpr std::size_t mib = std::size_t{1} << 20;
  for (const std::size_t step : {0, 3, 1001}) {
    std::string edit = spec_.entries[0].data;
    // About the pieces' edges, and the last byte, in the window the end
    // overlaps; with a step, spread over every piece as well.
    for (const std::size_t at :
         {std::size_t{0}, mib - 4, mib, 2 * mib + 1, 3 * mib - 1, entry_size - 1}) {
      edit[at] = static_cast<char>(~edit[at]);
    }
    for (std::size_t at = 2; step > 0 && at < entry_size; at += 4 * step) {
      edit[at] = static_cast<char>(edit[at] + 1);
    }
    testing::write_file(work().parent_path() / "edit", edit);
    const std::string expected = windows_of(edit);
    for (const thread_plan& plan : thread_plans) {
      SCOPED_TRACE(std::to_string(step) + " " + plan.plan);
      for (const walk_result& walk : walk_twice(plan)) {
        EXPECT_TRUE(walk.walked);
        EXPECT_EQ(walk.messages, "");
        EXPECT_TRUE(walk.windows == expected);
      }
    }
  }
}

// A file not as long as the entry, and unchanged since it was made
// rereadable (no one checked its length against the entry's), is reported
// with the length it has, after the windows before its end, whichever
// threads compare it.
TEST_F(entry_comparison_test, AFileOfAnotherLengthIsReportedWithItsLength) {
  const std::string& entry = spec_.entries[0].data;
  for (const std::size_t length : {std::size_t{1} << 21, (std::size_t{5} << 19) + 2,
                                   entry_size - 1, entry_size + 5, entry_size + (1 << 20)}) {
    std::string edit = entry.substr(0, length);
    edit.resize(length, 'x');
    edit[100] = static_cast<char>(~edit[100]);
    testing::write_file(work().parent_path() / "edit", edit);
    std::string first_windows;
    for (const thread_plan& plan : thread_plans) {
      SCOPED_TRACE(std::to_string(length) + " " + plan.plan);
      const walk_result walk = walk_twice(plan)[0];
      EXPECT_FALSE(walk.walked);
      EXPECT_EQ(walk.messages, "size of edit is " + std::to_string(length) +
                                   " bytes, entry big holds " + std::to_string(entry_size) + "\n");
      if (plan.plan.empty()) first_windows = walk.windows;
      EXPECT_EQ(walk.windows, first_windows);
      EXPECT_EQ(walk.windows.substr(0, 3), "200");
    }
  }
}

// A file that changes after the first walk, in its length or in place,
// fails the next walk, which visits none of its windows, whether it reads
// the file again (many windows differ) or gives those the first kept.
TEST_F(entry_comparison_test, AFileChangedBetweenTheWalksFailsTheNextOne) {
  const std::string& entry = spec_.entries[0].data;
  const std::filesystem::path edit_path = work().parent_path() / "edit";
  const struct {
    const char* name;
    std::size_t length;   // of the file written between the walks
    char other;           // the byte its windows that differ hold
  } changes[] = {{"truncated", std::size_t{5} << 19, 'y'},
                 {"longer", entry_size + 5, 'x'},
                 {"rewritten", entry_size, 'y'}};
  for (const std::size_t step : {std::size_t{100000}, std::size_t{3}}) {
    std::string edit = entry;
    for (std::size_t at = 0; at < entry_size; at += 4 * step) edit[at] = 'x';
    for (const auto& change : changes) {
      std::string changed = edit.substr(0, change.length);
      changed.resize(change.length, 'x');
      std::replace(changed.begin(), changed.end(), 'x', change.other);
      for (const thread_plan& plan : thread_plans) {
        SCOPED_TRACE(std::to_string(step) + " " + change.name + " " + plan.plan);
        testing::write_file(edit_path, edit);
        // An hour back, so that the rewrite shows in the file's time
        // however soon it follows.
        std::filesystem::last_write_time(
            edit_path, std::filesystem::last_write_time(edit_path) - std::chrono::hours(1));
        const std::vector<walk_result> walks =
            walk_twice(plan, [&] { testing::write_file(edit_path, changed); });
        EXPECT_TRUE(walks[0].walked);
        EXPECT_EQ(walks[0].messages, "");
        EXPECT_TRUE(walks[0].windows == windows_of(edit));
        EXPECT_FALSE(walks[1].walked);
        EXPECT_EQ(walks[1].messages, "edit changed while it was read\n");
        EXPECT_TRUE(walks[1].windows.empty());
      }
    }
  }
}

}  // namespace
}  // namespace vkz
