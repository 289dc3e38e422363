// compare: the archive beside a folder, one line for each file that differs
// from its entry, with diff's exit statuses.
#include <string>
#include <vector>

#include "base/platform.h"
#include "tool/extract/entry_workers.h"
#include "tool/extract/extract_commands.h"
#include "tool/extract/tree_comparison.h"
#include "tool/run/json_elements.h"
#include "tool/run/json_text.h"
#include "tool/run/message_texts.h"
#include "tool/run/name_display.h"
#include "tool/select/entry_selection.h"

namespace vkz {
namespace {

// The outcome bits of an entry compared.
constexpr unsigned entry_differs = 1;
constexpr unsigned entry_failed = 2;

// How compare prints its lines.
struct difference_lines {
  bool quiet = false;   // none; failures are still reported
  bool escape = false;  // control characters escaped, for a terminal
  bool json = false;    // as elements of the JSON array (tool/run/json_elements.h)
};

// "%c %s\n": the mark and the name; with --json the element
// {"status":"modified|missing|new","name":...}.
void print_difference(char mark, std::string_view name, const difference_lines& lines,
                      message_sink& out) {
  std::string line;
  if (lines.json) {
    begin_json_element(line);
    line += "{\"status\":";
    line += mark == 'M' ? "\"modified\"," : mark == '-' ? "\"missing\"," : "\"new\",";
    append_json_name(line, name);
    line += "}\n";
  } else {
    if (lines.quiet) return;
    line += mark;
    line += ' ';
    append_displayed_name(line, name, lines.escape);
    line += '\n';
  }
  out << line;
}

// Compares entry `index` with its file; its line to `out`.
unsigned compare_listed(const archive& arch, const tree_comparison& comparison, int32_t index,
                        std::vector<unsigned char>& buffer, const difference_lines& lines,
                        message_sink& out) {
  switch (comparison.compare(index, buffer, out)) {
    case file_difference::equal:
      return 0;
    case file_difference::modified:
      print_difference('M', arch.entry_name(index), lines, out);
      return entry_differs;
    case file_difference::missing:
      print_difference('-', arch.entry_name(index), lines, out);
      return entry_differs;
    case file_difference::failed:
      return entry_failed;
  }
  return entry_failed;
}

// With -N, the files that no entry names, after the entries.
unsigned compare_new_files(const tree_comparison& comparison, name_selection& selection,
                           bool picks, const difference_lines& lines, message_sink& out) {
  std::vector<std::string> paths;
  const bool complete = comparison.find_new_files(selection, picks, &paths, out);
  for (const std::string& path : paths) print_difference('+', path, lines, out);
  return (paths.empty() ? 0 : entry_differs) | (complete ? 0 : entry_failed);
}

}  // namespace

int compare(tool_state& state, int argc, const char* const* argv) {
  const archive& arch = state.arch;
  folder root;
  std::string shown_root;
  if (!open_compared_folder(argc > 2 ? argv[2] : "", &root, &shown_root, state.messages)) {
    return -1;
  }
  compared_entries entries(arch, state.settings);
  const tree_comparison comparison(arch, root, shown_root);
  const difference_lines lines{state.settings.quiet, state.escape_names, state.settings.json};
  // With --json the lines are the elements of {"differences":[...]}, the
  // messages among them going to the run's messages.
  json_elements_sink elements(state.out, state.messages);
  message_sink& out = lines.json ? static_cast<message_sink&>(elements) : state.out;
  if (lines.json) state.out << "{\"differences\":[";
  const entry_task task = [&](int32_t index, std::vector<unsigned char>& own, message_sink& lines_out) {
    return compare_listed(arch, comparison, index, own, lines, lines_out);
  };
  unsigned outcome = entries.run(task, state.extraction_buffer, out);
  if (state.settings.new_files) {
    outcome |= compare_new_files(comparison, entries.selection(), entries.picks(), lines, out);
  }
  if (lines.json) state.out << "\n]}\n";
  const bool all_matched = report_unmatched_includes(entries.selection(), state.messages);
  if ((outcome & entry_failed) != 0 || !all_matched) return -1;
  return (outcome & entry_differs) != 0 ? 1 : 0;
}

}  // namespace vkz
