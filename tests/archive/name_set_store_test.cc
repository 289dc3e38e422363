#include "archive/name_set_store.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace vkz {
namespace {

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
