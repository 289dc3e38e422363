// The PowerShell completion, checked by its text where PowerShell is
// missing (here, and under wine): it registers a native completer, offers
// for each command what the bash completion offers, both being made from the
// command table, asks the tool for entry names, and its brackets and quotes
// pair up.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/test_env.h"

namespace vkz {
namespace {

using testing::read_file;

// What a completion says of one command: its options, those that take a
// value, what its operands are and whether the last repeats, each as the
// script's words in one line.
struct command_grammar {
  std::string options;
  std::string valued;
  std::string kinds;
  bool repeats = false;
  bool operator==(const command_grammar&) const = default;
};

// The text between `open` and `close` after `from` in `line`.
std::string between(const std::string& line, const std::string& open, const std::string& close,
                    std::size_t from = 0) {
  const std::size_t start = line.find(open, from);
  if (start == std::string::npos) return "<missing " + open + ">";
  const std::size_t end = line.find(close, start + open.size());
  return line.substr(start + open.size(), end - start - open.size());
}

// "'a', 'b'" as "a b".
std::string plain_words(std::string list) {
  std::string words;
  for (char c : list) {
    if (c == '\'') continue;
    if (c == ',') continue;
    words += c;
  }
  return words;
}

#ifndef _WIN32
// The bash completion's cases: "    WORD) options='...' valued='...' kinds=(...) [repeats=1] ;;".
std::map<std::string, command_grammar> bash_grammar(const std::string& script) {
  std::map<std::string, command_grammar> commands;
  std::istringstream lines(script);
  for (std::string line; std::getline(lines, line);) {
    const std::size_t word_end = line.find(") options='");
    if (word_end == std::string::npos) continue;
    commands[line.substr(line.find_first_not_of(' '), word_end - line.find_first_not_of(' '))] = {
        between(line, "options='", "'"), between(line, "valued='", "'"),
        between(line, "kinds=(", ")"), line.find("repeats=1") != std::string::npos};
  }
  return commands;
}
#endif

// The PowerShell completion's cases: "'WORD' { $options = @(...); ... }".
std::map<std::string, command_grammar> powershell_grammar(const std::string& script) {
  std::map<std::string, command_grammar> commands;
  std::istringstream lines(script);
  for (std::string line; std::getline(lines, line);) {
    const std::size_t word_end = line.find("' { $options = @(");
    if (word_end == std::string::npos) continue;
    const std::size_t word_start = line.find('\'') + 1;
    commands[line.substr(word_start, word_end - word_start)] = {
        plain_words(between(line, "$options = @(", ")")),
        plain_words(between(line, "$valued = @(", ")")),
        plain_words(between(line, "$kinds = @(", ")")),
        line.find("$repeats = $true") != std::string::npos};
  }
  return commands;
}

// Whether every (, [ and { of the script outside its strings and comments
// is closed, in order, and every string ends: '...' (with '' inside),
// "..." (with ` escapes).
bool brackets_pair_up(const std::string& script) {
  std::string open;
  for (std::size_t k = 0; k < script.size(); ++k) {
    const char c = script[k];
    if (c == '#') {
      k = script.find('\n', k);
      if (k == std::string::npos) break;
    } else if (c == '\'') {
      for (++k; k < script.size() && !(script[k] == '\'' && script[k + 1] != '\''); ++k) {
        if (script[k] == '\'') ++k;  // '' inside
      }
      if (k >= script.size()) return false;
    } else if (c == '"') {
      for (++k; k < script.size() && script[k] != '"'; ++k) {
        if (script[k] == '`') ++k;
      }
      if (k >= script.size()) return false;
    } else if (c == '(' || c == '[' || c == '{') {
      open += c;
    } else if (c == ')' || c == ']' || c == '}') {
      const char opening = c == ')' ? '(' : c == ']' ? '[' : '{';
      if (open.empty() || open.back() != opening) return false;
      open.pop_back();
    }
  }
  return open.empty();
}

// Each test in a folder of its own: the tool's runs leave their captures
// there.
class powershell_completion_test : public testing::temp_dir_test {};

TEST_F(powershell_completion_test, RegistersANativeCompleterThatAsksTheTool) {
  const std::string script = read_file(VKZ_POWERSHELL_COMPLETION_PATH);
  ASSERT_FALSE(script.empty());
  for (const char* part :
       {"Register-ArgumentCompleter -Native -CommandName @('vkz_tool', 'vkz_tool.exe')",
        "param($wordToComplete, $commandAst, $cursorPosition)",
        "$arguments += @('__complete', $kind, '--')", "if ($LASTEXITCODE -ne 0) { return @() }",
        "[System.Management.Automation.CompletionResult]::new(",
        "'-i' { return 'patterns' }", "'--include' { return 'patterns' }",
        "'-j' { return 'none' }", "'--directory'"}) {
    EXPECT_NE(script.find(part), std::string::npos) << part;
  }
  // Plain ASCII, which every PowerShell reads whatever its code page.
  for (char c : script) EXPECT_TRUE(c > 0 && c < 0x7F) << static_cast<int>(c);
  EXPECT_TRUE(brackets_pair_up(script));
}

TEST_F(powershell_completion_test, OffersForEachCommandWhatTheBashCompletionOffers) {
  const std::map<std::string, command_grammar> powershell =
      powershell_grammar(read_file(VKZ_POWERSHELL_COMPLETION_PATH));
  const std::vector<std::string> words = testing::every_command_word();
  ASSERT_GE(words.size(), 13u);
  for (const std::string& word : words) {
    EXPECT_EQ(powershell.count(word), 1u) << word;
  }
  EXPECT_EQ(powershell.size(), words.size());
  const command_grammar extract_all = {
      "-q --quiet -j --jobs -i --include -x --exclude -p --progress -h --help",
      "-j --jobs -i --include -x --exclude", "dirs patterns", true};
  EXPECT_EQ(powershell.at("extract_all"), extract_all);
  EXPECT_EQ(powershell.at("replace_file").kinds, "names files");
#ifndef _WIN32
  EXPECT_EQ(powershell, bash_grammar(read_file(VKZ_COMPLETION_SCRIPT_PATH)));
#endif
}

}  // namespace
}  // namespace vkz
