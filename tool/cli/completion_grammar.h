// What the shell completions complete, made from the command table: each
// command's options, which of them take a value and what that value is, and
// what each operand is. The bash and the PowerShell completion are both
// written from it, so that they offer the same.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vkz {

// What a word is completed with.
enum class completion_kind {
  none,      // nothing: a number, a value
  names,     // entry names, folder by folder
  patterns,  // entry names as patterns that select just them
  folders,   // folders
  paths,     // files and folders
};

// The word the scripts use for a kind: "none", "names", "patterns", "dirs",
// "files".
const char* completion_kind_word(completion_kind kind);

// An option's spelling ("-i", "--include") and, when it takes a value from
// the next word or after '=', what that value is.
struct option_completion {
  std::string spelling;
  bool takes_value = false;
  completion_kind value = completion_kind::none;
};

struct command_completion {
  const char* word;
  std::vector<option_completion> options;  // every spelling it accepts, --help included
  std::vector<completion_kind> operands;   // in order, as the synopsis names them
  bool last_repeats = false;               // the synopsis ends with "...": the last repeats
};

// Every listed command, in table order.
std::vector<command_completion> command_completions();

// Every spelling of every option that takes a value, with its kind.
std::vector<option_completion> valued_options();

// What an operand or an option's value named `name` in a synopsis is: NAME,
// OLD and NEW an entry, PATTERN a pattern, DIR a folder, FILE, LIST, SOURCE
// or PATH a file or folder.
completion_kind kind_of_argument(std::string_view name);

// Puts `with` in the place of the first `marker` in `text`: a script's
// generated part.
void fill_marker(std::string* text, std::string_view marker, const std::string& with);

}  // namespace vkz
