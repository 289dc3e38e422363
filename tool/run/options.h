// The options of the command line. Before the command word stand the run's
// own options (-C DIR, --help, --version); after it, among the arguments,
// those of the command. After the command word a word is an option when it
// begins with "--" (but is not "--" itself), or with '-' and a letter,
// unless it begins with "-inf" or "-nan" in any case, which are numbers; "-0"
// is an option only to a command that takes --null, a number to the others;
// "--" ends the options, and every later word is an argument. An option's value
// is the next word, or the text after '=' ("--jobs=4", "-j=4", also "-j4").
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/messages.h"

namespace vkz {

// The command options, as bits of a command's set of accepted options.
// --help is accepted by every command.
enum option_flag : unsigned {
  option_help = 1u << 0,
  option_quiet = 1u << 1,
  option_jobs = 1u << 2,
  // Picking entries and how they are shown.
  option_include = 1u << 3,
  option_exclude = 1u << 4,
  option_long = 1u << 5,
  option_null = 1u << 6,
  option_float = 1u << 7,
  // Progress on standard error (tool/progress_meter.h).
  option_progress = 1u << 8,
  // For scripts.
  option_json = 1u << 9,
  // Making and compacting archives.
  option_part_size = 1u << 10,
  option_align = 1u << 11,
  option_files_from = 1u << 12,
  option_skip_special = 1u << 13,
  option_keep_changes = 1u << 14,
  // An archive beside a folder.
  option_new = 1u << 15,
  option_add = 1u << 16,
  option_delete = 1u << 17,
  option_dry_run = 1u << 18,
  // The page in the browser.
  option_port = 1u << 19,
  option_no_browser = 1u << 20,
};

// The options that pick entries by name.
inline constexpr unsigned option_patterns = option_include | option_exclude;

struct option_row {
  option_flag flag;
  const char* short_name;  // "-q", or nullptr
  const char* long_name;   // "--quiet"
  const char* value_name;  // "N" for an option that takes a value, or nullptr
  const char* description;
};

// Every command option, in the order help texts list them.
std::span<const option_row> command_option_rows();

// What the options of one run asked for.
struct command_settings {
  bool help = false;
  bool quiet = false;
  unsigned jobs = 0;  // 0: VKZ_JOBS, or the default
  // Picking entries and how they are shown.
  std::vector<std::string> includes;  // -i, in the order given
  std::vector<std::string> excludes;  // -x
  bool long_listing = false;          // -l
  bool null_ends_lines = false;       // -0
  bool float_values = false;          // --float
  bool progress = false;
  bool json = false;
  // Values the commands that take them check and word themselves.
  std::string part_size;   // --part-size N
  std::string align;       // --align N
  std::string files_from;  // -T LIST
  bool skip_special = false;
  bool keep_changes = false;
  bool new_files = false;  // -N: files no entry names
  bool add = false;
  bool remove_missing = false;  // --delete
  bool dry_run = false;
  std::string port;  // --port N
  bool no_browser = false;
};

// The longest pattern -i and -x take, in bytes.
inline constexpr std::size_t max_pattern_size = 4096;

// The highest worker count -j and VKZ_JOBS accept; the lowest is 1.
inline constexpr unsigned max_jobs = 64;

// Whether `word`, after the command word, is an option.
bool is_option_word(const char* word);

// A worker count as -j and VKZ_JOBS take it: decimal digits only, 1 to
// max_jobs.
bool parse_jobs(const char* text, unsigned* jobs);

// The command line with the options taken out: the program's name, the
// command word and the arguments in their order, as the commands read them.
struct command_words {
  std::vector<const char*> argv;
  command_settings settings;
  int argc() const { return static_cast<int>(argv.size()); }
};

// Why the options of a command line were refused: what was wrong, the word
// (or value) it was wrong with, and whether the command's usage lines follow
// the message (an option that is unknown or lacks its value; not for a value
// that is out of range).
struct option_error {
  enum class kind { unknown_option, missing_value, invalid_jobs, pattern_too_long };
  kind what = kind::unknown_option;
  std::string word;
  bool with_usage = false;
};

// Says `error` to `out`: "unknown option %s\n", "option %s needs a value\n",
// "invalid jobs: %s\n" or "pattern too long: %.40s...\n", the word as the
// sink shows names.
void report_option_error(const option_error& error, message_sink& out);

// Takes the options out of argv[2] ... of a command that accepts `accepted`
// (option flags). False, with the message in `error` ("unknown option %s\n",
// "option %s needs a value\n", "invalid jobs: %s\n", "pattern too long:
// %.40s...\n" for one over max_pattern_size bytes), when a word is an option
// the command does not know, lacks its value or has one that is not valid:
// the first such word's message. The options after it are still taken.
bool parse_command_words(int argc, const char* const* argv, unsigned accepted,
                         command_words* words, option_error* error);

// Adds `pattern` to the includes (`flag` option_include) or the excludes of
// `settings`. False, with "pattern too long: %.40s...\n", for one over
// max_pattern_size bytes.
bool take_pattern(option_flag flag, std::string_view pattern, command_settings* settings,
                  option_error* error);

// Without -j, the worker count comes from VKZ_JOBS when it is set and not
// empty. False, with "invalid jobs: %s\n" in `error`, if it is not valid.
bool take_jobs_variable(command_settings* settings, option_error* error);

// The run's own options before the command word.
struct run_settings {
  const char* directory = nullptr;  // -C DIR, --directory DIR
  bool help = false;
  bool version = false;
  int command_index = 0;  // argv index of the command word; argc when there is none
};

// Reads the run's options from argv[1] on, up to the command word: the first
// word that is not one of them. False, with the message in `error`, for a
// word that starts with '-' and is no such option, or -C without its folder.
bool parse_run_options(int argc, const char* const* argv, run_settings* settings,
                       option_error* error);

}  // namespace vkz

