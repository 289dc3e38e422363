// End to end: replace_file, and restore after it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/fixture_writer.h"
#include "tests/support/injected_failures.h"
#include "tests/support/test_env.h"

namespace vkz {
namespace {

using testing::failure_status;
using testing::fixture_archive;
using testing::read_file;
using testing::run_result;
using testing::run_vkz_tool;
using testing::snapshot_tree;

class replace_file_test : public testing::temp_dir_test {
 protected:
  // Parts of 256 bytes: "a.bin" (64 bytes) in part 0, "cross" (67 bytes)
  // from part 0 into part 1, "tiny" (3 bytes) in part 1.
  void write_archive() {
    spec_.part_size = 256;
    spec_.entries = {{"a.bin", testing::pattern_bytes(64, 1)},
                     {"cross", testing::pattern_bytes(67, 2), 230},
                     {"tiny", "abc", 400}};
    ASSERT_TRUE(testing::write_archive(spec_, work()));
  }
  // The bytes of entry `entry` as they are in the parts now.
  std::string entry_bytes(std::size_t entry) const {
    std::string bytes;
    const uint64_t offset = *spec_.entries[entry].offset;
    for (uint64_t at = offset; at < offset + spec_.entries[entry].data.size(); ++at) {
      bytes += testing::read_file_range(work() / testing::part_name(spec_, at / 256), at % 256, 1);
    }
    return bytes;
  }
  // "wrote to arch" of the value at `position` in entry `entry`.
  std::string wrote(std::size_t entry, uint64_t position) const {
    const uint64_t at = *spec_.entries[entry].offset + position;
    return "wrote to arch " + testing::part_name(spec_, at / 256) + " at offset " +
           std::to_string(at % 256) + "\n";
  }
  std::filesystem::path edit_path() const { return work().parent_path() / "edit"; }

