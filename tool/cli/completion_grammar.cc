/*
 * Turns the command table into what a shell completion has to know: each command's options, the
 * kind of each operand, and whether the last operand repeats. Options come from a row's flags, but
 * operands are parsed out of its synopsis, so the wording and brackets of a synopsis are input
 * here and not just help text. An argument name that kind_of_argument does not know completes to
 * nothing.
 */
#include "tool/cli/completion_grammar.h"

#include <algorithm>
#include <sstream>

#include "tool/cli/command_table.h"
#include "tool/run/options.h"

namespace vkz {
namespace {

// The operands a synopsis names after "vkz_tool WORD", options left out:
// "[-i|-x PATTERN]..." and "[-l]" are options, "[DIR [PATTERN]...]" two
// operands of which the last repeats.
void read_synopsis(const char* synopsis, command_completion* command) {
  std::istringstream words(synopsis);
  std::string word;
  words >> word >> word;  // "vkz_tool", the command word
  std::size_t depth = 0;         // the brackets open before the word
  std::size_t option_depth = 0;  // the depth inside an option's brackets; 0 outside one
  while (words >> word) {
    // For "[DIR [PATTERN]...]" the word "[DIR" raises depth to 1 and adds a folder operand;
    // "[PATTERN]...]" raises it to 2, adds a pattern operand that repeats, and its two closing
    // brackets bring depth back to 0.
    const std::size_t opening = std::min(word.find_first_not_of('['), word.size());
    const std::size_t end = std::min(word.find_first_of("].", opening), word.size());
    const std::string_view name = std::string_view(word).substr(opening, end - opening);
    const auto closing = static_cast<std::size_t>(std::count(word.begin(), word.end(), ']'));
    depth += opening;
    if (option_depth == 0 && opening > 0 && name.starts_with('-')) option_depth = depth;
    if (option_depth == 0) {
      command->operands.push_back(kind_of_argument(name));
      // Overwritten by each operand, so the last one decides.
      command->last_repeats = word.find("...") != std::string::npos;
    }
    depth -= std::min(closing, depth);
    // In "[-T LIST]" the option opens at depth 1, so LIST is passed over as its value; the bracket
    // after LIST drops depth to 0 and operands count again.
    if (depth < option_depth) option_depth = 0;
  }
}

std::vector<option_completion> spellings_of(const option_row& option) {
  std::vector<option_completion> spellings;
  for (const char* name : {option.short_name, option.long_name}) {
    if (name == nullptr) continue;
    spellings.push_back({name, option.value_name != nullptr,
                         option.value_name != nullptr ? kind_of_argument(option.value_name)
                                                      : completion_kind::none});
  }
  return spellings;
}

}  // namespace

const char* completion_kind_word(completion_kind kind) {
  switch (kind) {
    case completion_kind::names: return "names";
    case completion_kind::patterns: return "patterns";
    case completion_kind::folders: return "dirs";
    case completion_kind::paths: return "files";
    case completion_kind::none: break;
  }
  return "none";
}

completion_kind kind_of_argument(std::string_view name) {
  if (name == "NAME" || name == "OLD" || name == "NEW") return completion_kind::names;
  if (name == "PATTERN") return completion_kind::patterns;
  if (name == "DIR") return completion_kind::folders;
  if (name == "FILE" || name == "LIST" || name == "SOURCE" || name == "PATH") {
    return completion_kind::paths;
  }
  return completion_kind::none;
}

void fill_marker(std::string* text, std::string_view marker, const std::string& with) {
  // Only the first marker is replaced, and a text without one stays as it is.
  const std::size_t at = text->find(marker);
  if (at != std::string::npos) text->replace(at, marker.size(), with);
}

std::vector<command_completion> command_completions() {
  std::vector<command_completion> commands;
  for (const command_row& row : command_rows()) {
    command_completion command{row.word, {}, {}, false};
    for (const option_row& option : command_option_rows()) {
      // Rows do not list option_help, so it is added here and every command offers it.
      if (((row.options | option_help) & option.flag) == 0) continue;
      const std::vector<option_completion> spellings = spellings_of(option);
      command.options.insert(command.options.end(), spellings.begin(), spellings.end());
    }
    read_synopsis(row.synopsis, &command);
    commands.push_back(std::move(command));
  }
  return commands;
}

std::vector<option_completion> valued_options() {
  std::vector<option_completion> valued;
  for (const option_row& option : command_option_rows()) {
    if (option.value_name == nullptr) continue;
    const std::vector<option_completion> spellings = spellings_of(option);
    valued.insert(valued.end(), spellings.begin(), spellings.end());
  }
  return valued;
}

}  // namespace vkz
