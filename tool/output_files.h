// Writing extracted entries: the directories along an output path, files
// written from memory or streamed from the archive, and the checks that keep
// an entry's name inside the folder it is extracted into.
#ifndef VKZ_TOOL_OUTPUT_FILES_H_
#define VKZ_TOOL_OUTPUT_FILES_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "archive/archive.h"

namespace vkz {

// Directories this run has made or found, so that a folder shared by many
// entries is asked of the system once.
class made_directories {
 public:
  bool contains(const std::string& path) const { return paths_.count(path) != 0; }
  void add(const std::string& path) { paths_.insert(path); }

 private:
  std::unordered_set<std::string> paths_;
};

// Creates every directory along `path` that is followed by a '/': "out/a/b"
// creates "out" and "out/a", "out/" creates "out". The first character never
// counts as a separator. Failures are silent; writing the file reports them.
void make_parent_dirs(const char* path, made_directories* made = nullptr);

// Writes `size` bytes of `data` to a new file at `path`, replacing any file
// there. On failure prints "unable to write file %s" (no line break), removes
// what was written and returns false.
bool save_output_file(const char* path, const unsigned char* data, std::size_t size);

enum class save_result { saved, unreadable, unwritable };

// Streams entry `index` into a new file at `path` through `buffer`, so that
// entries of any size take the buffer's memory only. Check
// archive::entry_available first: this replaces any file at `path`. On a
// failure prints "unable to read entry %s\n" or "unable to write file %s"
// and leaves no file at `path`.
save_result save_entry_file(const archive& arch, int32_t index, const std::string& path,
                            std::vector<unsigned char>& buffer);

// Whether an entry's full name, used as a path below the output folder,
// stays inside it: not empty, not starting with '/', no ".." component, and
// no component that this system treats as a device or drive.
bool is_safe_entry_path(std::string_view name);

// Whether a base name names a file in the folder itself: not empty, not "."
// or "..", and not a device or drive form on this system.
bool is_safe_base_name(std::string_view base_name);

}  // namespace vkz

#endif  // VKZ_TOOL_OUTPUT_FILES_H_
