// extract_file and extract_all. extract_all writes entries with several
// workers, yet its output, files and exit status are exactly those of
// extracting one entry after another.
#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "base/ascii.h"
#include "tool/command_table.h"
#include "tool/commands.h"
#include "tool/output_files.h"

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

// What one run of extract_all shares between its workers.
class extraction {
 public:
  extraction(const archive& arch, std::string prefix) : arch_(arch), prefix_(std::move(prefix)) {}

  // Extracts one entry; the lines it prints are added to `lines`. False if
  // the entry failed.
  bool extract(int32_t index, std::vector<unsigned char>& buffer, std::string& lines) {
    const char* name = arch_.entry_name(index);
    if (!is_safe_entry_path(name)) {
      lines += "unsafe entry name: ";
      lines += name;
      lines += '\n';
      return false;
    }
    if (!arch_.entry_available(index)) {
      lines += "unable to read entry ";
      lines += name;
      lines += '\n';
      return false;
    }
    const std::string path = prefix_ + name;
    if (guard_.protects(path)) {
      lines += "refusing to overwrite archive file " + path + "\n";
      return false;
    }
    // Made once, and only when an entry is to be written.
    std::call_once(prefix_made_, [this] { make_parent_dirs(prefix_.c_str(), &made_); });
    save_result result = save_result::unwritable;
    std::vector<std::string> created;
    if (make_entry_dirs(prefix_, name, &made_, &created)) {
      result = save_entry_file(arch_, index, path, buffer, lines);
    } else {
      lines += "unable to write file " + path;
    }
    if (result != save_result::saved) made_.note_unused(created);
    // After a failed write the name completes the message's line, as it
    // always has; a failed read has said all there is.
    if (result != save_result::unreadable) {
      lines += name;
      lines += '\n';
    }
    return result == save_result::saved;
  }

  // After the last entry: folders made only for entries that failed go.
  void finish() { made_.remove_unused(); }

 private:
  const archive& arch_;
  const std::string prefix_;
  const archive_files_guard guard_;
  made_directories made_;
  std::once_flag prefix_made_;
};

// The path an entry is written to, as the system tells files apart: empty
// and "." components dropped, and letter case folded where names ignore it.
std::string file_key(std::string_view name, bool ignore_case) {
  std::string key;
  for (std::string_view rest = name;;) {
    const std::size_t slash = rest.find('/');
    const std::string_view component = rest.substr(0, slash);
    if (!component.empty() && component != ".") {
      if (!key.empty()) key += '/';
      key += component;
    }
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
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

// VKZ_JOBS=N, or the machine's hardware threads up to default_job_limit.
unsigned job_count() {
  const char* text = std::getenv("VKZ_JOBS");
  if (text != nullptr) {
    char* end = nullptr;
    const long jobs = std::strtol(text, &end, 10);
    if (end != text && *end == '\0' && jobs >= 1) return static_cast<unsigned>(std::min(jobs, 64L));
  }
  return std::clamp(std::thread::hardware_concurrency(), 1u, default_job_limit);
}

bool extract_one_at_a_time(extraction& run, int32_t count, std::vector<unsigned char>& buffer) {
  bool all_saved = true;
  std::string lines;
  for (int32_t index = 0; index < count; ++index) {
    lines.clear();
    if (!run.extract(index, buffer, lines)) all_saved = false;
    std::fwrite(lines.data(), 1, lines.size(), stdout);
  }
  return all_saved;
}

// Workers take entries in table order; each entry's lines are printed once
// every earlier entry's lines are out.
bool extract_in_parallel(extraction& run, int32_t count, unsigned jobs) {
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
      const bool saved = run.extract(index, buffer, lines);
      std::lock_guard<std::mutex> hold(mutex);
      slot& result = slots[static_cast<std::size_t>(index) % entries_ahead];
      result.lines.swap(lines);
      result.failed = !saved;
      result.done = true;
      changed.notify_all();
    }
  };
  std::vector<std::thread> workers;
  for (unsigned i = 0; i < jobs; ++i) workers.emplace_back(work);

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
  for (std::thread& worker : workers) worker.join();
  return all_saved;
}

}  // namespace

int extract_file(tool_state& state, int argc, const char* const* argv) {
  if (argc <= 2) {
    print_command_usage("extract_file");
    return -1;
  }
  const archive& arch = state.arch;
  const int32_t index = arch.find_entry(argv[2]);
  if (index == -1) {
    std::printf("file not found in arch: %s\n", argv[2]);
    return -1;
  }
  const std::string name = arch.entry_name(index);
  const std::string base_name = name.substr(name.rfind('/') + 1);
  if (!is_safe_base_name(base_name)) {
    std::printf("unsafe entry name: %s\n", name.c_str());
    return -1;
  }
  if (!arch.entry_available(index)) {
    std::printf("unable to read entry %s\n", name.c_str());
    return -1;
  }
  const std::string directory = argc > 3 ? with_trailing_slash(argv[3]) : std::string();
  const std::string path = directory + base_name;
  if (archive_files_guard().protects(path)) {
    std::printf("refusing to overwrite archive file %s\n", path.c_str());
    return -1;
  }
  made_directories made;
  std::vector<std::string> created;
  make_parent_dirs(directory.c_str(), &made, &created);
  std::string messages;
  const save_result result = save_entry_file(arch, index, path, state.extraction_buffer, messages);
  std::fwrite(messages.data(), 1, messages.size(), stdout);
  if (result != save_result::saved) {
    made.note_unused(created);
    made.remove_unused();
  }
  return result == save_result::saved ? 0 : -1;
}

int extract_all(tool_state& state, int argc, const char* const* argv) {
  const archive& arch = state.arch;
  extraction run(arch, argc > 2 ? with_trailing_slash(argv[2]) : std::string());
  const int32_t count = arch.entry_count();
  const unsigned jobs = std::min<unsigned>(job_count(), static_cast<unsigned>(std::max(count, 1)));
  const bool all_saved = jobs <= 1 || entries_depend_on_order(arch)
                             ? extract_one_at_a_time(run, count, state.extraction_buffer)
                             : extract_in_parallel(run, count, jobs);
  run.finish();
  return all_saved ? 0 : -1;
}

}  // namespace vkz