  fixture_archive spec_;
};

// Each edit is put in place, only its differing values written, and restore
// brings back every byte.
TEST_F(replace_file_test, WritesTheDifferingValuesAndRestoreUndoesThem) {
  write_archive();  // the offsets the cases name
  const struct {
    std::size_t entry;
    const char* name;
    std::vector<std::size_t> changed_bytes;
    std::string output;
  } cases[] = {
      {0, "a.bin", {}, "replaced 0 of 16 values in a.bin\n"},
      {0, "a.bin", {30}, wrote(0, 28) + "replaced 1 of 16 values in a.bin\n"},
      {0, "a.bin", {0, 5, 63},
       wrote(0, 0) + wrote(0, 4) + wrote(0, 60) + "replaced 3 of 16 values in a.bin\n"},
      // The last value of a size of 4k + 3 is the four bytes that end it.
      {1, "cross", {66}, wrote(1, 63) + "replaced 1 of 17 values in cross\n"},
      {1, "cross", {62, 66},
       wrote(1, 60) + wrote(1, 63) + "replaced 2 of 17 values in cross\n"},
      {1, "cross", {63}, wrote(1, 60) + wrote(1, 63) + "replaced 2 of 17 values in cross\n"},
      {1, "cross", {25, 26}, wrote(1, 24) + "replaced 1 of 17 values in cross\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    clear_work();
    write_archive();
    const auto before = snapshot_tree(work());
    std::string edit = spec_.entries[c.entry].data;
    for (std::size_t at : c.changed_bytes) edit[at] = static_cast<char>(~edit[at]);
    testing::write_file(edit_path(), edit);
    const run_result result = run_vkz_tool({"replace_file", c.name, "../edit"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output, c.output);
    EXPECT_EQ(entry_bytes(c.entry), edit);
    if (c.changed_bytes.empty()) {
      EXPECT_EQ(snapshot_tree(work()), before);
      continue;
    }
    ASSERT_EQ(run_vkz_tool({"replace_file", c.name, "../edit"}).output,
              "replaced 0 of " + std::to_string(c.entry == 0 ? 16 : 17) + " values in " +
                  c.name + "\n");
    EXPECT_EQ(run_vkz_tool({"restore"}).status, 0);
    expect_restored(before);
  }
}

TEST_F(replace_file_test, RefusalsChangeNothing) {
  write_archive();
  testing::write_file(work().parent_path() / "short", std::string(63, 'x'));
  testing::write_file(work().parent_path() / "long", std::string(65, 'x'));
  testing::write_file(work().parent_path() / "three", "xyz");
  const auto before = snapshot_tree(work());
  const struct {
    std::vector<std::string> arguments;
    std::string output;
  } cases[] = {
      {{"replace_file", "a.bin"}, "vkz_tool replace_file filename file\n"},
      {{"replace_file", "tiny", "../three"}, "entry tiny is too short to patch\n"},
      {{"replace_file", "missing", "../short"}, "file not found in arch: missing\n"},
      {{"replace_file", "a.bin", "../nothing"},
       "unable to read file ../nothing\n" + testing::reason_line(ENOENT, 2)},
  };
  for (const auto& c : cases) {
    const run_result result = run_vkz_tool(c.arguments);
    EXPECT_EQ(result.status, failure_status);
    EXPECT_EQ(result.output, c.output);
    EXPECT_EQ(snapshot_tree(work()), before);
  }
}

// A smaller file is compared in place over its length and the record's
// size rewritten; a larger one (or one too short for a value) is written
// past the end of the byte space, filling the last part and then new parts,
// and the record points there. Only the table's windows that change and the
// entry's differing values are recorded.
TEST_F(replace_file_test, OtherSizesRewriteTheRecord) {
  write_archive();
  const std::string part0 = read_file(work() / "datafile.vkz");
  const std::string part1 = read_file(work() / "datafile.vkz1");
  // Smaller: a.bin (at 113, its record at 24) keeps 60 bytes, one changed.
  std::string smaller = spec_.entries[0].data.substr(0, 60);
  smaller[30] = static_cast<char>(~smaller[30]);
  testing::write_file(edit_path(), smaller);
  run_result result = run_vkz_tool({"replace_file", "a.bin", "../edit"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.output, wrote(0, 28) + "replaced 1 of 15 values in a.bin\n");
  EXPECT_EQ(run_vkz_tool({"cat", "a.bin"}).output, smaller);
  const auto value_at = [](const std::string& bytes, std::size_t at) {
    uint32_t value = 0;
    for (std::size_t k = 4; k-- > 0;) value = value << 8 | static_cast<unsigned char>(bytes[at + k]);
    return value;
  };
  EXPECT_EQ(read_file(work() / "backup.tmp"),
            testing::backup_bytes({{36, 64}, {141, value_at(spec_.entries[0].data, 28)}}));
  // Larger, from the 147 bytes of part 1 over the rest of it into a new part
  // 2: "tiny" (3 bytes at 400) becomes 200 bytes at the end of the space,
  // 403, as no alignment divides the entries' offsets.
  const std::string larger = testing::pattern_bytes(200, 9);
  testing::write_file(edit_path(), larger);
  result = run_vkz_tool({"replace_file", "tiny", "../edit"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.output, "moved tiny to offset 403: 200 bytes, was 3\n");
  EXPECT_EQ(read_file(work() / "datafile.vkz1"), part1 + larger.substr(0, 109));
  EXPECT_EQ(read_file(work() / "datafile.vkz2"), larger.substr(109));
  EXPECT_EQ(run_vkz_tool({"list_files", "-l"}).output,
            "60 datafile.vkz 113 a.bin\n67 datafile.vkz 230 cross\n"
            "200 datafile.vkz1 147 tiny\n");
  // Only the record's offset and size changed: the table is as before
  // around them.
  std::string table = part0.substr(0, 113);
  table.replace(36, 8, testing::fixed64_bytes(60));
  table.replace(24 + 2 * 24 + 12 + 4, 8, testing::fixed64_bytes(403));
  table.replace(24 + 2 * 24 + 12 + 12, 8, testing::fixed64_bytes(200));
  EXPECT_EQ(read_file(work() / "datafile.vkz").substr(0, 113), table);
  // A file too short for a value is written past the end too.
  testing::write_file(edit_path(), "xy");
  result = run_vkz_tool({"replace_file", "cross", "../edit"});
  EXPECT_EQ(result.output, "moved cross to offset 603: 2 bytes, was 67\n");
  EXPECT_EQ(run_vkz_tool({"cat", "cross"}).output, "xy");
  // Restore gives back every byte; what was written past the end stays.
  EXPECT_EQ(run_vkz_tool({"restore", "-q"}).status, 0);
  EXPECT_EQ(read_file(work() / "datafile.vkz"), part0);
  EXPECT_EQ(read_file(work() / "datafile.vkz1"), part1 + larger.substr(0, 109));
  EXPECT_EQ(read_file(work() / "datafile.vkz2"), larger.substr(109) + "xy");
  EXPECT_EQ(read_file(work() / "backup.tmp"), std::string(4, '\0'));
}

// The first value recorded for an offset wins, whichever command made it.
TEST_F(replace_file_test, RestoreAfterReplaceAndWriteUintIsExact) {
  write_archive();
  const auto before = snapshot_tree(work());
  std::string edit = spec_.entries[1].data;
  for (std::size_t at = 20; at < 67; ++at) edit[at] = static_cast<char>(at);
  testing::write_file(edit_path(), edit);
  ASSERT_EQ(run_vkz_tool({"replace_file", "cross", "../edit"}).status, 0);
  ASSERT_EQ(run_vkz_tool({"write_uint", "cross", "22", "0x01020304", "8"}).status, 0);
  ASSERT_EQ(run_vkz_tool({"write_uint", "a.bin", "0", "7"}).status, 0);
  ASSERT_EQ(run_vkz_tool({"replace_file", "cross", "../edit"}).status, 0);
  EXPECT_EQ(entry_bytes(1), edit);
  EXPECT_EQ(run_vkz_tool({"restore"}).status, 0);
  expect_restored(before);
}

// An entry of several pieces over parts of 1 MiB + 12 bytes, and its edits:
// a few values changed (the ones the first comparison keeps for the writing)
// or many (then compared again), each with its last, overlapping value.
class large_replace_test : public testing::temp_dir_test {
 protected:
  static constexpr uint64_t part_size = (uint64_t{1} << 20) + 12;
  static constexpr uint64_t entry_at = 100;

  void write_archive() {
    spec_.part_size = part_size;
    spec_.entries = {{"big", testing::pattern_bytes((std::size_t{3} << 20) + 3, 7), entry_at}};
    ASSERT_TRUE(testing::write_archive(spec_, work()));
  }
  // The edit changing every `step`th value and the last byte, and the output
  // of the replace_file that puts it in place.
  void make_edit(std::size_t step, std::string* edit, std::string* output) const {
    *edit = spec_.entries[0].data;
    const std::size_t size = edit->size();
    std::size_t changed = 0;
    output->clear();
    for (std::size_t at = 0; at + 4 <= size / 4 * 4; at += 4 * step) {
      (*edit)[at + 1] = static_cast<char>(~(*edit)[at + 1]);
      *output += wrote(at);
      ++changed;
    }
    (*edit)[size - 1] = static_cast<char>(~(*edit)[size - 1]);
    *output += wrote(size - 4);
    *output += "replaced " + std::to_string(changed + 1) + " of " + std::to_string(size / 4 + 1) +
               " values in big\n";
  }
  std::string wrote(uint64_t position) const {
    const uint64_t at = entry_at + position;
    return "wrote to arch " + testing::part_name(spec_, at / part_size) + " at offset " +
           std::to_string(at % part_size) + "\n";
  }
  std::string entry_bytes() const {
    std::string bytes;
    const uint64_t end = entry_at + spec_.entries[0].data.size();
    for (uint64_t at = entry_at; at < end;) {
      const uint64_t length = std::min(end, (at / part_size + 1) * part_size) - at;
      bytes += testing::read_file_range(work() / testing::part_name(spec_, at / part_size),
                                        at % part_size, length);
      at += length;
    }
    return bytes;
  }
  // Where each failure walk starts: the archive, the edit of every 1000th
  // value, and one run of it counting the calls that may fail, undone again.
  void count_the_edit_calls() {
    write_archive();
    before_ = snapshot_tree(work());
    make_edit(1000, &edit_, &output_);
    testing::write_file(work().parent_path() / "edit", edit_);
    const run_result first = testing::run_vkz_tool_with_failures(edit_args, "", &counted_);
    ASSERT_EQ(first.status, 0);
    ASSERT_EQ(first.output, output_);
    ASSERT_EQ(run_vkz_tool({"restore", "-q"}).status, 0);
  }

  const std::vector<std::string> edit_args = {"replace_file", "big", "../edit"};
  fixture_archive spec_;
  std::map<std::string, std::string> before_;
  std::string edit_;
  std::string output_;
  testing::failure_report counted_;
};

TEST_F(large_replace_test, FewOrManyChangedValuesAreWrittenAndUndoneExactly) {
  for (const std::size_t step : {5000, 1000, 3}) {
    SCOPED_TRACE(step);
    clear_work();
    write_archive();
    const auto before = snapshot_tree(work());
    std::string edit;
    std::string output;
    make_edit(step, &edit, &output);
    testing::write_file(work().parent_path() / "edit", edit);
    const run_result result = run_vkz_tool({"replace_file", "big", "../edit"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output, output);
    EXPECT_EQ(entry_bytes(), edit);
    EXPECT_EQ(run_vkz_tool({"replace_file", "big", "../edit"}).output,
              "replaced 0 of " + std::to_string(edit.size() / 4 + 1) + " values in big\n");
    EXPECT_EQ(run_vkz_tool({"restore", "-q"}).status, 0);
    expect_restored(before);
  }
}

// Starting the parts' writeback early, the helpers that compare the file
// with the entry ahead of the walk, and the thread that reads the file ahead
// when no helper starts, are only helps: when the system refuses them, at
// any call or at all of them, the run is the same.
TEST_F(large_replace_test, RefusedWritebackOrThreadsChangeNothing) {
  count_the_edit_calls();
  const int calls = counted_.calls_of("start_writeback");
  const int threads = counted_.calls_of("start_thread");
  ASSERT_GT(calls, 1);
  ASSERT_GE(threads, 1);
  // Each plan, and how many of its failures must fire: refusing every
  // thread refuses the first helper, if there is a processor for one, then
  // the thread that reads ahead.
  const bool helpers = std::thread::hardware_concurrency() > 1;
  std::vector<std::pair<std::string, int>> plans = {{"start_writeback:1+", calls},
                                                    {"start_thread:1+", helpers ? 2 : 1}};
  for (int n = 1; n <= calls; ++n) plans.emplace_back("start_writeback:" + std::to_string(n), 1);
  for (int n = 1; n <= threads; ++n) plans.emplace_back("start_thread:" + std::to_string(n), 1);
  for (const auto& [plan, failures] : plans) {
    SCOPED_TRACE(plan);
    testing::failure_report report;
    const run_result result = testing::run_vkz_tool_with_failures(edit_args, plan, &report);
    EXPECT_EQ(report.failed, failures);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output, output_);
    EXPECT_EQ(entry_bytes(), edit_);
    EXPECT_EQ(run_vkz_tool({"restore", "-q"}).status, 0);
    expect_restored(before_);
  }
}

// A write or sync failing at any call, while the values kept from the
// comparison are written (or the backup saved before them), is undone by
// restore; a batch written again window by window may still succeed.
TEST_F(large_replace_test, AFailedWriteOrSyncIsUndoneByRestore) {
  count_the_edit_calls();
  for (const std::string operation : {"write", "sync"}) {
    ASSERT_GT(counted_.calls_of(operation), 1);
    for (int n = 1; n <= counted_.calls_of(operation); ++n) {
      const std::string plan = operation + ":" + std::to_string(n);
      SCOPED_TRACE(plan);
      testing::failure_report report;
      const run_result result = testing::run_vkz_tool_with_failures(edit_args, plan, &report);
      EXPECT_EQ(report.failed, 1);
      if (result.status == 0) {
        EXPECT_EQ(result.output, output_);
        EXPECT_EQ(entry_bytes(), edit_);
      } else {
        EXPECT_EQ(result.status, failure_status);
      }
      run_vkz_tool({"restore", "-q"});
      expect_restored(before_);
    }
  }
}

#ifndef _WIN32
// An edit of several pieces from standard input is copied to a file of the
// run's own, which the helpers compare piece by piece as they would the file.
TEST_F(large_replace_test, ReadsALargeEditFromStandardInput) {
  write_archive();
  const auto before = snapshot_tree(work());
  std::string edit;
  std::string output;
  make_edit(777, &edit, &output);
  testing::write_file(work().parent_path() / "edit", edit);
  const std::string command =
      testing::vkz_tool_path() + " replace_file big - < ../edit > ../out";
  EXPECT_EQ(std::system(command.c_str()), 0);
  EXPECT_EQ(read_file(work().parent_path() / "out"), output);
  EXPECT_EQ(entry_bytes(), edit);
  EXPECT_EQ(run_vkz_tool({"restore", "-q"}).status, 0);
  expect_restored(before);
}

// Runs the test build with the shell command `action` run at the test point
// `point`; `reached` tells whether the run got there.
run_result run_at_point(const std::vector<std::string>& arguments, const std::string& point,
                        const std::string& action, bool* reached) {
  const std::filesystem::path report =
      std::filesystem::current_path().parent_path() / "point_report";
  std::filesystem::remove(report);
  setenv(testing::test_point_variable, point.c_str(), 1);
  setenv(testing::test_point_command_variable, action.c_str(), 1);
  setenv(testing::test_point_report_variable, report.c_str(), 1);
  run_result result = testing::run_vkz_tool_with_failures(arguments, "");
  unsetenv(testing::test_point_variable);
  unsetenv(testing::test_point_command_variable);
  unsetenv(testing::test_point_report_variable);
  *reached = std::filesystem::exists(report) && read_file(report) == "reached " + point + "\n";
  return result;
}

// An edit rewritten in place between the walk that records the values and
// the one that writes them, to other values at the same places, or cut
// short, stops the run before anything is written, whether the second walk
// reads the file again (many values differ) or writes what the first kept.
TEST_F(large_replace_test, AnEditChangedBetweenTheWalksWritesNothing) {
  const std::filesystem::path edit_path = work().parent_path() / "edit";
  for (const std::size_t step : {5000, 3}) {
    clear_work();
    write_archive();
    const auto before = snapshot_tree(work());
    std::string edit;
    std::string output;
    make_edit(step, &edit, &output);
    // The same values differ, each by another bit.
    std::string other = edit;
    for (std::size_t at = 0; at < other.size(); ++at) {
      if (other[at] != spec_.entries[0].data[at]) other[at] = static_cast<char>(other[at] ^ 1);
    }
    testing::write_file(work().parent_path() / "other", other);
    for (const std::string action : {"cp ../other ../edit", "truncate -s 2000000 ../edit"}) {
      SCOPED_TRACE(std::to_string(step) + ": " + action);
      testing::write_file(edit_path, edit);
      // An hour back, so that the change shows in the file's time however
      // soon it follows.
      std::filesystem::last_write_time(
          edit_path, std::filesystem::last_write_time(edit_path) - std::chrono::hours(1));
      bool reached = false;
      const run_result result =
          run_at_point(edit_args, "replace_file:between_walks", action, &reached);
      EXPECT_TRUE(reached);
      EXPECT_EQ(result.status, failure_status);
      EXPECT_EQ(result.output, "../edit changed while it was read\n");
      EXPECT_TRUE(entry_bytes() == spec_.entries[0].data);
      run_vkz_tool({"restore", "-q"});
      expect_restored(before);
    }
  }
}

TEST_F(replace_file_test, ReadsStandardInput) {
  write_archive();
  const auto before = snapshot_tree(work());
  std::string edit = spec_.entries[1].data;
  edit[40] = '\n';
  edit[66] = '\r';
  testing::write_file(edit_path(), edit);
  const std::string command =
      testing::vkz_tool_path() + " replace_file cross - < ../edit > ../out";
  EXPECT_EQ(std::system(command.c_str()), 0);
  EXPECT_EQ(read_file(work().parent_path() / "out"),
            wrote(1, 40) + wrote(1, 63) + "replaced 2 of 17 values in cross\n");
  EXPECT_EQ(entry_bytes(1), edit);
  EXPECT_EQ(run_vkz_tool({"restore"}).status, 0);
  expect_restored(before);
  // A shorter stream is taken by its length, counted to its end.
  const std::string shorter =
      "head -c 66 ../edit | " + testing::vkz_tool_path() + " replace_file cross - > ../out";
  EXPECT_EQ(std::system(shorter.c_str()), 0);
  EXPECT_EQ(read_file(work().parent_path() / "out"),
            wrote(1, 40) + "replaced 1 of 17 values in cross\n");
  EXPECT_EQ(run_vkz_tool({"cat", "cross"}).output, edit.substr(0, 66));
}
#endif

}  // namespace
}  // namespace vkz
