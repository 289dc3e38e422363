// End to end: compare prints a line for each file that differs from its
// entry, in table order, then with -N the files no entry names, and exits
// as diff does: 0 when nothing differs, 1 when something does, -1 on a
// failure.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/fixture_writer.h"
#include "tests/support/python_check.h"
#include "tests/support/test_env.h"

#ifndef _WIN32
#include <sys/wait.h>
#endif

namespace vkz {
namespace {

using testing::failure_status;
using testing::run_result;
using testing::run_vkz_tool;
using testing::write_file;

namespace fs = std::filesystem;

class compare_test : public testing::temp_dir_test {
 protected:
  void SetUp() override {
    testing::temp_dir_test::SetUp();
    spec_.part_size = 1000;
    spec_.entries = {{"a\\b\\same.bin", testing::pattern_bytes(2500, 1)},  // across parts
                     {"a\\edited.bin", testing::pattern_bytes(300, 2)},
                     {"a\\grown.txt", "grown"},
                     {"shrunk.txt", "shrunk bytes"},
                     {"missing.txt", "missing"},
                     {"folder here", "a file"},
                     {"name with blanks \xC3\xA4.txt", "blanks"},
                     {"dup.txt", "first"},
                     {"c\\linked\\x.txt", "x"},
                     {"empty.bin", ""},
                     {"dup.txt", "second"}};
    ASSERT_TRUE(testing::write_archive(spec_, work()));
    ASSERT_EQ(run_vkz_tool({"extract_all", "-q", "out"}).status, 0);
  }

  // Every kind of difference: a byte changed, a file grown, one shrunk, one
  // removed, a folder where a file was, new files (one in a new folder).
  void change_files() const {
    const fs::path out = work() / "out";
    std::string edited = testing::pattern_bytes(300, 2);
    edited[150] ^= 0x40;
    write_file(out / "a/edited.bin", edited);
    write_file(out / "a/grown.txt", "grown more");
    write_file(out / "shrunk.txt", "shrunk");
    fs::remove(out / "missing.txt");
    fs::remove(out / "folder here");
    fs::create_directories(out / "folder here");
    write_file(out / "folder here/inside", "i");
    write_file(out / testing::utf8_path("new \xC3\xB6.txt"), "n");
    write_file(out / "a/new.bin", "n");
    fs::create_directories(out / "newdir/deeper");
    write_file(out / "newdir/deeper/z", "z");
  }

