#include "tool/cli/help_text.h"

#include <cstring>
#include <string>
#include <vector>

#include "tool/run/options.h"

namespace vkz {
namespace {

constexpr const char* exit_status_line = "Exit status: 0 on success, 255 (-1) on any failure.\n";

// "-q, --quiet" or "--jobs N": how an option is written.
std::string option_spelling(const option_row& option) {
  std::string text;
  if (option.short_name != nullptr) text = std::string(option.short_name) + ", ";
  text += option.long_name;
  if (option.value_name != nullptr) {
    text += ' ';
    text += option.value_name;
  }
  return text;
}

// Where the options' descriptions start: after the longest spelling,
// "-i, --include PATTERN", and two blanks.
constexpr std::size_t option_column = 23;

void append_padded(std::string& text, const std::string& left, std::size_t width) {
  text += left;
  text.append(left.size() < width ? width - left.size() : 1, ' ');
}

// The words of the commands that do `extra` with the words past their
// operands: "a, b and c".
std::string commands_whose_extra(extra_operands extra) {
  std::vector<const char*> words;
  for (const command_row& row : command_rows()) {
    if (row.operands.extra == extra) words.push_back(row.word);
  }
  std::string text;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i > 0) text += i + 1 == words.size() ? " and " : ", ";
    text += words[i];
  }
  return text;
}

// `text` in lines of at most 88 characters, broken at blanks, each ended.
std::string wrapped(const std::string& text) {
  constexpr std::size_t width = 88;
  std::string lines;
  std::size_t line_start = 0;
  std::size_t word_start = 0;
  while (word_start < text.size()) {
    std::size_t word_end = text.find(' ', word_start);
    if (word_end == std::string::npos) word_end = text.size();
    const std::size_t line_length = lines.size() - line_start;
    if (line_length > 0 && line_length + 1 + (word_end - word_start) > width) {
      lines += '\n';
      line_start = lines.size();
    } else if (line_length > 0) {
      lines += ' ';
    }
    lines.append(text, word_start, word_end - word_start);
    word_start = word_end + 1;
  }
  return lines + '\n';
}

}  // namespace

std::string usage_text() {
  std::string text;
  for (const command_row& row : command_rows()) {
    if (!row.in_usage_text) continue;
    if (!text.empty()) text += "\n";
    for (const char* line : row.usage) {
      if (line != nullptr) {
        text += line;
        text += '\n';
      }
    }
  }
  return text;
}

std::string short_usage_text(const command_row& row) {
  std::string text;
  for (const command_row& other : command_rows()) {
    const bool same = &other == &row || (row.usage_group != nullptr && other.usage_group != nullptr &&
                                         std::strcmp(row.usage_group, other.usage_group) == 0);
    if (!same) continue;
    for (const char* line : other.usage) {
      if (line != nullptr) {
        text += line;
        text += '\n';
      }
    }
  }
  return text;
}

std::string option_lines(const command_row& row, const char* indent) {
  std::string text;
  for (const option_row& option : command_option_rows()) {
    if (((row.options | option_help) & option.flag) == 0) continue;
    text += indent;
    append_padded(text, option_spelling(option), option_column);
    text += option.description;
    text += '\n';
  }
  return text;
}

std::string tool_help_text(const char* version) {
  std::string text = std::string("vkz_tool ") + version +
                     ": lists, extracts and patches the split archive datafile.vkz, "
                     "datafile.vkz1 ...\nin the current directory.\n\n"
                     "Usage: vkz_tool [-C DIR] COMMAND [OPTION]... [ARGUMENT]...\n\nCommands:\n";
  for (const command_row& row : command_rows()) {
    text += "  ";
    text += row.synopsis;
    text += "\n      ";
    text += row.description;
    text += '\n';
  }
  text +=
      "  vkz_tool --help | -h\n      prints this text\n"
      "  vkz_tool --version\n      prints the version\n"
      "  vkz_tool COMMAND --help | -h\n      prints the command's help and opens nothing\n\n"
      "Before the command word:\n"
      "  -C DIR, --directory DIR\n      runs as if started in DIR\n"
      "After it, among the arguments, for the commands that take them:\n";
  for (const option_row& option : command_option_rows()) {
    text += "  ";
    append_padded(text, option_spelling(option), option_column);
    text += option.description;
    text += '\n';
  }
  text += wrapped("\"--\" ends the options: every later word is an argument. A word a command "
                  "does not take is refused (\"unexpected argument\"); " +
                  commands_whose_extra(extra_operands::ignored) +
                  " ignore the words past their operands, with a notice on standard error, "
                  "and " +
                  commands_whose_extra(extra_operands::selected) +
                  " take them as patterns, as -i does.");
  text +=
      "\n"
      "Environment: VKZ_JOBS=N sets extract_all's workers (1 to 64).\n";
  return text + exit_status_line;
}

std::string command_help_text(const command_row& row) {
  std::string text = std::string("Usage: ") + row.synopsis + "\n\n" + row.details +
                     "\nOptions, anywhere among the arguments (\"--\" ends them):\n" +
                     option_lines(row, "  ");
  text +=
      "\nRuns on the archive datafile.vkz in the current directory, or in DIR with\n"
      "vkz_tool -C DIR " + std::string(row.word) + " ...\n";
  return text + exit_status_line;
}

}  // namespace vkz
