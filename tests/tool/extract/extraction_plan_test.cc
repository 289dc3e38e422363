/*
 * Each test builds a small archive with chosen stored names, opens it, and asks
 * entries_depend_on_order whether a list of entry indices would give a different result if written
 * in another order. The answer is expected to be true when two listed entries lead to one path, or
 * when one entry's file path is a folder in another's. The tests cover the shapes of names, the
 * choice of listed entries, and long lists under several thread counts.
 */
#include "tool/extract/extraction_plan.h"

#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

#include "tests/support/fixture_writer.h"
#include "tests/support/test_env.h"

namespace vkz {
namespace {

class extraction_plan_test : public testing::temp_dir_test {};

// Paths are compared, not stored spellings: a\.\x and a\\x both collide with a\x, since "." and
// empty parts drop out. Sharing a folder is no conflict, and the Name/name case follows
// names_ignore_case().
TEST_F(extraction_plan_test, OrderMattersOnlyForOneFileTwiceOrAFileWhereAFolderGoes) {
  const struct {
    std::vector<std::string> names;  // stored names, '\' between folders
    bool depends;
  } cases[] = {
      {{"a", "b", "c\\d", "c\\e", "f\\g\\h"}, false},
      {{"x\\a", "y\\a", "x\\b"}, false},
      {{"a\\x", "b", "a\\x"}, true},
      {{"a\\x", "a\\.\\x"}, true},
      {{"a\\\\x", "a\\x"}, true},
      {{"a", "a\\x"}, true},
      {{"a\\x\\y", "a\\x"}, true},
      {{"d\\e\\f", "d\\e\\g", "d"}, true},
      {{"a\\x", "b\\y", "a\\z", "b\\w", "a"}, true},
      {{"a\\x", "b\\y", "a\\z", "b\\w", "c"}, false},
      {{"Name", "name"}, names_ignore_case()},
      // Names alike but for their length and last bytes.
      {{"e100000", "e10008", "e1000", "e100", "ab", "abb", "a\\e100000", "a\\e10008"}, false},
  };
  // Every case writes its archive into the same folder, so that is emptied first.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.names.front() + " ... " + c.names.back());
    clear_work();
    testing::fixture_archive spec;
    for (const std::string& name : c.names) spec.entries.push_back({name, "x"});
    ASSERT_TRUE(testing::write_archive(spec, work()));
    archive arch;
    buffer_sink messages;
    ASSERT_TRUE(arch.open("datafile.vkz", messages));
    std::vector<int32_t> all(c.names.size());
    std::iota(all.begin(), all.end(), 0);
    EXPECT_EQ(entries_depend_on_order(arch, all), c.depends);
  }
}

// The archive as a whole holds both kinds of conflict, so the result has to come from the indices
// passed: {0, 1} pairs file a with a\x, {2, 3} is b twice, while {1, 2} takes one of each and is
// free.
TEST_F(extraction_plan_test, OnlyTheEntriesWrittenAreCompared) {
  testing::fixture_archive spec;
  for (const char* name : {"a", "a\\x", "b", "b"}) spec.entries.push_back({name, "x"});
  ASSERT_TRUE(testing::write_archive(spec, work()));
  archive arch;
  buffer_sink messages;
  ASSERT_TRUE(arch.open("datafile.vkz", messages));
  const struct {
    std::vector<int32_t> entries;
    bool depends;
  } cases[] = {
      {{0, 1}, true}, {{1, 2}, false}, {{0, 2}, false}, {{2, 3}, true}, {{1, 3}, false}, {{}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(entries_depend_on_order(arch, c.entries), c.depends);
}

// Lists long enough to be hashed and checked in pieces on several threads:
// two entries whose order matters are found wherever they are, and a list
// without any is passed.
TEST_F(extraction_plan_test, LongListsAreCheckedAcrossTheirPieces) {
  constexpr int count = 100000;
  // The trailing number makes every name unique, while the remainders spread the files over 707
  // shared folders; name_of(10) is d3\s10\e10, so a later file d3\s10 collides with it.
  const auto name_of = [](int i) {
    std::string name = "d";
    name += std::to_string(i % 7);
    name += "\\s";
    name += std::to_string(i % 101);
    name += "\\e";
    name += std::to_string(i);
    return name;
  };
  const struct {
    const char* what;
    std::string last;  // the stored name of the list's last entry
    bool depends;
  } cases[] = {
      {"none", name_of(count - 1), false},
      {"the first entry again", name_of(0), true},
      {"a file where a folder goes", "d3\\s10", true},
      {"a file where a top folder goes", "d5", true},
      {"a new folder", "d3\\s10\\x", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    clear_work();
    testing::fixture_archive spec;
    // One entry short of count, leaving the last index for the case's own name, far from the early
    // entries it may clash with.
    for (int i = 0; i + 1 < count; ++i) spec.entries.push_back({name_of(i), ""});
    spec.entries.push_back({c.last, ""});
    ASSERT_TRUE(testing::write_archive(spec, work()));
    archive arch;
    buffer_sink messages;
    ASSERT_TRUE(arch.open("datafile.vkz", messages));
    std::vector<int32_t> all(count);
    std::iota(all.begin(), all.end(), 0);
    // The answer must not vary with the thread count; 3 does not divide the list evenly.
    for (const unsigned threads : {1u, 3u, 8u}) {
      EXPECT_EQ(entries_depend_on_order(arch, all, threads), c.depends) << threads;
    }
  }
}

}  // namespace
}  // namespace vkz
