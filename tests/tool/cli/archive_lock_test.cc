// End to end: a run that reads the archive never sees a patch half done. A
// reader started while a long write_uint runs sees every byte from before it
// or every byte from after it.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "tests/support/fixture_writer.h"
#include "tests/support/test_env.h"

namespace vkz {
namespace {

using testing::read_file;

class archive_lock_test : public testing::temp_dir_test {};

#ifndef _WIN32
TEST_F(archive_lock_test, ReadersSeeAPatchWholeOrNotAtAll) {
  constexpr uint32_t value_count = 1 << 18;
  testing::fixture_archive spec;
  spec.entries = {{"values.bin", std::string(4 * value_count, '\0')}};
  ASSERT_TRUE(testing::write_archive(spec, work()));
  const auto all_of = [](const std::string& bytes, const std::string& value) {
    for (std::size_t i = 0; i < bytes.size(); i += value.size()) {
      if (bytes.compare(i, value.size(), value) != 0) return false;
    }
    return true;
  };
  for (int trial = 1; trial <= 20; ++trial) {
    SCOPED_TRACE(trial);
    const std::string before = testing::fixed32_bytes(static_cast<uint32_t>(trial - 1));
    const std::string after = testing::fixed32_bytes(static_cast<uint32_t>(trial));
    const int writer = testing::start_vkz_tool(
        {"write_uint", "values.bin", "0", std::to_string(trial), std::to_string(value_count)});
    ASSERT_GT(writer, 0);
    // The reader starts once the writer has written its first value.
    for (int wait = 0; wait < 100000; ++wait) {
      if (testing::read_file_range(work() / "datafile.vkz", *spec.entries[0].offset, 4) == after) {
        break;
      }
    }
    const std::vector<std::string> reader =
        trial % 2 == 0 ? std::vector<std::string>{"extract_file", "values.bin", "out"}
                       : std::vector<std::string>{"extract_all", "out"};
    const testing::run_result read = testing::run_vkz_tool(reader);
    const testing::run_result last =
        testing::run_vkz_tool({"read_uint", "values.bin", std::to_string(4 * (value_count - 1))});
    EXPECT_EQ(testing::wait_vkz_tool(writer), 0);
    ASSERT_EQ(read.status, 0);
    const std::string extracted = read_file(work() / "out" / "values.bin");
    ASSERT_EQ(extracted.size(), 4u * value_count);
    EXPECT_TRUE(all_of(extracted, before) || all_of(extracted, after));
    EXPECT_TRUE(last.output == std::to_string(4 * (value_count - 1)) + " " +
                                   std::to_string(trial - 1) + "\n" ||
                last.output == std::to_string(4 * (value_count - 1)) + " " +
                                   std::to_string(trial) + "\n")
        << last.output;
  }
}

// A run that waits for another run's lock says so, on standard error, once
// it has waited a second; its output and its work are those of a run that
// never waited.
TEST_F(archive_lock_test, AWaitingRunSaysWhatItWaitsFor) {
  testing::fixture_archive spec;
  spec.entries = {{"a.bin", std::string(16, '\0')}};
  ASSERT_TRUE(testing::write_archive(spec, work()));
  const char* const message = "waiting for another vkz_tool run on this archive\n";
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"list_files"},
        std::vector<std::string>{"write_uint", "-q", "a.bin", "0", "7"}}) {
    SCOPED_TRACE(arguments[0]);
    const int held = open("datafile.vkz", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    // The lock goes once the run has said that it waits (or after a minute,
    // so that a run that never says it still ends).
    std::thread holder([&] {
      const auto errors = work().parent_path() / "stderr_of_run.capture";
      for (int i = 0; i < 6000 && read_file(errors) != message; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      close(held);
    });
    const testing::run_result result = testing::run_vkz_tool(arguments);
    holder.join();
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.errors, message);
    EXPECT_EQ(result.output, arguments[0] == "list_files" ? "a.bin\n" : "");
  }
  EXPECT_EQ(testing::read_file_range(work() / "datafile.vkz", *spec.entries[0].offset, 4),
            testing::fixed32_bytes(7));
}

// The lock is taken on the main file the run opened, not on whatever its
// name names by then: a file renamed over the name right after the open
// (whose lock another run holds) neither holds the run up nor is read or
// written as the archive.
TEST_F(archive_lock_test, TheLockIsTakenOnTheFileTheRunOpened) {
  testing::fixture_archive spec;
  spec.entries = {{"a.bin", std::string(16, '\0')}};
  ASSERT_TRUE(testing::write_archive(spec, work()));
  const std::string archive_bytes = read_file(work() / "datafile.vkz");
  const auto other = work().parent_path() / "other.vkz";
  const auto kept = work().parent_path() / "kept.vkz";
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"list_files"},
        std::vector<std::string>{"write_uint", "a.bin", "0", "7"}}) {
    SCOPED_TRACE(arguments[0]);
    testing::write_file(work() / "datafile.vkz", archive_bytes);
    testing::write_file(other, archive_bytes);
    std::filesystem::remove(kept);
    const int held = open(other.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    // Let go once the run ended, or after a minute, so that a run waiting
    // for it still ends.
    std::atomic<bool> ended{false};
    std::thread holder([&] {
      for (int i = 0; i < 6000 && !ended; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      close(held);
    });
    bool reached = false;
    const testing::run_result result = testing::run_vkz_tool_at_point(
        arguments, "archive:opened", "mv datafile.vkz ../kept.vkz && mv ../other.vkz datafile.vkz",
        &reached);
    ended = true;
    holder.join();
    EXPECT_TRUE(reached);
    EXPECT_EQ(result.errors, "");
    if (arguments[0] == "list_files") {
      EXPECT_EQ(result.status, 0);
      EXPECT_EQ(result.output, "a.bin\n");
    } else {
      EXPECT_EQ(result.status, testing::failure_status);
      EXPECT_EQ(result.output, "archive part datafile.vkz changed during the run\n");
    }
    EXPECT_EQ(read_file(work() / "datafile.vkz"), archive_bytes);
    EXPECT_EQ(read_file(kept), archive_bytes);
  }
}
#endif

}  // namespace
}  // namespace vkz
