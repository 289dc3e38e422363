#include "tool/cli/command_docs.h"

#include <string_view>

#include "tool/cli/command_table.h"
#include "tool/run/options.h"

namespace vkz {
namespace {

// Text as roff shows it literally: backslashes and minus signs escaped, and
// a line that starts with a control character made plain.
std::string roff_text(std::string_view text) {
  std::string out;
  bool line_start = true;
  for (char c : text) {
    if (line_start && (c == '.' || c == '\'')) out += "\\&";
    if (c == '\\') {
      out += "\\e";
    } else if (c == '-') {
      out += "\\-";
    } else {
      out += c;
    }
    line_start = c == '\n';
  }
  return out;
}

std::string option_words(unsigned accepted) {
  std::string text;
  for (const option_row& option : command_option_rows()) {
    if (((accepted | option_help) & option.flag) == 0) continue;
    if (!text.empty()) text += ' ';
    if (option.short_name != nullptr) {
      text += option.short_name;
      text += ' ';
    }
    text += option.long_name;
  }
  return text;
}

}  // namespace

namespace {

// A command's details as the manual gives them: the pattern rules, which
// the help of each command that takes patterns repeats, stand once under
// PATTERNS.
std::string manual_details(const command_row& row) {
  std::string_view details(row.details);
  const std::string pattern_part = "PATTERNS: " + std::string(pattern_rules_text());
  if (details.ends_with(pattern_part)) {
    return roff_text(details.substr(0, details.size() - pattern_part.size())) +
           ".br\nPATTERN: see PATTERNS.\n";
  }
  return roff_text(details);
}

std::string manual_commands() {
  std::string page = ".SH COMMANDS\n";
  for (const command_row& row : command_rows()) {
    page += ".TP\n.B ";
    page += roff_text(row.synopsis);
    page += '\n';
    page += manual_details(row);
    page += ".br\nOptions: ";
    page += roff_text(option_words(row.options));
    page += '\n';
  }
  page +=
      ".TP\n.B vkz_tool \\-\\-help\nprints every command and option.\n"
      ".TP\n.B vkz_tool \\-\\-version\nprints the version.\n";
  return page;
}

std::string manual_options() {
  std::string page =
      ".SH OPTIONS\n"
      "Before the command word:\n.TP\n.BR \\-C \" \" \\fIDIR\\fR \", \" \\-\\-directory \" \" "
      "\\fIDIR\\fR\nruns as if started in DIR: the archive, output folders and patch lists are "
      "all relative to it.\n.PP\nAfter the command word, anywhere among the arguments, for the "
      "commands that take them; \\fB\\-\\-\\fR ends the options:\n";
  for (const option_row& option : command_option_rows()) {
    page += ".TP\n.B ";
    if (option.short_name != nullptr) {
      page += roff_text(option.short_name);
      page += ", ";
    }
    page += roff_text(option.long_name);
    if (option.value_name != nullptr) {
      page += ' ';
      page += option.value_name;
    }
    page += '\n';
    page += roff_text(option.description);
    page += '\n';
  }
  return page;
}

// Each example: what it does, then its command lines, shown as typed.
struct manual_example {
  const char* what;
  const char* lines;
};

constexpr manual_example examples[] = {
    {"List the entries below units/ with their sizes and where they lie:",
     "vkz_tool list_files -l -i units\n"},
    {"Extract the textures into the folder out, with four workers:",
     "vkz_tool extract_all -j 4 -i 'textures/**/*.dds' out\n"},
    {"Look at four floats, change one, see what restore would put back, and undo it:",
     "vkz_tool read_float units/tank.bin 16 4\n"
     "vkz_tool write_float units/tank.bin 16 2.25\n"
     "vkz_tool changes --float\n"
     "vkz_tool restore\n"},
    {"Apply a patch list that another program writes, as one step:",
     "make_list | vkz_tool apply -\n"},
    {"Take an entry out, edit it keeping its size, and put it back:",
     "vkz_tool cat units/tank.bin > tank.bin\n"
     "vkz_tool replace_file units/tank.bin tank.bin\n"},
    {"Hand the listing to a script as JSON, whatever bytes the names hold:",
     "vkz_tool list_files --json |\n"
     "  python3 -c 'import json, sys; print(*(e[\"name\"] for e in "
     "json.load(sys.stdin)[\"entries\"]), sep=\"\\n\")'\n"},
    {"Extract each settings file of an archive in another folder by its base name:",
     "vkz_tool -C /games/data list_files -0 -i '**/*.ini' |\n"
     "  xargs -0 -I{} vkz_tool -C /games/data extract_file {} settings\n"},
};

std::string manual_examples() {
  std::string page = ".SH EXAMPLES\n";
  for (const manual_example& example : examples) {
    page += ".PP\n";
    page += roff_text(example.what);
    page += "\n.PP\n.RS\n.nf\n";
    page += roff_text(example.lines);
    page += ".fi\n.RE\n";
  }
  return page;
}

}  // namespace

std::string manual_page(const char* version) {
  return std::string(".TH VKZ_TOOL 1 \"\" \"vkz_tool ") + version +
         "\" \"User Commands\"\n"
         ".SH NAME\nvkz_tool \\- lists, extracts and patches split VKZ data archives\n"
         ".SH SYNOPSIS\n.B vkz_tool\n[\\fB\\-C\\fR \\fIDIR\\fR] \\fICOMMAND\\fR "
         "[\\fIOPTION\\fR]... [\\fIARGUMENT\\fR]...\n"
         ".SH DESCRIPTION\n"
         "vkz_tool works with a split data archive in the current directory: a main "
         "file datafile.vkz plus parts datafile.vkz1, datafile.vkz2 ... that together "
         "form one logical byte space. The value each patch replaces is kept in "
         "backup.tmp, and restore puts it back.\n" +
         manual_commands() + manual_options() + ".SH PATTERNS\n" +
         roff_text(pattern_rules_text()) + manual_examples() +
         ".SH ENVIRONMENT\n.TP\n.B VKZ_JOBS\nthe number of extract_all's workers (1 to 64) when "
         "\\fB\\-j\\fR is not given.\n"
         ".SH EXIT STATUS\n"
         "0 when the command did all it was asked, and for \\fB\\-\\-help\\fR and "
         "\\fB\\-\\-version\\fR; for compare, when no file differs. 1 for compare when a file "
         "differs (or, with \\fB\\-N\\fR, is new) and nothing failed. 255 (\\-1) on any failure: a usage error (no command word, an "
         "unknown command or option, a missing, extra or invalid argument), an archive that "
         "cannot be opened or whose table is invalid, a missing or unreadable entry, a file or folder compare cannot read, an "
         "\\fB\\-i\\fR pattern that selects no entry (once the rest of the work is done), an "
         "entry extract_all could not write, a patch refused or undone, a record restore "
         "could not write back, or standard output that could not be written (a reader that "
         "went away early ends a command that only reads quietly, with 255).\n"
         ".SH FILES\n.TP\n.B datafile.vkz, datafile.vkz1 ...\nthe archive's parts.\n"
         ".TP\n.B backup.tmp\nthe values that the patch commands replaced.\n";
}

}  // namespace vkz
