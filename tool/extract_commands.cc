// extract_file and extract_all. extract_all writes entries with several
// workers, yet its output, files and exit status are exactly those of
// extracting one entry after another.
#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "base/ascii.h"
#include "base/temporary_files.h"
#include "base/threads.h"
#include "tool/command_table.h"
#include "tool/commands.h"
#include "tool/entry_extraction.h"
#include "tool/entry_path.h"
#include "tool/name_display.h"

namespace vkz {
namespace {

// The most workers extract_all starts by default, and the most entries the
// workers may run ahead of the printing of their lines.
constexpr unsigned default_job_limit = 8;
constexpr std::size_t entries_ahead = 4096;

// The output folder as typed, with the '/' that a name is appended after.
// An empty folder is the current directory, never the root: a script whose
// folder variable is unset must not extract into "/".
std::string with_trailing_slash(std::string directory) {
  if (!directory.empty() && !is_path_separator(directory.back())) directory.push_back('/');
  return directory;
}

// How extract_all prints the names of the entries it wrote.
struct name_lines {
  bool quiet = false;   // no names; a failed write's message still ends its line
  bool escape = false;  // control characters escaped, for a terminal
};

// Extracts entry `index` as extract_all does; the lines it prints are added
// to `lines`. False if the entry failed.
bool extract_listed(const archive& arch, entry_extraction& run, int32_t index,
                    std::vector<unsigned char>& buffer, const name_lines& names,
                    std::string& lines) {
  const extraction_result result = run.extract(index, buffer, lines);
  // The name completes the line of a failed write, as it always has; the
  // other failures have said all there is.
  if (result == extraction_result::saved || result == extraction_result::unwritable) {
    if (!names.quiet) append_displayed_name(lines, arch.entry_name(index), names.escape);
    if (!names.quiet || result == extraction_result::unwritable) lines += '\n';
  }
  return result == extraction_result::saved;
}

// The path an entry is written to, as the system tells files apart: empty
// and "." components dropped, and letter case folded where names ignore it.
std::string file_key(std::string_view name, bool ignore_case) {
  std::string key;
  const entry_path path(name);
  for (std::string_view component : path.components()) {
    if (component.empty() || component == ".") continue;
    if (!key.empty()) key += '/';
    key += component;
  }
  if (ignore_case) std::transform(key.begin(), key.end(), key.begin(), ascii_lower);
  return key;
}

// Whether two entries would write the same file, or one would write a file
// where another needs a folder: their order then decides the outcome, and the
// run is done one entry at a time.
bool entries_depend_on_order(const archive& arch) {
  const bool ignore_case = names_ignore_case();
  std::unordered_set<std::string> files;
  std::unordered_set<std::string> folders;
  for (int32_t index = 0; index < arch.entry_count(); ++index) {
    const std::string key = file_key(arch.entry_name(index), ignore_case);
    if (!files.insert(key).second || folders.count(key) != 0) return true;
    for (std::size_t slash = key.find('/'); slash != std::string::npos;
         slash = key.find('/', slash + 1)) {
      const std::string folder = key.substr(0, slash);
      if (files.count(folder) != 0) return true;
      folders.insert(folder);
    }
  }
  return false;
}

// -j N or VKZ_JOBS=N, or the machine's hardware threads up to
// default_job_limit.
unsigned job_count(const command_settings& settings) {
  if (settings.jobs != 0) return settings.jobs;
  return std::clamp(std::thread::hardware_concurrency(), 1u, default_job_limit);
}

bool extract_one_at_a_time(const archive& arch, entry_extraction& run, int32_t count,
                           const name_lines& names, std::vector<unsigned char>& buffer) {
  bool all_saved = true;
  std::string lines;
  for (int32_t index = 0; index < count; ++index) {
    lines.clear();
    if (!extract_listed(arch, run, index, buffer, names, lines)) all_saved = false;
    std::fwrite(lines.data(), 1, lines.size(), stdout);
  }
  return all_saved;
}

// Workers take entries in table order; each entry's lines are printed once
// every earlier entry's lines are out.
bool extract_in_parallel(const archive& arch, entry_extraction& run, int32_t count,
                         unsigned jobs, const name_lines& names,
                         std::vector<unsigned char>& caller_buffer) {
  struct slot {
    std::string lines;
    bool failed = false;
    bool done = false;
  };
  std::vector<slot> slots(entries_ahead);
  std::mutex mutex;
  std::condition_variable changed;
  int32_t next = 0;     // the next entry a worker takes
  int32_t printed = 0;  // the entries whose lines are out

  auto work = [&] {
    leave_interrupts_to_other_threads();
    std::vector<unsigned char> buffer;
    std::string lines;
    for (;;) {
      int32_t index = 0;
      {
        std::unique_lock<std::mutex> hold(mutex);
        changed.wait(hold, [&] {
          return next >= count || static_cast<std::size_t>(next - printed) < entries_ahead;
        });
        if (next >= count) return;
        index = next++;
      }
      lines.clear();
      const bool saved = extract_listed(arch, run, index, buffer, names, lines);
      std::lock_guard<std::mutex> hold(mutex);
      slot& result = slots[static_cast<std::size_t>(index) % entries_ahead];
      result.lines.swap(lines);
      result.failed = !saved;
      result.done = true;
      changed.notify_all();
    }
  };
  // A worker the system cannot start leaves fewer workers; with none, the
  // run is done one entry at a time on this thread.
  thread_group workers;
  for (unsigned i = 0; i < jobs && workers.start(work); ++i) {
  }
  if (workers.size() == 0) return extract_one_at_a_time(arch, run, count, names, caller_buffer);

  bool all_saved = true;
  std::string lines;
  while (printed < count) {
    {
      std::unique_lock<std::mutex> hold(mutex);
      slot& result = slots[static_cast<std::size_t>(printed) % entries_ahead];
      changed.wait(hold, [&] { return result.done; });
      lines.swap(result.lines);
      if (result.failed) all_saved = false;
      result.done = false;
      ++printed;
      changed.notify_all();
    }
    std::fwrite(lines.data(), 1, lines.size(), stdout);
  }
  workers.join();
  return all_saved;
}

}  // namespace

int extract_file(tool_state& state, int argc, const char* const* argv) {
  if (argc <= 2) {
    print_short_usage("extract_file");
    return -1;
  }
  const archive& arch = state.arch;
  const int32_t index = arch.find_entry(argv[2]);
  if (index == -1) {
    std::printf("file not found in arch: %s\n", argv[2]);
    return -1;
  }
  entry_extraction run(arch, argc > 3 ? with_trailing_slash(argv[3]) : std::string(),
                       entry_extraction::naming::base_name);
  std::string messages;
  const extraction_result result = run.extract(index, state.extraction_buffer, messages);
  run.finish();
  std::fwrite(messages.data(), 1, messages.size(), stdout);
  return result == extraction_result::saved ? 0 : -1;
}

int extract_all(tool_state& state, int argc, const char* const* argv) {
  const archive& arch = state.arch;
  entry_extraction run(arch, argc > 2 ? with_trailing_slash(argv[2]) : std::string(),
                       entry_extraction::naming::full_name);
  const int32_t count = arch.entry_count();
  const unsigned jobs = std::min<unsigned>(job_count(state.settings), static_cast<unsigned>(std::max(count, 1)));
  const name_lines names{state.settings.quiet, state.escape_names};
  const bool all_saved =
      jobs <= 1 || entries_depend_on_order(arch)
          ? extract_one_at_a_time(arch, run, count, names, state.extraction_buffer)
          : extract_in_parallel(arch, run, count, jobs, names, state.extraction_buffer);
  run.finish();
  return all_saved ? 0 : -1;
}

}  // namespace vkz
