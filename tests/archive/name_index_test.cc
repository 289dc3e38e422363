/*
 * Checks name lookups through a name_index built over an opened archive. Each test writes a
 * fixture archive into its temporary directory, opens it, builds the index from it and queries
 * that. The archive's own find_entry serves as the reference for the larger table, and the empty
 * table is held to -1.
 */
#include "archive/name_index.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/fixture_writer.h"
#include "tests/support/test_env.h"

namespace vkz {
namespace {

using testing::fixture_archive;

class name_index_test : public testing::temp_dir_test {};

// Every name, found or not, gets find_entry's answer: the first of equal
// names, '\' typed for '/', case and length counted.
TEST_F(name_index_test, AnswersAsFindEntryDoes) {
  fixture_archive spec;
  const std::vector<std::string> stored = {
      "a.bin", "dir\\a.bin", "dup", "", "dir\\sub\\b.bin", "dup", "", "A.BIN", "dup2", "dup"};
  for (const std::string& name : stored) spec.entries.emplace_back(name, "xy");
  // Enough entries that the table's slots wrap and chains form.
  for (int i = 0; i < 3000; ++i) spec.entries.emplace_back("many\\n" + std::to_string(i), "");
  ASSERT_TRUE(testing::write_archive(spec, work()));
  archive arch;
  buffer_sink messages;
  ASSERT_TRUE(arch.open("datafile.vkz", messages)) << messages.text();
  const name_index index(arch);
  // The names asked include near misses that must not match: a byte short, a trailing space, a
  // bare folder, and "many/n3000", one past the last stored number.
  std::vector<std::string> asked = {"a.bin",  "dir/a.bin", "dir\\a.bin", "dup",       "",
                                    "dup2",   "A.BIN",     "a.bi",       "a.bin ",    "dir",
                                    "dir/",   "dir\\sub/b.bin", "dir/sub\\b.bin", "missing",
                                    "many/n0", "many\\n2999", "many/n3000", "dupx"};
  // Entry many\n followed by i sits at index 10 + i, after the ten names above, so "many/n7" is
  // found at 17.
  for (int i = 0; i < 3000; i += 7) asked.push_back("many/n" + std::to_string(i));
  for (const std::string& name : asked) {
    SCOPED_TRACE("\"" + name + "\"");
    EXPECT_EQ(index.find(name), arch.find_entry(name.c_str()));
  }
  // Fixed answers catch a mistake both lookups might share: "dup" is stored at 2, 5 and 9, the
  // empty name at 3 and 6.
  EXPECT_EQ(index.find("dup"), 2);
  EXPECT_EQ(index.find(""), 3);
  EXPECT_EQ(index.find("missing"), -1);
}

TEST_F(name_index_test, AnEmptyTableFindsNothing) {
  fixture_archive spec;
  ASSERT_TRUE(testing::write_archive(spec, work()));
  archive arch;
  buffer_sink messages;
  ASSERT_TRUE(arch.open("datafile.vkz", messages));
  const name_index index(arch);
  // An empty name is an ordinary key, so without a stored one it is missing too.
  EXPECT_EQ(index.find(""), -1);
  EXPECT_EQ(index.find("a"), -1);
}

}  // namespace
}  // namespace vkz
