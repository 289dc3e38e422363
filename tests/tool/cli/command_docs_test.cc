// End to end: the manual page renders and names every command; the bash
// completion completes command words, options and entry names.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/fixture_writer.h"
#include "tests/support/test_env.h"

namespace vkz {
namespace {

#ifndef _WIN32
using testing::read_file;

class command_docs_test : public testing::temp_dir_test {
 protected:
  // Runs `command` with the shell; its standard output, or "<failed>".
  std::string shell_output(const std::string& command) const {
    const std::string capture = (work().parent_path() / "shell.capture").string();
    std::string line = command;
    line += " > '";
    line += capture;
    line += "'";
    if (std::system(line.c_str()) != 0) return "<failed>";
    return read_file(capture);
  }
  // What the completion offers for the words typed so far, the last being
  // the one completed; one answer a line.
  std::string completions(const std::vector<std::string>& typed) const {
    std::string line =
        "bash -c 'source \"$0\"; COMP_WORDS=(\"$@\"); COMP_CWORD=$(($# - 1)); "
        "_vkz_tool; printf \"%s\\n\" \"${COMPREPLY[@]}\"' '" VKZ_COMPLETION_SCRIPT_PATH "' '";
    line += testing::vkz_tool_path();
    line += '\'';
    for (const std::string& word : typed) {
      line += " '";
      line += word;
      line += '\'';
    }
    return shell_output(line);
  }
};

TEST_F(command_docs_test, TheManualPageRendersAndNamesEveryCommand) {
  const std::string page = read_file(VKZ_MANUAL_PAGE_PATH);
  ASSERT_FALSE(page.empty());
  std::string rendered = page;
  if (std::system("command -v groff > /dev/null 2>&1") == 0) {
    const std::string errors = (work().parent_path() / "groff.errors").string();
    std::string line = "groff -man -Tascii -ww '" VKZ_MANUAL_PAGE_PATH "' 2> '";
    line += errors;
    line += "' | col -b";
    rendered = shell_output(line);
    EXPECT_EQ(read_file(errors), "");
  }
  const std::vector<std::string> commands = testing::every_command_word();
  ASSERT_GE(commands.size(), 13u);
  for (const std::string& command : commands) {
    EXPECT_NE(rendered.find(std::string("vkz_tool ") + command), std::string::npos) << command;
  }
  for (const char* option : {"--directory", "--quiet", "--jobs", "--progress", "--help"}) {
    EXPECT_NE(rendered.find(option), std::string::npos) << option;
  }
}

// The sections a manual page is read by, in their order; the rules of
// patterns stand once, where the commands' text refers to them; and the NaN
// forms write_float takes are named in the manual and in its help.
TEST_F(command_docs_test, TheManualHasItsSectionsAndNamesTheNanForms) {
  const std::string page = read_file(VKZ_MANUAL_PAGE_PATH);
  std::size_t at = 0;
  for (const char* section : {"NAME", "SYNOPSIS", "DESCRIPTION", "COMMANDS", "OPTIONS",
                              "PATTERNS", "EXAMPLES", "ENVIRONMENT", "EXIT STATUS", "FILES"}) {
    const std::size_t found = page.find(std::string(".SH ") + section + "\n", at);
    EXPECT_NE(found, std::string::npos) << section;
    if (found != std::string::npos) at = found;
  }
  const std::size_t rules = page.find("\\-i and \\-x pick entries by name");
  EXPECT_NE(rules, std::string::npos);
  EXPECT_EQ(page.find("\\-i and \\-x pick entries by name", rules + 1), std::string::npos);
  EXPECT_NE(page.find("PATTERN: see PATTERNS."), std::string::npos);
  EXPECT_NE(page.find("nan(0x1) ... nan(0x7fffff)"), std::string::npos);
  const testing::run_result help = testing::run_vkz_tool({"write_float", "--help"});
  EXPECT_NE(help.output.find("-nan(0x1) ... -nan(0x7fffff)"), std::string::npos) << help.output;
}

TEST_F(command_docs_test, TheCompletionCompletesWordsOptionsAndEntryNames) {
  if (std::system("command -v bash > /dev/null 2>&1") != 0) GTEST_SKIP() << "no bash";
  testing::fixture_archive spec;
  spec.entries = {{"units\\tank.bin", "t"}, {"units\\truck.bin", "u"}, {"maps\\big.dat", "m"}};
  ASSERT_TRUE(testing::write_archive(spec, work()));
  const struct {
    std::vector<std::string> typed;
    std::string answers;
  } cases[] = {
      {{"extract_a"}, "extract_all\n"},
      {{"write_"}, "write_float\nwrite_uint\n"},
      {{"--ver"}, "--version\n"},
      {{"extract_all", "--q"}, "--quiet\n"},
      {{"extract_all", "out", "-"},
       "-q\n--quiet\n-j\n--jobs\n-i\n--include\n-x\n--exclude\n-p\n--progress\n-h\n--help\n"},
      {{"list_files", "--"}, "--include\n--exclude\n--long\n--null\n--json\n--help\n"},
      {{"changes", "--"}, "--include\n--exclude\n--float\n--json\n--help\n"},
      {{"extract_file", "units/t"}, "units/tank.bin\nunits/truck.bin\n"},
      {{"write_uint", "-q", "m"}, "maps/\n"},
      {{"write_uint", "-q", "maps/"}, "maps/big.dat\n"},
      {{"read_uint", "units/tank.bin", "u"}, "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed.back());
    EXPECT_EQ(completions(c.typed), c.answers);
  }
  // With -C the names are those of the archive in that folder.
  std::filesystem::create_directory(work() / "elsewhere");
  std::filesystem::current_path(work() / "elsewhere");
  EXPECT_EQ(completions({"-C", "..", "extract_file", "maps/"}), "maps/big.dat\n");
  EXPECT_EQ(completions({"extract_file", "maps/"}), "\n");
  std::filesystem::current_path(work());
}
#endif

}  // namespace
}  // namespace vkz
