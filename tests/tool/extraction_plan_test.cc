/*
 * Writes small archives from lists of stored names and asks entries_depend_on_order whether the
 * order of writing the chosen entries matters. The first test passes every entry index of each
 * archive; the second passes subsets of one archive, so the answer has to come from the selected
 * indices alone. Two entries clash when their names lead to the same file, or when one is a file
 * where the other needs a folder.
 */
#include "tool/extraction_plan.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "tests/support/fixture_writer.h"
#include "tests/support/test_env.h"

namespace vkz {
namespace {

class extraction_plan_test : public testing::temp_dir_test {};

// Spelling must not hide a clash: a '.' folder and a doubled '\' both still lead to a\x. Names
// such as x\a and y\a share only their last component and do not clash.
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
  };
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

TEST_F(extraction_plan_test, OnlyTheEntriesWrittenAreCompared) {
  testing::fixture_archive spec;
  for (const char* name : {"a", "a\\x", "b", "b"}) spec.entries.push_back({name, "x"});
  ASSERT_TRUE(testing::write_archive(spec, work()));
  archive arch;
  buffer_sink messages;
  ASSERT_TRUE(arch.open("datafile.vkz", messages));
  // Entries 0 to 3 are a, a\x, b and b, so {0, 1} sets a file against a folder and {2, 3} repeats
  // b, while {1, 2} takes one entry from each clash.
  const struct {
    std::vector<int32_t> entries;
    bool depends;
  } cases[] = {
      {{0, 1}, true}, {{1, 2}, false}, {{0, 2}, false}, {{2, 3}, true}, {{1, 3}, false}, {{}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(entries_depend_on_order(arch, c.entries), c.depends);
}

}  // namespace
}  // namespace vkz