  testing::fixture_archive spec_;
};

TEST_F(compare_test, AnUnchangedTreeIsEqual) {
  for (const std::vector<std::string>& arguments : std::vector<std::vector<std::string>>{
           {"compare", "out"}, {"compare", "-N", "out"}, {"compare", "-q", "out/"},
           {"compare", "--new", "-j", "1", "out"}}) {
    const run_result result = run_vkz_tool(arguments);
    EXPECT_EQ(result.status, 0) << arguments[1];
    EXPECT_EQ(result.output, "") << arguments[1];
  }
  // The current directory holds the archive's own files, never taken for
  // new ones.
  fs::current_path(work() / "out");
  for (const fs::directory_entry& part : fs::directory_iterator(work())) {
    if (part.path().filename().string().starts_with("datafile.vkz")) {
      fs::rename(part.path(), work() / "out" / part.path().filename());
    }
  }
  write_file(work() / "out/backup.tmp", std::string(4, '\0'));
  const run_result here = run_vkz_tool({"compare", "-N"});
  EXPECT_EQ(here.status, 0);
  EXPECT_EQ(here.output, "");
}

TEST_F(compare_test, EveryKindOfDifferenceHasItsLine) {
  change_files();
  const std::string entry_lines =
      "M a/edited.bin\nM a/grown.txt\nM shrunk.txt\n- missing.txt\n- folder here\n";
  const std::string new_lines =
      "+ a/new.bin\n+ folder here/inside\n+ new \xC3\xB6.txt\n+ newdir/deeper/z\n";
  for (const char* jobs : {"1", "3"}) {
    SCOPED_TRACE(jobs);
    const testing::scoped_variable workers("VKZ_JOBS", jobs);
    run_result result = run_vkz_tool({"compare", "out"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.output, entry_lines);
    result = run_vkz_tool({"compare", "-N", "out"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.output, entry_lines + new_lines);
    result = run_vkz_tool({"compare", "-q", "--new", "out"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.output, "");
  }
  // Picked entries only; new files are picked by the same patterns.
  run_result picked = run_vkz_tool({"compare", "-N", "-i", "a", "out"});
  EXPECT_EQ(picked.status, 1);
  EXPECT_EQ(picked.output, "M a/edited.bin\nM a/grown.txt\n+ a/new.bin\n");
  picked = run_vkz_tool({"compare", "-x", "a/**", "-x", "*.txt", "-x", "folder here", "out"});
  EXPECT_EQ(picked.status, 0);
  EXPECT_EQ(picked.output, "");
}

// With --json the lines are one document, an element a line in the same
// order, -q changing nothing; a failure among them goes to standard error
// and leaves the document whole.
TEST_F(compare_test, WithJsonTheDifferencesAreOneDocument) {
  change_files();
  const std::string document =
      "{\"differences\":[\n"
      "{\"status\":\"modified\",\"name\":\"a/edited.bin\"},\n"
      "{\"status\":\"modified\",\"name\":\"a/grown.txt\"},\n"
      "{\"status\":\"modified\",\"name\":\"shrunk.txt\"},\n"
      "{\"status\":\"missing\",\"name\":\"missing.txt\"},\n"
      "{\"status\":\"missing\",\"name\":\"folder here\"},\n"
      "{\"status\":\"new\",\"name\":\"a/new.bin\"},\n"
      "{\"status\":\"new\",\"name\":\"folder here/inside\"},\n"
      "{\"status\":\"new\",\"name\":\"new \xC3\xB6.txt\"},\n"
      "{\"status\":\"new\",\"name\":\"newdir/deeper/z\"}\n"
      "]}\n";
  for (const char* jobs : {"1", "3"}) {
    SCOPED_TRACE(jobs);
    const testing::scoped_variable workers("VKZ_JOBS", jobs);
    for (const std::vector<std::string>& arguments : std::vector<std::vector<std::string>>{
             {"compare", "--json", "-N", "out"}, {"compare", "-q", "--new", "out", "--json"}}) {
      const run_result result = run_vkz_tool(arguments);
      EXPECT_EQ(result.status, 1);
      EXPECT_EQ(result.output, document);
      EXPECT_EQ(result.errors, "");
    }
    fs::resize_file(work() / "datafile.vkz2", 10);
    const run_result result = run_vkz_tool({"compare", "--json", "-i", "a", "-i", "none", "out"});
    EXPECT_EQ(result.status, failure_status);
    EXPECT_EQ(result.output,
              "{\"differences\":[\n"
              "{\"status\":\"modified\",\"name\":\"a/grown.txt\"}\n"
              "]}\n");
    EXPECT_EQ(result.errors,
              "unable to read entry a/b/same.bin\nunable to read entry a/edited.bin\n"
              "no entry matches none\n");
    ASSERT_TRUE(testing::write_archive(spec_, work()));
  }
  const std::string read_back =
      testing::json_as_python_reads_it(run_vkz_tool({"compare", "--json", "-N", "out"}).output);
  if (read_back != testing::no_python) {
    EXPECT_EQ(read_back,
              "{\"differences\": [{\"name\": \"a/edited.bin\", \"status\": \"modified\"}, "
              "{\"name\": \"a/grown.txt\", \"status\": \"modified\"}, "
              "{\"name\": \"shrunk.txt\", \"status\": \"modified\"}, "
              "{\"name\": \"missing.txt\", \"status\": \"missing\"}, "
              "{\"name\": \"folder here\", \"status\": \"missing\"}, "
              "{\"name\": \"a/new.bin\", \"status\": \"new\"}, "
              "{\"name\": \"folder here/inside\", \"status\": \"new\"}, "
              "{\"name\": \"new \\u00f6.txt\", \"status\": \"new\"}, "
              "{\"name\": \"newdir/deeper/z\", \"status\": \"new\"}]}\n");
  }
  const run_result equal = run_vkz_tool({"compare", "--json", "-i", "dup.txt", "out"});
  EXPECT_EQ(equal.status, 0);
  EXPECT_EQ(equal.output, "{\"differences\":[\n]}\n");
  const run_result failed = run_vkz_tool({"compare", "--json", "nowhere"});
  EXPECT_EQ(failed.status, failure_status);
  EXPECT_EQ(failed.output, "");
  EXPECT_EQ(failed.errors, "unable to enter directory nowhere\n" + testing::reason_line(ENOENT, 2));
}

TEST_F(compare_test, TheLastOfSeveralEntriesOfOneNameIsCompared) {
  EXPECT_EQ(run_vkz_tool({"compare", "-i", "dup.txt", "out"}).status, 0);
  write_file(work() / "out/dup.txt", "first");
  const run_result result = run_vkz_tool({"compare", "-i", "dup.txt", "out"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.output, "M dup.txt\n");
}

#ifndef _WIN32
// A link is never followed: a link to an equal file is no file there, and a
// folder reached through a link holds nothing of the tree.
TEST_F(compare_test, LinksAreNotFollowed) {
  const fs::path out = work() / "out";
  fs::rename(out / "shrunk.txt", work() / "shrunk.txt");
  fs::create_symlink(work() / "shrunk.txt", out / "shrunk.txt");
  fs::rename(out / "c/linked", work() / "linked");
  fs::create_directory_symlink(work() / "linked", out / "c/linked");
  const run_result result = run_vkz_tool({"compare", "-N", "out"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.output, "- shrunk.txt\n- c/linked/x.txt\n");
}
#endif

#ifndef _WIN32
// On a terminal, names in the lines are escaped as listings escape them;
// into a pipe they are as stored.
TEST_F(compare_test, NamesAreEscapedOnATerminal) {
  if (std::system("command -v script > /dev/null 2>&1") != 0) GTEST_SKIP() << "no script";
  testing::fixture_archive spec;
  spec.entries = {{"esc\x1b[1m.txt", "x"}};
  clear_work();
  ASSERT_TRUE(testing::write_archive(spec, work()));
  write_file(work() / "esc\x1b[1m.txt", "y");
  write_file(work() / "tab\there", "t");
  EXPECT_EQ(run_vkz_tool({"compare", "-N"}).output, "M esc\x1b[1m.txt\n+ tab\there\n");
  const std::string command = "script -qec '" + testing::vkz_tool_path() +
                              " compare -N' /dev/null > ../typescript";
  // script ends as the tool did: 1, for the differences.
  const int status = std::system(command.c_str());
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
  EXPECT_EQ(testing::read_file(work().parent_path() / "typescript"),
            "M esc\\x1B[1m.txt\r\n+ tab\\there\r\n");
}
#endif

TEST_F(compare_test, FailuresEndWithMinusOne) {
  run_result result = run_vkz_tool({"compare", "nowhere"});
  EXPECT_EQ(result.status, failure_status);
  EXPECT_EQ(result.output, "unable to enter directory nowhere\n" + testing::reason_line(ENOENT, 2));
  // An include that picks nothing fails the run after the differences.
  fs::remove(work() / "out/missing.txt");
  result = run_vkz_tool({"compare", "-i", "missing.txt", "-i", "nothing", "out"});
  EXPECT_EQ(result.status, failure_status);
  EXPECT_EQ(result.output, "- missing.txt\nno entry matches nothing\n");
}

// An entry that cannot be read is a failure, never a difference.
TEST_F(compare_test, AnUnreadableEntryIsAFailure) {
  fs::resize_file(work() / "datafile.vkz2", 10);
  const run_result result = run_vkz_tool({"compare", "-i", "a/b", "out"});
  EXPECT_EQ(result.status, failure_status);
  EXPECT_EQ(result.output, "unable to read entry a/b/same.bin\n");
}

}  // namespace
}  // namespace vkz
