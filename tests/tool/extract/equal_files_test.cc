// End to end: extraction over files that hold their entries' bytes already
// leaves them alone (no write, sync, rename or folder made; the inode and
// the modification time stay), and replaces every other file as before.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/support/fixture_writer.h"
#include "tests/support/test_env.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace vkz {
namespace {

using testing::fixture_archive;
using testing::read_file;
using testing::run_result;
using testing::write_file;

namespace fs = std::filesystem;

// What tells a file left alone from one written again: its inode (where the
// system has one to ask for) and its modification time.
struct file_state {
  uint64_t inode = 0;
  fs::file_time_type modified;
  bool operator==(const file_state&) const = default;
};

file_state state_of(const fs::path& path) {
  file_state state;
#ifndef _WIN32
  struct stat status;
  if (::lstat(path.c_str(), &status) == 0) state.inode = status.st_ino;
#endif
  std::error_code error;
  state.modified = fs::last_write_time(path, error);
  return state;
}

// The operations of the failure seam that change something on the disk.
const char* const changing_operations[] = {"open_for_writing", "write", "sync", "close",
                                           "rename", "remove", "make_directory"};

class equal_files_test : public testing::temp_dir_test {
 protected:
  void SetUp() override {
    testing::temp_dir_test::SetUp();
    spec_.part_size = 1000;
    spec_.entries = {{"a\\b\\same.bin", testing::pattern_bytes(2500, 1)},  // across parts
                     {"a\\edited.bin", testing::pattern_bytes(300, 2)},
                     {"a\\shrunk.bin", "shrunk bytes"},
                     {"grown.txt", "grown"},
                     {"empty.bin", ""},
                     {"name with blanks \xC3\xA4.txt", "blanks"}};
    ASSERT_TRUE(testing::write_archive(spec_, work()));
    ASSERT_EQ(testing::run_vkz_tool({"extract_all", "out"}).status, 0);
    // Times from long ago: a file written again would show today's.
    set_times_long_ago();
  }

  void set_times_long_ago() const {
    const auto long_ago = fs::file_time_type::clock::now() - std::chrono::hours(24 * 400);
    for (const auto& [name, bytes] : names_and_bytes()) {
      std::error_code ignored;  // a name the test made no file at
      fs::last_write_time(work() / "out" / testing::utf8_path(name), long_ago, ignored);
    }
  }

  std::map<std::string, std::string> names_and_bytes() const {
    std::map<std::string, std::string> files;
    for (const testing::fixture_entry& entry : spec_.entries) {
      std::string name = entry.stored_name;
      for (char& c : name) c = c == '\\' ? '/' : c;
      files[name] = entry.data;
    }
    return files;
  }

  std::map<std::string, file_state> states() const {
    std::map<std::string, file_state> found;
    for (const auto& [name, bytes] : names_and_bytes()) {
      found[name] = state_of(work() / "out" / testing::utf8_path(name));
    }
    return found;
  }

  fixture_archive spec_;
};

TEST_F(equal_files_test, AnEqualTreeIsReadAndNothingIsWritten) {
  const auto before = states();
  const auto tree = testing::snapshot_tree(work());
  for (const char* jobs : {"1", "4"}) {
    SCOPED_TRACE(jobs);
    const testing::scoped_variable workers("VKZ_JOBS", jobs);
    testing::failure_report report;
    const run_result result =
        testing::run_vkz_tool_with_failures({"extract_all", "out"}, "", &report);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output,
              "a/b/same.bin\na/edited.bin\na/shrunk.bin\ngrown.txt\nempty.bin\n"
              "name with blanks \xC3\xA4.txt\n");
    ASSERT_TRUE(report.written);
    for (const char* operation : changing_operations) {
      EXPECT_EQ(report.calls_of(operation), 0) << operation;
    }
    EXPECT_EQ(states(), before);
    EXPECT_EQ(testing::snapshot_tree(work()), tree);
  }
  // extract_file leaves its one file alone too.
  testing::failure_report report;
  const run_result result =
      testing::run_vkz_tool_with_failures({"extract_file", "a/b/same.bin", "out/a/b"}, "", &report);
  EXPECT_EQ(result.status, 0);
  ASSERT_TRUE(report.written);
  for (const char* operation : changing_operations) {
    EXPECT_EQ(report.calls_of(operation), 0) << operation;
  }
  EXPECT_EQ(states(), before);
}

TEST_F(equal_files_test, EveryOtherFileIsReplacedAsBefore) {
  const fs::path out = work() / "out";
  std::string edited = testing::pattern_bytes(300, 2);
  edited[299] ^= 1;  // the last byte only: the same size
  write_file(out / "a/edited.bin", edited);
  write_file(out / "a/shrunk.bin", "shrunk bytes and more");
  write_file(out / "grown.txt", "gro");
  fs::remove(out / "empty.bin");
  fs::create_directory(out / "empty.bin");  // a folder where the file was: refused as before
#ifndef _WIN32
  // A link to a file of the entry's bytes is replaced by the file, never
  // taken for it.
  write_file(work() / "elsewhere.txt", "blanks");
  fs::remove(out / "name with blanks \xC3\xA4.txt");
  fs::create_symlink(work() / "elsewhere.txt", out / "name with blanks \xC3\xA4.txt");
#endif
  set_times_long_ago();
  const auto before = states();
  const run_result result = testing::run_vkz_tool({"extract_all", "out"});
  EXPECT_EQ(result.status, testing::failure_status);
  const auto after = states();
  EXPECT_EQ(after.at("a/b/same.bin"), before.at("a/b/same.bin"));
  for (const char* changed : {"a/edited.bin", "a/shrunk.bin", "grown.txt"
#ifndef _WIN32
                              ,
                              "name with blanks \xC3\xA4.txt"
#endif
       }) {
    EXPECT_NE(after.at(changed), before.at(changed)) << changed;
  }
  for (const auto& [name, bytes] : names_and_bytes()) {
    if (name != "empty.bin") {
      EXPECT_EQ(read_file(out / testing::utf8_path(name)), bytes) << name;
    }
  }
#ifndef _WIN32
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(out / "name with blanks \xC3\xA4.txt")));
  EXPECT_EQ(read_file(work() / "elsewhere.txt"), "blanks");
#endif
}

}  // namespace
}  // namespace vkz
