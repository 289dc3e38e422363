#include "archive/name_set.h"
#include "archive/name_set_store.h"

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

// Names kept by their folders' numbers come back as spelled, and are kept
// alike exactly when spelled alike: folders that are empty, at either end,
// spelled with '\\', or past the folder table's room (kept as spelled).
TEST(compact_names_test, NamesComeBackAsSpelledAndMeetOnlyTheirSpelling) {
  std::vector<std::string> spelled = {"",       "a",         "/",        "a/",       "/a",
                                      "a//b",   "a/b/c.bin", "a\\b/c",  "a/b\\c",  "\xC3\xA9/\xC3\xA9",
                                      "a/b/c.bi", "a/b/c.bin ", std::string(300, 'x') + "/y"};
  // Enough distinct folders that the table fills and later names are kept
  // as spelled.
  for (int i = 0; i < 70000; ++i) spelled.push_back(std::to_string(i) + "f/g/n");
  spelled.push_back("a/b/c.bin/d");
  compact_names names;
  std::vector<std::string> kept;
  for (const std::string& name : spelled) {
    const std::string encoded(names.encode(name));
    // Asked again, before it is kept, a name is kept alike.
    EXPECT_EQ(names.encode(name), encoded) << name;
    kept.push_back(encoded);
    names.append(encoded);
  }
  ASSERT_EQ(names.size(), spelled.size());
  // The first of those takes less than its spelling; the last, past the
  // table's room, its spelling after two bytes.
  EXPECT_LT(kept[13].size(), spelled[13].size());
  EXPECT_EQ(kept[13 + 69999].size(), spelled[13 + 69999].size() + 2);
  for (uint32_t number = 0; number < spelled.size(); ++number) {
    ASSERT_EQ(names.text(number), spelled[number]) << number;
    ASSERT_EQ(names.encoded(number), kept[number]) << number;
    ASSERT_EQ(names.encode(spelled[number]), kept[number]) << number;
  }
  for (std::size_t i = 0; i < 13; ++i) {
    for (std::size_t j = 0; j < 13; ++j) {
      EXPECT_EQ(kept[i] == kept[j], i == j) << spelled[i] << " / " << spelled[j];
    }
  }
  uint32_t visited = 0;
  names.for_each_text([&](uint32_t number, std::string_view text) {
    EXPECT_EQ(number, visited);
    EXPECT_EQ(text, spelled[number]);
    ++visited;
  });
  EXPECT_EQ(visited, spelled.size());
}

// A kept name stands for a stored one where both show '/' for every '\\'.
TEST(compact_names_test, ANameShowsAsItsStoredSpellings) {
  compact_names names;
  const std::vector<std::string> typed = {"dir/sub/b.bin", "dir\\sub/b.bin", "b.bin", "dir/"};
  for (const std::string& name : typed) names.append(names.encode(name));
  const struct {
    uint32_t number;
    std::string stored;
    bool shows;
  } cases[] = {
      {0, "dir/sub/b.bin", true},   {0, "dir\\sub\\b.bin", true}, {0, "dir/sub/b.bi", false},
      {0, "dir/sub/b.binx", false}, {0, "dirx/sub/b.bin", false},  {0, "dir", false},
      {1, "dir/sub\\b.bin", true},  {1, "dir/sub/b.bix", false},   {2, "b.bin", true},
      {2, "a.bin", false},          {3, "dir\\", true},            {3, "dir/x", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(names.shows_as(c.number, c.stored), c.shows) << typed[c.number] << " / " << c.stored;
  }
  // Spelled alike is byte for byte.
  for (uint32_t number = 0; number < typed.size(); ++number) {
    for (std::size_t other = 0; other < typed.size(); ++other) {
      EXPECT_EQ(names.spelled(number, typed[other]), number == other) << typed[other];
    }
    EXPECT_FALSE(names.spelled(number, typed[number] + "x"));
    EXPECT_FALSE(names.spelled(number, typed[number].substr(1)));
  }
}

}  // namespace
}  // namespace vkz
