#include "tool/select/name_pattern.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vkz {
namespace {

TEST(name_pattern_test, SelectsByEveryForm) {
  const struct {
    const char* pattern;
    const char* name;
    bool selected;
  } cases[] = {
      // Plain characters, case counted.
      {"a.bin", "a.bin", true},
      {"a.bin", "A.bin", false},
      {"a.bin", "a.bin2", false},
      {"a.bin", "xa.bin", false},
      {"", "a", false},
      // '*': any run but '/'.
      {"*.dds", "top.dds", true},
      {"*.dds", ".dds", true},
      {"*.dds", "units/top.dds", false},
      {"units/*.dds", "units/top.dds", true},
      {"units/*.dds", "units/a/top.dds", false},
      {"t*p*s", "top.dds", true},
      {"*", "top.dds", true},
      {"*", "units/top.dds", true},  // by the leading folder
      // "**": any run, '/' included.
      {"units/**", "units/a/b/c.bin", true},
      {"u**n", "units/a/bin", true},
      {"**.dds", "a/b/top.dds", true},
      {"**.dds", "a/b/top.dd", false},
      // "**/": whole folders, none at all included.
      {"**/*.dds", "top.dds", true},
      {"**/*.dds", "a/b/top.dds", true},
      {"**/*.dds", "a/b/top.bin", false},
      {"units/**/tank.bin", "units/tank.bin", true},
      {"units/**/tank.bin", "units/a/b/tank.bin", true},
      {"units/**/tank.bin", "units/atank.bin", false},
      {"***/x", "a/b/x", true},
      // '?': one character but '/'.
      {"?.bin", "a.bin", true},
      {"?.bin", "ab.bin", false},
      {"?.bin", ".bin", false},
      {"a?b", "a/b", false},
      // Sets, ranges and negated sets, never '/'.
      {"[abc].bin", "b.bin", true},
      {"[abc].bin", "d.bin", false},
      {"[a-c].bin", "c.bin", true},
      {"[a-c].bin", "C.bin", false},
      {"[!abc].bin", "d.bin", true},
      {"[!abc].bin", "a.bin", false},
      {"a[!x]b", "a/b", false},
      {"[]x].bin", "].bin", true},
      {"[!]x].bin", "].bin", false},
      {"[a-].bin", "-.bin", true},
      {"[-a].bin", "-.bin", true},
      {"[c-a].bin", "b.bin", false},
      {"[ab", "[ab", true},  // no closing ']': ordinary characters
      {"[ab", "a", false},
      // '\' stands for '/'.
      {"units\\tank.bin", "units/tank.bin", true},
      {"units\\*", "units/tank.bin", true},
      // Nothing else is special.
      {"a+b(c){d}.^$|", "a+b(c){d}.^$|", true},
      {"a.b", "axb", false},
      // A leading folder, whole.
      {"units", "units/tank.bin", true},
      {"units", "units/a/tank.bin", true},
      {"units/a", "units/a/tank.bin", true},
      {"unit", "units/tank.bin", false},
      {"units/", "units/tank.bin", false},
      {"tank.bin", "units/tank.bin", false},
      {"u*s", "units/tank.bin", true},
      {"?", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " against " + c.name);
    EXPECT_EQ(name_pattern(c.pattern).selects(c.name), c.selected);
  }
}

TEST(name_pattern_test, MatchesOnlyTheWholeText) {
  EXPECT_TRUE(name_pattern("units").matches("units"));
  EXPECT_FALSE(name_pattern("units").matches("units/tank.bin"));
  EXPECT_TRUE(name_pattern("*").matches(""));
  EXPECT_EQ(name_pattern("a\\b").text(), "a\\b");
}

// Many stars against a long text that almost matches take steps in
// proportion to the two lengths, never a step per way of splitting the text.
TEST(name_pattern_test, StarsDoNotMultiplyTheWork) {
  const std::string pattern = std::string(60, '*').insert(0, "a*a*a*a*a*a*a*a*a*a*") + "b";
  const std::string name(20000, 'a');
  EXPECT_FALSE(name_pattern(pattern).selects(name));
  EXPECT_TRUE(name_pattern(pattern).selects(name + "b"));
}

TEST(name_selection_test, CombinesIncludesAndExcludes) {
  const std::vector<std::string> names = {"top.dds", "units/tank.bin", "units/tank.dds",
                                          "maps/a.dds", "maps/b.bin"};
  const struct {
    std::vector<std::string> includes;
    std::vector<std::string> excludes;
    std::vector<bool> selected;
    std::vector<std::string> unmatched;
  } cases[] = {
      {{}, {}, {true, true, true, true, true}, {}},
      {{"**/*.dds"}, {}, {true, false, true, true, false}, {}},
      {{"units", "maps/*"}, {"**.dds"}, {false, true, false, false, true}, {}},
      {{}, {"units"}, {true, false, false, true, true}, {}},
      {{}, {"units", "top.dds"}, {false, false, false, true, true}, {}},
      // An include that only excluded entries match has matched; one that
      // matches nothing is named, in the order given.
      {{"nothing*", "units", "x"}, {"units"}, {false, false, false, false, false},
       {"nothing*", "x"}},
  };
  for (const auto& c : cases) {
    name_selection selection(c.includes, c.excludes);
    std::vector<bool> selected;
    for (const std::string& name : names) selected.push_back(selection.selects(name));
    EXPECT_EQ(selected, c.selected);
    EXPECT_EQ(selection.unmatched_includes(), c.unmatched);
  }
}

}  // namespace
}  // namespace vkz
