#include "tool/extraction_plan.h"

#include <gtest/gtest.h>

#include "tests/support/fixture_writer.h"
#include "tests/support/test_env.h"

namespace vkz {
namespace {

class extraction_plan_test : public testing::temp_dir_test {};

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
    EXPECT_EQ(entries_depend_on_order(arch), c.depends);
  }
}

}  // namespace
}  // namespace vkz
