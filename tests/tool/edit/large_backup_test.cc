// End to end: a backup out of order sorted through spill files when it does
// not fit in memory, with byte-exact results, spill files that never stay
// behind, and failures on the way that change nothing; and backups of
// millions of values in bounded memory.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/fixture_writer.h"
#include "tests/support/test_env.h"

namespace vkz {
namespace {

using testing::failure_status;
using testing::read_file;
using testing::run_result;
using testing::scoped_variable;
using testing::snapshot_tree;

constexpr uint64_t values = 1024;
// 64 records a run: the backup below is sorted in 32 spilled runs.
constexpr const char* small_budget = "1024";

class large_backup_test : public testing::temp_dir_test {
 protected:
  // "e.bin" holds `values` values; the archive on the disk has every one of
  // them changed, and "backup.tmp" their original values out of order, each
  // after an earlier record of its offset with a wrong value.
  void write_case() {
    spec_ = {};
    sorted_.clear();
    spec_.entries = {{"e.bin", testing::pattern_bytes(values * 4, 5)}};
    ASSERT_TRUE(testing::write_archive(spec_, work()));
    original_ = snapshot_tree(work());
    const uint64_t e = *spec_.entries[0].offset;
    const std::string& data = spec_.entries[0].data;
    std::vector<std::pair<uint64_t, uint32_t>> records;
    for (uint64_t i = 0; i < values; ++i) {
      // Every run of the sort sees offsets from all over the entry.
      const uint64_t k = (i * 389) % values;
      uint32_t value = 0;
      for (int b = 3; b >= 0; --b) value = value << 8 | static_cast<unsigned char>(data[4 * k + b]);
      records.emplace_back(e + 4 * k, ~value);
      sorted_.emplace_back(e + 4 * k, value);
    }
    for (uint64_t i = 0; i < values; ++i) records.push_back(sorted_[values - 1 - i]);
    std::sort(sorted_.begin(), sorted_.end());
    std::string patched = read_file(work() / "datafile.vkz");
    for (uint64_t i = e; i < e + values * 4; ++i) patched[i] = static_cast<char>(~patched[i]);
    testing::write_file(work() / "datafile.vkz", patched);
    testing::write_file(work() / "backup.tmp", testing::backup_bytes(records));
    changed_ = snapshot_tree(work());
  }

  std::string restore_output() const {
    std::string expected;
    for (const auto& [offset, value] : sorted_) {
      expected += "wrote to arch datafile.vkz at offset " + std::to_string(offset) + "\n";
    }
    return expected + "restored " + std::to_string(values) + " values\n";
  }

  testing::fixture_archive spec_;
  std::map<std::string, std::string> original_;
  std::map<std::string, std::string> changed_;
  std::vector<std::pair<uint64_t, uint32_t>> sorted_;
};

TEST_F(large_backup_test, RestoreSortsThroughSpillFiles) {
  write_case();
  const scoped_variable budget("VKZ_BACKUP_SORT_BUDGET", small_budget);
  testing::failure_report report;
  const run_result result = testing::run_vkz_tool_with_failures({"restore"}, "", &report);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.output, restore_output());
  // Two spill runs at least, and the new backup.
  EXPECT_GE(report.calls_of("open_for_writing"), 3);
  expect_restored(original_);
}

TEST_F(large_backup_test, AWriteOverASortedBackupKeepsItsRecords) {
  write_case();
  const scoped_variable budget("VKZ_BACKUP_SORT_BUDGET", small_budget);
  const run_result result = testing::run_vkz_tool_with_failures(
      {"write_uint", "e.bin", "0", "7", std::to_string(values), "-q"}, "");
  EXPECT_EQ(result.status, 0) << result.output;
  // Every offset was recorded already: the saved values stay, sorted.
  EXPECT_EQ(read_file(work() / "backup.tmp"), testing::backup_bytes(sorted_));
  EXPECT_EQ(testing::run_vkz_tool({"restore"}).status, 0);
  expect_restored(original_);
}

// Failures while the backup is sorted: the run stops before anything
// changes, and restore works after it. A spill file that a killed run left,
// or one that could not be removed, is removed by the next patch run.
TEST_F(large_backup_test, FailuresWhileSortingChangeNothing) {
  const auto spill_files = [this] {
    int found = 0;
    for (const auto& item : std::filesystem::directory_iterator(work())) {
      found += item.path().extension() == ".spill" ? 1 : 0;
    }
    return found;
  };
  for (const char* plan : {"open_for_writing:1", "write:1", "write:20", "write:32"}) {
    SCOPED_TRACE(plan);
    clear_work();
    write_case();
    const scoped_variable budget("VKZ_BACKUP_SORT_BUDGET", small_budget);
    testing::failure_report report;
    const run_result failed = testing::run_vkz_tool_with_failures({"restore"}, plan, &report);
    ASSERT_TRUE(report.written);
    EXPECT_EQ(report.failed, 1);
    EXPECT_EQ(failed.status, failure_status) << failed.output;
    EXPECT_TRUE(failed.output.starts_with("unable to read backup backup.tmp: ")) << failed.output;
    EXPECT_TRUE(snapshot_tree(work()) == changed_);
    const run_result result = testing::run_vkz_tool_with_failures({"restore"}, "");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output, restore_output());
    expect_restored(original_);
  }
  clear_work();
  write_case();
  const scoped_variable budget("VKZ_BACKUP_SORT_BUDGET", small_budget);
  EXPECT_NE(testing::run_vkz_tool_with_failures({"restore"}, "write:12:kill").status, 0);
  EXPECT_EQ(spill_files(), 1);
  EXPECT_EQ(testing::run_vkz_tool_with_failures({"restore"}, "").output, restore_output());
  EXPECT_EQ(spill_files(), 0);
  expect_restored(original_);

