#include <cstdio>
#include <string>

#include "tool/command_table.h"
#include "tool/commands.h"
#include "tool/output_files.h"

namespace vkz {
namespace {

// The output folder as typed, with the '/' that a name is appended after.
// An empty folder is the current directory, never the root: a script whose
// folder variable is unset must not extract into "/".
std::string with_trailing_slash(std::string directory) {
  if (!directory.empty() && !is_path_separator(directory.back())) directory.push_back('/');
  return directory;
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
  make_parent_dirs(directory.c_str());
  return save_entry_file(arch, index, path, state.extraction_buffer) == save_result::saved
             ? 0
             : -1;
}

int extract_all(tool_state& state, int argc, const char* const* argv) {
  const archive& arch = state.arch;
  const std::string prefix = argc > 2 ? with_trailing_slash(argv[2]) : std::string();
  made_directories made;
  bool prefix_made = false;
  const archive_files_guard guard;
  bool all_saved = true;
  const int32_t count = arch.entry_count();
  for (int32_t index = 0; index < count; ++index) {
    const char* name = arch.entry_name(index);
    if (!is_safe_entry_path(name)) {
      std::printf("unsafe entry name: %s\n", name);
      all_saved = false;
      continue;
    }
    if (!arch.entry_available(index)) {
      std::printf("unable to read entry %s\n", name);
      all_saved = false;
      continue;
    }
    const std::string path = prefix + name;
    if (guard.protects(path)) {
      std::printf("refusing to overwrite archive file %s\n", path.c_str());
      all_saved = false;
      continue;
    }
    if (!prefix_made) {
      // Made once, and only when an entry is to be written.
      make_parent_dirs(prefix.c_str(), &made);
      prefix_made = true;
    }
    save_result result = save_result::unwritable;
    if (make_entry_dirs(prefix, name, &made)) {
      result = save_entry_file(arch, index, path, state.extraction_buffer);
    } else {
      std::printf("unable to write file %s", path.c_str());
    }
    if (result != save_result::saved) all_saved = false;
    // After a failed write the name completes the message's line, as it
    // always has; a failed read has said all there is.
    if (result != save_result::unreadable) std::printf("%s\n", name);
  }
  return all_saved ? 0 : -1;
}

}  // namespace vkz
