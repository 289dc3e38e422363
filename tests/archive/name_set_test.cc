#include "archive/name_set.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/fixture_writer.h"
#include "tests/support/test_env.h"

namespace vkz {
namespace {

using testing::fixture_archive;

class name_set_test : public testing::temp_dir_test {};

// Every name, found or not, gets find_entry's answer in one walk of the
// table: the first of equal names, '\' typed for '/', case and length
// counted.
TEST_F(name_set_test, AnswersAsFindEntryDoes) {
  fixture_archive spec;
  const std::vector<std::string> stored = {
      "a.bin", "dir\\a.bin", "dup", "", "dir\\sub\\b.bin", "dup", "", "A.BIN", "dup2", "dup",
      "long\\folders/in\\the\\middle/of.bin"};
  for (const std::string& name : stored) spec.entries.emplace_back(name, "xy");
  // Enough entries that the table's slots wrap and chains form.
  for (int i = 0; i < 3000; ++i) spec.entries.emplace_back("many\\n" + std::to_string(i), "");
  ASSERT_TRUE(testing::write_archive(spec, work()));
  // The table indexed or read again as it is walked.
  for (const archive::table_use use : {archive::table_use::indexed, archive::table_use::streamed}) {
    archive arch;
    buffer_sink messages;
    ASSERT_TRUE(arch.open("datafile.vkz", messages, use)) << messages.text();
    std::vector<std::string> asked = {"a.bin",  "dir/a.bin", "dir\\a.bin", "dup",       "",
                                      "dup2",   "A.BIN",     "a.bi",       "a.bin ",    "dir",
                                      "dir/",   "dir\\sub/b.bin", "dir/sub\\b.bin", "missing",
                                      "many/n0", "many\\n2999", "many/n3000", "dupx",
                                      "long/folders\\in/the\\middle\\of.bin",
                                      "long/folders/in/the/middle/of.bix"};
    // Few enough, against the table, that its names are filtered first.
    for (int i = 7; i < 3000; i += 13) asked.push_back("many/n" + std::to_string(i));
    name_set names;
    std::vector<uint32_t> numbers;
    numbers.reserve(asked.size());
    for (const std::string& name : asked) numbers.push_back(names.add(name));
    // A name added again keeps its number; another spelling is another name.
    EXPECT_EQ(names.add("dup"), numbers[3]);
    EXPECT_EQ(names.size(), asked.size());
    names.resolve(arch);
    for (std::size_t i = 0; i < asked.size(); ++i) {
      SCOPED_TRACE("\"" + asked[i] + "\"");
      EXPECT_EQ(names.name(numbers[i]), asked[i]);
      const name_set::found_entry& found = names.entry(numbers[i]);
      const int32_t index = arch.find_entry(asked[i].c_str());
      EXPECT_EQ(found.index, index);
      EXPECT_EQ(found.offset, arch.entry_offset(index));
      EXPECT_EQ(found.size, arch.entry_size(index));
    }
    EXPECT_EQ(names.entry(numbers[3]).index, 2);
    EXPECT_EQ(names.entry(numbers[4]).index, 3);
    EXPECT_EQ(names.entry(numbers[13]).index, -1);
    EXPECT_EQ(names.entry(numbers[18]).index, 10);
    EXPECT_EQ(names.entry(numbers[19]).index, -1);
  }
}

TEST_F(name_set_test, AnEmptyTableFindsNothing) {
  fixture_archive spec;
  ASSERT_TRUE(testing::write_archive(spec, work()));
  archive arch;
  buffer_sink messages;
  ASSERT_TRUE(arch.open("datafile.vkz", messages));
  name_set names;
  const uint32_t empty = names.add("");
  const uint32_t a = names.add("a");
  names.resolve(arch);
  EXPECT_EQ(names.entry(empty).index, -1);
  EXPECT_EQ(names.entry(a).index, -1);
}

// Names of every length are kept as added: past one byte of length, and
// past the room of one block of names, among many short ones.
TEST_F(name_set_test, LongNamesAreKeptWhole) {
  fixture_archive spec;
  const std::string long_stored = std::string(200, 'd') + "\\" + std::string(100, 'f');
  spec.entries.emplace_back("short", "ab");
  spec.entries.emplace_back(long_stored, "xyz");
  ASSERT_TRUE(testing::write_archive(spec, work()));
  archive arch;
  buffer_sink messages;
  ASSERT_TRUE(arch.open("datafile.vkz", messages)) << messages.text();
  const std::string long_typed = std::string(200, 'd') + "/" + std::string(100, 'f');
  const std::string huge(std::size_t{3} << 20, 'h');
  std::vector<std::string> asked = {long_typed, huge, "short", huge + "!"};
  // Enough short names between them to fill several blocks.
  for (int i = 0; i < 100000; ++i) asked.push_back("filler/" + std::to_string(i) + "/name");
  asked.push_back(long_stored);
  name_set names;
  std::vector<uint32_t> numbers;
  numbers.reserve(asked.size());
  for (const std::string& name : asked) numbers.push_back(names.add(name));
  EXPECT_EQ(names.add(huge), numbers[1]);
  EXPECT_EQ(names.add(long_typed), numbers[0]);
  ASSERT_EQ(names.size(), asked.size());
  names.resolve(arch);
  for (std::size_t i = 0; i < asked.size(); ++i) {
    ASSERT_EQ(names.name(numbers[i]), asked[i]) << i;
  }
  EXPECT_EQ(names.entry(numbers[0]).index, 1);
  EXPECT_EQ(names.entry(numbers[0]).size, 3u);
  EXPECT_EQ(names.entry(numbers.back()).index, 1);
  EXPECT_EQ(names.entry(numbers[1]).index, -1);
  EXPECT_EQ(names.entry(numbers[2]).index, 0);
  const uint64_t long_offset = names.entry(numbers[0]).offset;
  EXPECT_EQ(long_offset, arch.entry_offset(1));
  // Once only names and offsets are kept, both still answer.
  names.keep_names_and_offsets();
  EXPECT_EQ(names.entry_offset(numbers[0]), long_offset);
  EXPECT_EQ(names.entry_offset(numbers[2]), arch.entry_offset(0));
  EXPECT_EQ(names.name(numbers[1]), huge);
  EXPECT_EQ(names.name(numbers[3]), huge + "!");
  // Names added afterwards are found by the next walk, the old ones again.
  EXPECT_EQ(names.add("short"), numbers[2]);
  const uint32_t added = names.add(long_typed + "x");
  EXPECT_EQ(added, asked.size());
  names.resolve(arch);
  EXPECT_EQ(names.entry(added).index, -1);
  EXPECT_EQ(names.entry(numbers[0]).index, 1);
  EXPECT_EQ(names.entry(numbers[2]).index, 0);
  // And a walk again with nothing added finds the same.
  names.resolve(arch);
  EXPECT_EQ(names.entry(added).index, -1);
  EXPECT_EQ(names.entry(numbers[0]).index, 1);
  EXPECT_EQ(names.entry(numbers[2]).index, 0);
}

}  // namespace
}  // namespace vkz
