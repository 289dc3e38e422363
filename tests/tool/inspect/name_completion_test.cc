// End to end: "__complete", what the shell completions ask the tool: the
// names that continue a typed word, a folder once, patterns that select just
// the name, and nothing but a failure where there is no archive.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/fixture_writer.h"
#include "tests/support/test_env.h"

namespace vkz {
namespace {

using testing::run_result;
using testing::run_vkz_tool;

class name_completion_test : public testing::temp_dir_test {
 protected:
  void write_archive() {
    testing::fixture_archive spec;
    spec.entries = {{"units\\tank.bin", "t"},        {"units\\truck.bin", "u"},
                    {"maps\\big map.dat", "m"},      {"units\\deep\\a.bin", "a"},
                    {"top.txt", "x"},                {"units\\deep\\b.bin", "b"},
                    {"odd\\a*b[1]?.txt", "o"},       {"odd\\line\nbreak", "n"},
                    {"maps\\sub\\c.dat", "c"}};
    ASSERT_TRUE(testing::write_archive(spec, work()));
  }
};

// The answers, each ended by NUL, joined by '|' for reading.
std::string answers_of(const run_result& result) {
  std::string joined;
  for (char c : result.output) joined += c == '\0' ? '|' : c;
  return joined;
}

TEST_F(name_completion_test, OffersTheNamesAndFoldersThatContinueTheWord) {
  write_archive();
  const struct {
    const char* kind;
    std::string typed;
    std::string answers;
  } cases[] = {
      // A folder once, in table order, whatever the entries below it.
      {"names", "", "units/|maps/|top.txt|odd/|"},
      {"names", "u", "units/|"},
      {"names", "units/", "units/tank.bin|units/truck.bin|units/deep/|"},
      {"names", "units/t", "units/tank.bin|units/truck.bin|"},
      {"names", "units/deep/", "units/deep/a.bin|units/deep/b.bin|"},
      {"names", "maps/big ", "maps/big map.dat|"},
      {"names", "odd/l", "odd/line\nbreak|"},
      {"names", "units/tank.bin", "units/tank.bin|"},
      {"names", "nothing", ""},
      {"names", "Units/", ""},
      // As patterns: '*', '?' and '[' of a name are written as sets of one.
      {"patterns", "odd/", "odd/a[*]b[[]1][?].txt|odd/line\nbreak|"},
      {"patterns", "odd/a[*]", "odd/a[*]b[[]1][?].txt|"},
      {"patterns", "odd/a[*]b[", "odd/a[*]b[[]1][?].txt|"},
      {"patterns", "units\\de", "units\\deep/|"},
      // A wildcard or a set of several: no name continues what was typed.
      {"patterns", "units/*", ""},
      {"patterns", "units/t?", ""},
      {"patterns", "units/[tu]", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.kind) + " " + c.typed);
    const run_result result = run_vkz_tool({"__complete", c.kind, "--", c.typed});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(answers_of(result), c.answers);
    EXPECT_EQ(result.errors, "");
  }
}

TEST_F(name_completion_test, NoTextIsTheEmptyOne) {
  write_archive();
  const run_result result = run_vkz_tool({"__complete", "names"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(answers_of(result), "units/|maps/|top.txt|odd/|");
}

TEST_F(name_completion_test, AFolderWithoutAnArchiveAnswersNothingAndFails) {
  const run_result result = run_vkz_tool({"__complete", "names", "--", ""});
  EXPECT_EQ(result.status, testing::failure_status);
  EXPECT_EQ(result.output, "");
  EXPECT_NE(result.errors, "");
}

TEST_F(name_completion_test, NoTextListsIt) {
  write_archive();
  EXPECT_EQ(run_vkz_tool({"--help"}).output.find("__complete"), std::string::npos);
  EXPECT_EQ(run_vkz_tool({}).output.find("__complete"), std::string::npos);
  const run_result unknown = run_vkz_tool({"__complete", "files", "--", "u"});
  EXPECT_EQ(unknown.status, testing::failure_status);
  EXPECT_EQ(unknown.output, "");
}

}  // namespace
}  // namespace vkz
