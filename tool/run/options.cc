#include "tool/run/options.h"

#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>

#include "base/ascii.h"
#include "tool/run/message_texts.h"
#include "tool/run/name_display.h"

namespace vkz {
namespace {

constexpr option_row option_rows[] = {
    {option_quiet, "-q", "--quiet", nullptr,
     "prints no names and no report lines; a summary line and failures are still printed"},
    {option_jobs, "-j", "--jobs", "N",
     "extracts with N workers (1 to 64; default: VKZ_JOBS, or the machine's threads up to 8)"},
    // Picking entries and how they are shown.
    {option_include, "-i", "--include", "PATTERN",
     "picks the entries PATTERN selects (repeatable; see PATTERNS)"},
    {option_exclude, "-x", "--exclude", "PATTERN",
     "leaves out the entries PATTERN selects (repeatable)"},
    {option_long, "-l", "--long", nullptr,
     "prints size, part file and offset in it of the first byte, and name"},
    {option_null, "-0", "--null", nullptr, "ends every line with a NUL byte instead of a line break"},
    {option_float, nullptr, "--float", nullptr, "prints the values as floats"},
    {option_progress, "-p", "--progress", nullptr,
     "shows progress on standard error: one line rewritten on a terminal, else a line a tenth"},
    {option_json, nullptr, "--json", nullptr,
     "prints one JSON document on standard output, for scripts"},
    // Making and compacting archives.
    {option_part_size, nullptr, "--part-size", "N", "makes parts of N bytes"},
    {option_align, nullptr, "--align", "N",
     "starts every entry's data at an offset N divides (a power of two up to 4096)"},
    {option_files_from, "-T", "--files-from", "LIST",
     "takes the files in the order of LIST, one path a line (- for standard input)"},
    {option_skip_special, nullptr, "--skip-special", nullptr,
     "skips links and other files that are not regular, naming each"},
    {option_keep_changes, nullptr, "--keep-changes", nullptr,
     "packs the archive as it is now, with the changes backup.tmp records"},
    // An archive beside a folder.
    {option_new, "-N", "--new", nullptr, "also names the files that no entry names"},
    {option_add, nullptr, "--add", nullptr, "adds the files that no entry names"},
    {option_delete, nullptr, "--delete", nullptr, "removes the entries whose file is missing"},
    {option_dry_run, nullptr, "--dry-run", nullptr, "prints what would change and changes nothing"},
    // The page in the browser.
    {option_port, nullptr, "--port", "N", "listens on port N (default: a free one)"},
    {option_no_browser, nullptr, "--no-browser", nullptr, "opens no browser"},
    {option_help, "-h", "--help", nullptr, "prints this help and opens nothing"},
};

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         ascii_equal_ignoring_case(text.substr(0, prefix.size()), prefix);
}

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The row whose name `word` spells, with the value, if any, that follows
// '=' or, for a short name, the rest of the word.
const option_row* find_option(std::string_view word, std::string_view* attached, bool* has_value) {
  for (const option_row& row : option_rows) {
    for (const char* name : {row.short_name, row.long_name}) {
      if (name == nullptr) continue;
      const std::string_view spelled(name);
      if (word == spelled) {
        *has_value = false;
        return &row;
      }
      if (word.substr(0, spelled.size()) != spelled) continue;
      const std::string_view rest = word.substr(spelled.size());
      const bool short_form = spelled.size() == 2;
      if (rest[0] == '=' || (short_form && row.value_name != nullptr)) {
        *attached = rest[0] == '=' ? rest.substr(1) : rest;
        *has_value = true;
        return &row;
      }
    }
  }
  return nullptr;
}

// Takes the option `word` (and, when it needs one, its value from the next
// word) into `settings`. False, with the message, if it is not valid.
bool take_option(const char* word, const char* next, unsigned accepted, bool* used_next,
                 command_settings* settings, option_error* error) {
  std::string_view attached;
  bool has_value = false;
  const option_row* row = find_option(word, &attached, &has_value);
  if (row == nullptr || ((accepted | option_help) & row->flag) == 0 ||
      (has_value && row->value_name == nullptr)) {
    *error = {option_error::kind::unknown_option, word, true};
    return false;
  }
  std::string value(attached);
  if (row->value_name != nullptr && !has_value) {
    if (next == nullptr) {
      *error = {option_error::kind::missing_value, word, true};
      return false;
    }
    value = next;
    *used_next = true;
  }
  switch (row->flag) {
    case option_help: settings->help = true; break;
    case option_quiet: settings->quiet = true; break;
    case option_progress: settings->progress = true; break;
    case option_jobs:
      if (!parse_jobs(value.c_str(), &settings->jobs)) {
        *error = {option_error::kind::invalid_jobs, value, false};
        return false;
      }
      break;
    // Picking entries and how they are shown.
    case option_include:
    case option_exclude:
      return take_pattern(row->flag, value, settings, error);
    case option_long: settings->long_listing = true; break;
    case option_null: settings->null_ends_lines = true; break;
    case option_float: settings->float_values = true; break;
    case option_json: settings->json = true; break;
    case option_part_size: settings->part_size = value; break;
    case option_align: settings->align = value; break;
    case option_files_from: settings->files_from = value; break;
    case option_skip_special: settings->skip_special = true; break;
    case option_keep_changes: settings->keep_changes = true; break;
    case option_new: settings->new_files = true; break;
    case option_add: settings->add = true; break;
    case option_delete: settings->remove_missing = true; break;
    case option_dry_run: settings->dry_run = true; break;
    case option_port: settings->port = value; break;
    case option_no_browser: settings->no_browser = true; break;
  }
  return true;
}

}  // namespace

