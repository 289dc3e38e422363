// extract_file and extract_all. extract_all writes entries with several
// workers, yet its output, files and exit status are exactly those of
// extracting one entry after another.
#include <algorithm>
#include <memory>
#include <numeric>
#include <span>
#include <string>
#include <vector>

#include "base/threads.h"
#include "tool/command_table.h"
#include "tool/command_messages.h"
#include "tool/commands.h"
#include "tool/entry_extraction.h"
#include "tool/entry_path.h"
#include "tool/entry_selection.h"
#include "tool/extraction_plan.h"
#include "tool/listed_extraction.h"
#include "tool/progress_meter.h"

namespace vkz {
namespace {

// The most workers extract_all starts by default.
constexpr unsigned default_job_limit = 8;

// -j N or VKZ_JOBS=N, or the machine's hardware threads up to
// default_job_limit.
unsigned job_count(const command_settings& settings) {
  if (settings.jobs != 0) return settings.jobs;
  return static_cast<unsigned>(threads_for(default_job_limit));
}

// The entries extract_all writes, in table order: those its patterns pick.
class selected_entries {
 public:
  selected_entries(const archive& arch, name_selection& selection, bool picks,
                   unsigned threads) {
    if (!picks) {
      number_all(static_cast<std::size_t>(arch.entry_count()), threads);
      return;
    }
    for (int32_t index = 0; index < arch.entry_count(); ++index) {
      if (selection.selects(arch.entry_name(index))) picked_.push_back(index);
    }
    list_ = picked_;
  }
  selected_entries(const selected_entries&) = delete;
  selected_entries& operator=(const selected_entries&) = delete;
  entry_list list() const { return list_; }

 private:
  // Without patterns, every entry: the numbers written a slice at a time on
  // up to `threads` threads, into memory nothing wrote before them.
  void number_all(std::size_t count, unsigned threads) {
    constexpr std::size_t slice = std::size_t{1} << 16;
    all_ = std::make_unique_for_overwrite<int32_t[]>(count);
    const std::size_t slices = (count + slice - 1) / slice;
    share_out(slices, threads, [&](std::size_t s) {
      std::iota(all_.get() + s * slice, all_.get() + std::min(count, (s + 1) * slice),
                static_cast<int32_t>(s * slice));
    });
    list_ = entry_list(all_.get(), count);
  }

  std::vector<int32_t> picked_;
  std::unique_ptr<int32_t[]> all_;
  entry_list list_;
};

// Totals the bytes of `entries` into `progress`, and has `run` count its work
// there; nothing when it is off.
void watch_extraction(optional_progress& progress, const archive& arch, entry_extraction& run,
                      std::span<const int32_t> entries) {
  progress_counter* counter = progress.counter();
  if (counter == nullptr) return;
  uint64_t bytes = 0;
  for (const int32_t index : entries) {
    const uint64_t size = arch.entry_size(index);
    bytes = size > UINT64_MAX - bytes ? UINT64_MAX : bytes + size;
  }
  counter->set_totals(bytes, entries.size());
  run.report_progress_to(counter);
}

}  // namespace

int extract_file(tool_state& state, int argc, const char* const* argv) {
  if (argc <= 2) {
    print_short_usage("extract_file", state.out);
    return -1;
  }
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
  const extraction_result result = run.extract(index, state.extraction_buffer, state.out);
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
  // Even one entry takes every worker: its copy, when big, is shared.
  const unsigned jobs = entries.empty() ? 1 : job_limit;
  const name_lines names{state.settings.quiet, state.escape_names};
  std::vector<unsigned char>& buffer = state.extraction_buffer;
  optional_progress progress(state.settings.progress, "entries");
  watch_extraction(progress, arch, run, entries);
  const bool all_saved =
      jobs <= 1 || entries_depend_on_order(arch, entries, std::min(jobs, planning_threads))
          ? extract_one_at_a_time(arch, run, entries, names, buffer, state.out)
          : extract_in_parallel(arch, run, entries, jobs, names, buffer, state.out);
  progress.finish();
  run.finish();
  const bool all_matched = report_unmatched_includes(selection, state.out);
  return all_saved && all_matched ? 0 : -1;
}

}  // namespace vkz
