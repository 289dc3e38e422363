// extract_file and extract_all. extract_all writes entries with several
// workers, yet its output, files and exit status are exactly those of
// extracting one entry after another.
#include <algorithm>
#include <span>
#include <string>
#include <vector>

#include "base/checked_add.h"
#include "base/threads.h"
#include "tool/extract/entry_extraction.h"
#include "tool/extract/entry_path.h"
#include "tool/extract/entry_workers.h"
#include "tool/extract/extract_commands.h"
#include "tool/extract/extraction_plan.h"
#include "tool/run/message_texts.h"
#include "tool/run/name_display.h"
#include "tool/run/progress_meter.h"
#include "tool/select/entry_selection.h"

namespace vkz {
namespace {

// How extract_all prints the names of the entries it wrote.
struct name_lines {
  bool quiet = false;   // no names; a failed write's message still ends its line
  bool escape = false;  // control characters escaped, for a terminal
};

// The outcome of an entry that failed.
constexpr unsigned entry_failed = 1;

// Extracts entry `index` as extract_all does, its lines to `out`;
// entry_failed if it failed.
unsigned extract_listed(const archive& arch, entry_extraction& run, int32_t index,
                        std::vector<unsigned char>& buffer, const name_lines& names,
                        message_sink& out) {
  std::string reason;
  const extraction_result result = run.extract(index, buffer, out, &reason);
  // The name completes the line of a failed write, as it always has, and
  // the system's reason follows it; the other failures have said all there
  // is.
  if (result == extraction_result::saved || result == extraction_result::unwritable) {
    if (!names.quiet) {
      std::string shown;
      append_displayed_name(shown, arch.entry_name(index), names.escape);
      out << shown;
    }
    if (!names.quiet || result == extraction_result::unwritable) out << '\n';
    report_reason(reason, out);
  }
  return result == extraction_result::saved ? 0 : entry_failed;
}

// Totals the bytes of `entries` into `progress`, and has `run` count its work
// there; nothing when it is off.
void watch_extraction(optional_progress& progress, const archive& arch, entry_extraction& run,
                      std::span<const int32_t> entries) {
  progress_counter* counter = progress.counter();
  if (counter == nullptr) return;
  uint64_t bytes = 0;
  for (const int32_t index : entries) {
    const uint64_t size = arch.entry_size(index);
    bytes = saturating_add(bytes, size);
  }
  counter->set_totals(bytes, entries.size());
  run.report_progress_to(counter);
}

}  // namespace

int extract_file(tool_state& state, int argc, const char* const* argv) {
  const archive& arch = state.arch;
  const int32_t index = arch.find_entry(argv[2]);
  if (index == -1) {
    report_missing_entry(argv[2], state.out);
    return -1;
  }
  entry_extraction run(arch, argc > 3 ? folder_prefix(argv[3]) : std::string(),
                       entry_extraction::naming::base_name);
  optional_progress progress(state.settings.progress, "entries");
  watch_extraction(progress, arch, run, std::span(&index, 1));
  std::string reason;
  const extraction_result result = run.extract(index, state.extraction_buffer, state.out, &reason);
  // The message of a failed write has no line break of its own: the reason
  // needs one first.
  if (!reason.empty()) state.out << '\n';
  report_reason(reason, state.out);
  progress.finish();
  run.finish();
  return result == extraction_result::saved ? 0 : -1;
}

int extract_all(tool_state& state, int argc, const char* const* argv) {
  const archive& arch = state.arch;
  entry_extraction run(arch, argc > 2 ? folder_prefix(argv[2]) : std::string(),
                       entry_extraction::naming::full_name);
  name_selection selection = selection_of(state.settings);
  const unsigned job_limit = job_count(state.settings);
  // Workers that wait on the disk may outnumber the processors; the
  // planning, which only computes, is not given more threads than there are.
  const auto planning_threads = static_cast<unsigned>(threads_for(job_limit));
  const selected_entries selected(arch, selection, picks_entries(state.settings),
                                  planning_threads);
  const entry_list entries = selected.list();
  const unsigned jobs =
      std::min<unsigned>(job_limit, static_cast<unsigned>(std::max<std::size_t>(entries.size(), 1)));
  const name_lines names{state.settings.quiet, state.escape_names};
  std::vector<unsigned char>& buffer = state.extraction_buffer;
  optional_progress progress(state.settings.progress, "entries");
  watch_extraction(progress, arch, run, entries);
  const entry_task task = [&](int32_t index, std::vector<unsigned char>& own, message_sink& lines) {
    return extract_listed(arch, run, index, own, names, lines);
  };
  const bool all_saved =
      (jobs <= 1 || entries_depend_on_order(arch, entries, std::min(jobs, planning_threads))
           ? run_one_at_a_time(entries, task, buffer, state.out)
           : run_on_workers(arch, entries, jobs, task, buffer, state.out)) == 0;
  progress.finish();
  run.finish();
  const bool all_matched = report_unmatched_includes(selection, state.out);
  return all_saved && all_matched ? 0 : -1;
}

}  // namespace vkz