  clear_work();
  write_case();
  testing::failure_report report;
  const run_result kept = testing::run_vkz_tool_with_failures({"restore"}, "remove:1", &report);
  EXPECT_EQ(report.failed, 1);
  EXPECT_EQ(kept.output, restore_output());
  EXPECT_EQ(spill_files(), 1);
  EXPECT_EQ(testing::run_vkz_tool_with_failures({"restore"}, "").output, "restored 0 values\n");
  EXPECT_EQ(spill_files(), 0);
  expect_restored(original_);
}

// Ten million values in one run and their restore, on a sparse entry (a
// backup of 120 MB): the memory stays far below what holding the records
// would take (the sanitizers' runtime takes tens of MiB of its own). Peaks
// are measured on POSIX systems.
#ifndef _WIN32
TEST_F(large_backup_test, TenMillionValuesInBoundedMemory) {
  if (!testing::tool_wrapper().empty()) GTEST_SKIP() << "too slow under a wrapper";
  constexpr uint64_t many = 10000000;
#if defined(__SANITIZE_ADDRESS__)
  constexpr long bound = long{96} << 20;
#else
  constexpr long bound = long{24} << 20;
#endif
  spec_.entries = {{"sparse", "", 4096, many * 4}};
  spec_.logical_size = 4096 + many * 4;
  ASSERT_TRUE(testing::write_archive(spec_, work()));
  const auto before = snapshot_tree(work());
  for (const std::vector<std::string>& run :
       {std::vector<std::string>{"write_uint", "sparse", "0", "7", std::to_string(many), "-q"},
        std::vector<std::string>{"write_uint", "sparse", "8", "9", "1"},
        std::vector<std::string>{"restore", "-q"}}) {
    long peak_kib = 0;
    const int process = testing::start_vkz_tool_measuring_peak(run);
    EXPECT_EQ(testing::wait_vkz_tool(process, &peak_kib), 0);
    EXPECT_LT(peak_kib * 1024, bound);
    std::printf("%s: peak %ld KiB\n", run[0].c_str(), peak_kib);
    if (run[0] == "write_uint") {
      EXPECT_EQ(std::filesystem::file_size(work() / "backup.tmp"), 4 + 12 * many);
    }
  }
  expect_restored(before);
}

// replace_file of an entry with every value changed, and its restore: no
// memory per value.
TEST_F(large_backup_test, ReplacingEveryValueInBoundedMemory) {
  if (!testing::tool_wrapper().empty()) GTEST_SKIP() << "too slow under a wrapper";
  constexpr uint64_t size = uint64_t{16} << 20;
#if defined(__SANITIZE_ADDRESS__)
  constexpr long bound = long{96} << 20;
#else
  constexpr long bound = long{24} << 20;
#endif
  spec_.entries = {{"sparse", "", 4096, size}};
  spec_.logical_size = 4096 + size;
  ASSERT_TRUE(testing::write_archive(spec_, work()));
  const auto before = snapshot_tree(work());
  const std::filesystem::path edit = work().parent_path() / "edit";
  testing::write_file(edit, std::string(size, '\x5a'));
  long peak_kib = 0;
  int process = testing::start_vkz_tool_measuring_peak({"replace_file", "sparse", "../edit", "-q"});
  EXPECT_EQ(testing::wait_vkz_tool(process, &peak_kib), 0);
  EXPECT_LT(peak_kib * 1024, bound);
  std::printf("replace_file of %llu values: peak %ld KiB\n",
              static_cast<unsigned long long>(size / 4), peak_kib);
  EXPECT_EQ(std::filesystem::file_size(work() / "backup.tmp"), 4 + 12 * (size / 4));
  EXPECT_EQ(testing::read_file_range(work() / "datafile.vkz", 4096 + size - 4, 4), "ZZZZ");
  process = testing::start_vkz_tool_measuring_peak({"restore", "-q"});
  EXPECT_EQ(testing::wait_vkz_tool(process, &peak_kib), 0);
  EXPECT_LT(peak_kib * 1024, bound);
  expect_restored(before);
}
#endif

}  // namespace
}  // namespace vkz