std::span<const option_row> command_option_rows() { return option_rows; }

void report_option_error(const option_error& error, message_sink& out) {
  switch (error.what) {
    case option_error::kind::unknown_option:
      out << "unknown option " << displayed(error.word) << '\n';
      return;
    case option_error::kind::missing_value:
      report_missing_value(error.word, out);
      return;
    case option_error::kind::invalid_jobs:
      report_invalid_jobs(error.word, out);
      return;
    case option_error::kind::pattern_too_long:
      out << "pattern too long: " << displayed(error.word) << "...\n";
      return;
  }
}

bool is_option_word(const char* word) {
  const std::string_view text(word);
  if (text.size() >= 2 && text[0] == '-' && text[1] == '-') return text.size() > 2;
  if (text.size() < 2 || text[0] != '-' || !is_ascii_letter(text[1])) return false;
  return !starts_with_ignoring_case(text, "-inf") && !starts_with_ignoring_case(text, "-nan");
}

bool parse_jobs(const char* text, unsigned* jobs) {
  const std::size_t length = std::strlen(text);
  if (length == 0 || length > 3) return false;
  unsigned value = 0;
  for (std::size_t i = 0; i < length; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + static_cast<unsigned>(text[i] - '0');
  }
  if (value < 1 || value > max_jobs) return false;
  *jobs = value;
  return true;
}

bool take_pattern(option_flag flag, std::string_view pattern, command_settings* settings,
                  option_error* error) {
  if (pattern.size() > max_pattern_size) {
    *error = {option_error::kind::pattern_too_long, std::string(pattern.substr(0, 40)), false};
    return false;
  }
  (flag == option_include ? settings->includes : settings->excludes).emplace_back(pattern);
  return true;
}

bool parse_command_words(int argc, const char* const* argv, unsigned accepted,
                         command_words* words, option_error* error) {
  words->argv.assign(argv, argv + (argc < 2 ? argc : 2));
  bool options_ended = false;
  bool refused = false;
  for (int i = 2; i < argc; ++i) {
    const char* word = argv[i];
    if (!options_ended && std::strcmp(word, "--") == 0) {
      options_ended = true;
      continue;
    }
    // "-0" is a number to every command but one that takes --null.
    const bool null_option = (accepted & option_null) != 0 && std::strcmp(word, "-0") == 0;
    if (options_ended || !(is_option_word(word) || null_option)) {
      words->argv.push_back(word);
      continue;
    }
    bool used_next = false;
    // The first refusal is the one reported; the options after it are still
    // taken, so that the run knows where its messages go (-0).
    option_error this_error;
    if (!take_option(word, i + 1 < argc ? argv[i + 1] : nullptr, accepted, &used_next,
                     &words->settings, &this_error) &&
        !refused) {
      refused = true;
      *error = std::move(this_error);
    }
    if (used_next) ++i;
  }
  return !refused;
}

bool take_jobs_variable(command_settings* settings, option_error* error) {
  const char* text = std::getenv("VKZ_JOBS");
  if (settings->jobs != 0 || text == nullptr || *text == '\0') return true;
  if (parse_jobs(text, &settings->jobs)) return true;
  *error = {option_error::kind::invalid_jobs, text, false};
  return false;
}

bool parse_run_options(int argc, const char* const* argv, run_settings* settings,
                       option_error* error) {
  int i = 1;
  for (; i < argc && argv[i][0] == '-' && argv[i][1] != '\0'; ++i) {
    const std::string_view word(argv[i]);
    if (word == "--help" || word == "-h") {
      settings->help = true;
    } else if (word == "--version") {
      settings->version = true;
    } else if (word == "-C" || word == "--directory") {
      if (i + 1 >= argc) {
        *error = {option_error::kind::missing_value, argv[i], false};
        return false;
      }
      settings->directory = argv[++i];
    } else if (word.substr(0, 12) == "--directory=") {
      settings->directory = argv[i] + 12;
    } else {
      *error = {option_error::kind::unknown_option, argv[i], false};
      return false;
    }
  }
  settings->command_index = i;
  return true;
}

}  // namespace vkz
