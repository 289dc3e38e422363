// Which words are options, how worker counts read, and how names show on a
// terminal.
#include <gtest/gtest.h>

#include <string>

#include "tool/run/name_display.h"
#include "tool/run/options.h"

namespace vkz {
namespace {

TEST(options_test, WordsThatAreOptions) {
  for (const char* word : {"--help", "--x", "-h", "-v", "-Z", "-json", "--inf", "---"}) {
    EXPECT_TRUE(is_option_word(word)) << word;
  }
  for (const char* word : {"--", "-", "-5", "-0x10", "-.5", "-inf", "-INF", "-infinity", "-Inf",
                           "-nan", "-NaN", "-nan(0x1)", "-nanx", "x-y", "", "-_a", "-é"}) {
    EXPECT_FALSE(is_option_word(word)) << word;
  }
}

TEST(options_test, WorkerCounts) {
  const struct {
    const char* text;
    unsigned jobs;  // 0: invalid
  } cases[] = {{"1", 1}, {"64", 64}, {"08", 8}, {"0", 0},   {"65", 0},  {"-1", 0}, {"+4", 0},
               {" 4", 0}, {"4 ", 0}, {"0x4", 0}, {"abc", 0}, {"", 0},   {"1000", 0}};
  for (const auto& c : cases) {
    unsigned jobs = 0;
    EXPECT_EQ(parse_jobs(c.text, &jobs), c.jobs != 0) << c.text;
    if (c.jobs != 0) {
      EXPECT_EQ(jobs, c.jobs) << c.text;
    }
  }
}

TEST(options_test, OptionsStandAnywhereAndTakeValuesEitherWay) {
  const char* argv[] = {"vkz_tool", "extract_all", "-q",      "out",   "--jobs=3",
                        "--",       "-j",          "--progress"};
  command_words words;
  option_error error;
  ASSERT_TRUE(parse_command_words(8, argv, option_quiet | option_jobs, &words, &error));
  EXPECT_TRUE(words.settings.quiet);
  EXPECT_EQ(words.settings.jobs, 3u);
  ASSERT_EQ(words.argc(), 5);
  EXPECT_STREQ(words.argv[2], "out");
  EXPECT_STREQ(words.argv[3], "-j");
  EXPECT_STREQ(words.argv[4], "--progress");

  const char* next_word[] = {"vkz_tool", "extract_all", "-j", "5", "out"};
  command_words second;
  ASSERT_TRUE(parse_command_words(5, next_word, option_jobs, &second, &error));
  EXPECT_EQ(second.settings.jobs, 5u);
  ASSERT_EQ(second.argc(), 3);
  EXPECT_STREQ(second.argv[2], "out");
}

TEST(options_test, NamesShowEscapedOnATerminal) {
  const struct {
    std::string name;
    std::string shown;
  } cases[] = {
      {"plain/name.bin", "plain/name.bin"},
      {"two\nlines", "two\\nlines"},
      {"tab\there", "tab\\there"},
      {"\x1B[31mred", "\\x1B[31mred"},
      {std::string("nul\0x", 5), "nul\\x00x"},
      {"del\x7F", "del\\x7F"},
      {"csi\xC2\x9B", "csi\\xC2\\x9B"},
      {"caf\xC3\xA9 \xC2\xA0", "caf\xC3\xA9 \xC2\xA0"},
      {"\a\b\v\f\r", "\\a\\b\\v\\f\\r"},
      // Bytes that are not UTF-8: a lone CSI, a cut sequence, Latin-1.
      {"lone\x9B[2J", "lone\\x9B[2J"},
      {"cut\xE2\x82", "cut\\xE2\\x82"},
      {"caf\xE9", "caf\\xE9"},
      {"back\\slash \xE2\x82\xAC", "back\\\\slash \xE2\x82\xAC"},
  };
  for (const auto& c : cases) {
    std::string shown;
    append_displayed_name(shown, c.name, true);
    EXPECT_EQ(shown, c.shown);
    std::string raw;
    append_displayed_name(raw, c.name, false);
    EXPECT_EQ(raw, c.name);
  }
}

}  // namespace
}  // namespace vkz
