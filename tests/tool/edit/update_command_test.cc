// End to end: update puts every file of a folder that differs from its
// entry back into the archive as one patch run (with --add the new files,
// with --delete the entries whose file is missing), prints the lines of the
// commands each change is and the count, and restore takes it all back;
// --dry-run prints what compare prints and changes nothing.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/fixture_writer.h"
#include "tests/support/test_env.h"

#ifndef _WIN32
#include <sys/resource.h>
#endif

namespace vkz {
namespace {

using testing::failure_status;
using testing::run_result;
using testing::run_vkz_tool;
using testing::snapshot_tree;
using testing::write_file;

namespace fs = std::filesystem;

constexpr uint64_t part_size = 1000;

class update_test : public testing::temp_dir_test {
 protected:
  void SetUp() override {
    testing::temp_dir_test::SetUp();
    spec_.part_size = part_size;
    spec_.entries = {{"a\\same.bin", testing::pattern_bytes(300, 1)},
                     {"a\\grown.txt", "grown"},
                     {"shrunk.bin", testing::pattern_bytes(100, 2)},
                     {"tiny.txt", "ab"},
                     {"missing.txt", "missing"},
                     {"folder here", "a file"},
                     {"name with blanks \xC3\xA4.txt", "blanks"},
                     {"dup.txt", "first"},
                     {"dup.txt", "second"}};
    ASSERT_TRUE(testing::write_archive(spec_, work()));
    original_ = snapshot_tree(work());
    listing_ = run_vkz_tool({"list_files", "-l"}).output;
    ASSERT_EQ(run_vkz_tool({"extract_all", "-q", "out"}).status, 0);
  }

  // Every kind of difference.
  void change_files() const {
    const fs::path out = work() / "out";
    std::string same = testing::pattern_bytes(300, 1);
    same[5] ^= 1;
    same[200] ^= 2;
    write_file(out / "a/same.bin", same);
    write_file(out / "a/grown.txt", "grown by far more bytes");
    write_file(out / "shrunk.bin", testing::pattern_bytes(100, 2).substr(0, 60));
    write_file(out / "tiny.txt", "ac");
    fs::remove(out / "missing.txt");
    fs::remove(out / "folder here");
    fs::create_directory(out / "folder here");
    write_file(out / "dup.txt", "secoNd");
    write_file(out / testing::utf8_path("new \xC3\xB6.txt"), "brand new");
    fs::create_directories(out / "newdir");
    write_file(out / "newdir/z", "z");
  }

  // The absolute offset of entry `name` as list_files -l tells it now.
  uint64_t offset_of(const std::string& name) const {
    std::istringstream lines(run_vkz_tool({"list_files", "-l"}).output);
    std::string line;
    while (std::getline(lines, line)) {
      std::istringstream fields(line);
      uint64_t size = 0;
      std::string part;
      uint64_t offset = 0;
      fields >> size >> part >> offset;
      std::string rest;
      std::getline(fields, rest);
      if (rest.substr(1) != name) continue;
      const std::string number = part.substr(std::string("datafile.vkz").size());
      return (number.empty() ? 0 : std::stoull(number)) * part_size + offset;
    }
    return UINT64_MAX;
  }

  std::string wrote(uint64_t at) const {
    return "wrote to arch " + testing::part_name(spec_, at / part_size) + " at offset " +
           std::to_string(at % part_size) + "\n";
  }

  // Whether every byte the parts held at the start is back: the parts as
  // they were, but for bytes grown past their old end.
  ::testing::AssertionResult parts_as_at_start() const {
    for (const auto& [path, bytes] : original_) {
      const std::string now = testing::read_file(work() / path);
      if (now.substr(0, bytes.size()) != bytes) {
        return ::testing::AssertionFailure() << path << " differs";
      }
    }
    return ::testing::AssertionSuccess();
  }

  testing::fixture_archive spec_;
  std::map<std::string, std::string> original_;
  std::string listing_;
};

TEST_F(update_test, EveryKindOfDifferenceIsPutBackAndRestoreUndoesIt) {
  change_files();
  const auto tree = snapshot_tree(work() / "out");
  const uint64_t same_at = *spec_.entries[0].offset;
  const run_result result = run_vkz_tool({"update", "--add", "--delete", "out"});
  ASSERT_EQ(result.status, 0) << result.output;
  const auto moved = [&](const char* name, uint64_t size, uint64_t was) {
    return "moved " + std::string(name) + " to offset " + std::to_string(offset_of(name)) + ": " +
           std::to_string(size) + " bytes, was " + std::to_string(was) + "\n";
  };
  const auto added = [&](const char* name, uint64_t size) {
    return "added " + std::string(name) + ": " + std::to_string(size) + " bytes at offset " +
           std::to_string(offset_of(name)) + "\n";
  };
  EXPECT_EQ(result.output,
            wrote(same_at + 4) + wrote(same_at + 200) + wrote(*spec_.entries[8].offset + 2) +
                "replaced 2 of 75 values in a/same.bin\n"
                "replaced 0 of 15 values in shrunk.bin\n"
                "replaced 1 of 2 values in dup.txt\n" +
                moved("a/grown.txt", 23, 5) + moved("tiny.txt", 2, 2) +
                "removed missing.txt\nremoved folder here\n" +
                added("new \xC3\xB6.txt", 9) + added("newdir/z", 1) + "updated 9 entries\n");
  // The archive now holds the folder's files, and no more.
  EXPECT_EQ(run_vkz_tool({"compare", "-N", "out"}).output, "");
  ASSERT_EQ(run_vkz_tool({"extract_all", "-q", "again"}).status, 0);
  auto expected = tree;
  expected.erase("folder here/");
  EXPECT_EQ(snapshot_tree(work() / "again"), expected);
  // restore gives back every byte the parts held.
  fs::remove_all(work() / "again");
  EXPECT_EQ(run_vkz_tool({"restore", "-q"}).status, 0);
  EXPECT_TRUE(parts_as_at_start());
  EXPECT_EQ(run_vkz_tool({"list_files", "-l"}).output, listing_);
}

TEST_F(update_test, WithoutAddOrDeleteOnlyFilesOfEntriesArePutBack) {
  change_files();
  const run_result result = run_vkz_tool({"update", "-q", "-i", "a/same.bin", "-i", "missing.txt",
                                          "-i", "shrunk.bin", "out"});
  ASSERT_EQ(result.status, 0) << result.output;
  EXPECT_EQ(result.output,
            "replaced 2 of 75 values in a/same.bin\nreplaced 0 of 15 values in shrunk.bin\n"
            "updated 2 entries\n");
  EXPECT_EQ(run_vkz_tool({"compare", "-N", "-i", "a", "-i", "missing.txt", "-i", "shrunk.bin",
                          "out"})
                .output,
            "M a/grown.txt\n- missing.txt\n");
  const run_result unchanged = run_vkz_tool({"update", "-i", "a/same.bin", "out"});
  EXPECT_EQ(unchanged.status, 0);
  EXPECT_EQ(unchanged.output, "updated 0 entries\n");
}

TEST_F(update_test, ADryRunPrintsWhatCompareWouldAndChangesNothing) {
  change_files();
  const auto before = snapshot_tree(work());
  run_result result = run_vkz_tool({"update", "--dry-run", "--add", "--delete", "out"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.output, run_vkz_tool({"compare", "-N", "out"}).output);
  EXPECT_EQ(result.output,
            "M a/same.bin\nM a/grown.txt\nM shrunk.bin\nM tiny.txt\n- missing.txt\n"
            "- folder here\nM dup.txt\n+ new \xC3\xB6.txt\n+ newdir/z\n");
  result = run_vkz_tool({"update", "--dry-run", "out"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.output, run_vkz_tool({"compare", "out"}).output);
  EXPECT_EQ(snapshot_tree(work()), before);
}

TEST_F(update_test, AFailureChangesNothing) {
  change_files();
  const auto before = snapshot_tree(work());
  // An include that picks nothing is found before anything is written.
  run_result result = run_vkz_tool({"update", "-i", "a", "-i", "nothing", "out"});
  EXPECT_EQ(result.status, failure_status);
  EXPECT_EQ(result.output, "no entry matches nothing\n");
  EXPECT_EQ(snapshot_tree(work()), before);
  result = run_vkz_tool({"update", "nowhere"});
  EXPECT_EQ(result.status, failure_status);
  EXPECT_EQ(snapshot_tree(work()), before);
  // A write that fails puts back what the run wrote; only grown bytes stay.
  for (const char* plan : {"write:1", "write:3", "sync:1", "sync:4", "rename:1"}) {
    SCOPED_TRACE(plan);
    testing::failure_report report;
    result = testing::run_vkz_tool_with_failures({"update", "--add", "--delete", "out"}, plan,
                                                 &report);
    EXPECT_EQ(result.status, failure_status) << result.output;
    EXPECT_EQ(report.failed, 1);
    EXPECT_TRUE(parts_as_at_start());
    EXPECT_EQ(run_vkz_tool({"list_files", "-l"}).output, listing_);
  }
}

#ifndef _WIN32
// Many files put back at once, each held open with its comparison: the
// memory does not grow with the files.
// The name of file `i` of the tests below, with `separator` between folders.
std::string many_name(int i, char separator) {
  std::string name = "d";
  name += std::to_string(i % 7);
  name += separator;
  name += 'f';
  name += std::to_string(i);
  return name;
}

// Many files put back at once, each held open with its comparison until the
// write.
class update_many_test : public testing::temp_dir_test {
 protected:
  static constexpr int count = 300;

  void SetUp() override {
    testing::temp_dir_test::SetUp();
    testing::fixture_archive spec;
    spec.part_size = 1 << 20;
    for (int i = 0; i < count; ++i) {
      spec.entries.emplace_back(many_name(i, '\\'),
                                testing::pattern_bytes(4096, static_cast<unsigned>(i)));
    }
    ASSERT_TRUE(testing::write_archive(spec, work()));
    ASSERT_EQ(run_vkz_tool({"extract_all", "-q", "out"}).status, 0);
    for (int i = 0; i < count; ++i) {
      std::string bytes = spec.entries[static_cast<std::size_t>(i)].data;
      bytes[100] ^= 1;
      write_file(work() / "out" / many_name(i, '/'), bytes);
    }
  }
};

TEST_F(update_many_test, ManyFilesPutBackInBoundedMemory) {
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizer keeps freed memory in quarantine, resident: a peak then
  // counts every buffer ever freed.
  GTEST_SKIP() << "peaks mean nothing under AddressSanitizer";
#endif
  // A piece buffer kept by each comparison would take 150 MiB.
  constexpr long bound_kib = 32 * 1024;
  long peak_kib = 0;
  const int process = testing::start_vkz_tool_measuring_peak({"update", "-q", "out"});
  EXPECT_EQ(testing::wait_vkz_tool(process, &peak_kib), 0);
  EXPECT_LT(peak_kib, bound_kib);
  std::printf("update of %d files: peak %ld KiB\n", count, peak_kib);
  EXPECT_EQ(run_vkz_tool({"compare", "out"}).status, 0);
}

// More files than the soft limit of open files lets the run hold: it raises
// the limit toward the hard one.
TEST_F(update_many_test, MoreFilesThanTheSoftLimitOfOpenFiles) {
  // A memory checker keeps descriptors of its own and the limit with them:
  // what the tool raises is not what it gets there.
  if (!testing::tool_wrapper().empty()) GTEST_SKIP() << "the descriptor limit is the wrapper's";
  const run_result result = testing::run_vkz_tool_with_limit({"update", "-q", "out"},
                                                             RLIMIT_NOFILE, 64);
  EXPECT_EQ(result.status, 0) << result.output.substr(0, 200);
  EXPECT_EQ(run_vkz_tool({"compare", "out"}).status, 0);
}
#endif

}  // namespace
}  // namespace vkz
