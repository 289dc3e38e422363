// Writing extracted entries: the folders along an output path, files written
// from memory or copied from the archive, and the checks that keep an entry
// inside the folder it is extracted into and away from the archive's own
// files.
//
// Every file is written to a new temporary file beside its final path
// (".vkz_tool-<unique>.partial", created exclusively) and renamed over the
// final path only once it is complete, so an older file there survives any
// failure whole, and a link at the final path is replaced, never written
// through.
#ifndef VKZ_TOOL_OUTPUT_FILES_H_
#define VKZ_TOOL_OUTPUT_FILES_H_

#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "archive/archive.h"
#include "base/platform.h"

namespace vkz {

// Folders this run has made or found to be real folders, so that a folder
// shared by many entries is asked of the system once. Safe to share between
// threads.
class made_directories {
 public:
  made_directories() = default;
  made_directories(const made_directories&) = delete;
  made_directories& operator=(const made_directories&) = delete;

  bool contains(const std::string& path) const {
    std::lock_guard<std::mutex> hold(mutex_);
    return paths_.count(path) != 0;
  }
  void add(const std::string& path) {
    std::lock_guard<std::mutex> hold(mutex_);
    paths_.insert(path);
  }
  // Notes folders this run created for an entry that then failed.
  void note_unused(const std::vector<std::string>& created) {
    std::lock_guard<std::mutex> hold(mutex_);
    unused_.insert(unused_.end(), created.begin(), created.end());
  }
  // Removes those that are still empty, deepest first: a failed entry leaves
  // no empty folders behind that the run made for it. Call once no file is
  // being written any more.
  void remove_unused();

 private:
  mutable std::mutex mutex_;
  std::unordered_set<std::string> paths_;
  std::vector<std::string> unused_;
};

// Creates every directory along `path` that is followed by a separator:
// "out/a/b" creates "out" and "out/a", "out/" creates "out". The first
// character never counts as a separator. Failures are silent; writing the
// file reports them. For the output folder as typed, which may pass through
// links.
void make_parent_dirs(const char* path, made_directories* made = nullptr,
                      std::vector<std::string>* created = nullptr);

// Creates the folders of `relative` (an entry's name, '/' between folders)
// below `root` (the output folder as typed: empty or ending in a separator).
// False when one of them is a link or not a folder, or cannot be made: an
// entry is never written through a link below its output folder.
// The folders it creates now are added to `created`.
bool make_entry_dirs(const std::string& root, std::string_view relative, made_directories* made,
                     std::vector<std::string>* created = nullptr);

// Writes `size` bytes of `data` to a file at `path`, replacing any file
// there whole. On failure prints "unable to write file %s" (no line break),
// leaves what was at `path` as it was and returns false.
bool save_output_file(const char* path, const unsigned char* data, std::size_t size);

enum class save_result { saved, unreadable, unwritable };

// Copies entry `index` into a file at `path`, in the kernel where the system
// allows and otherwise through `buffer`, so that entries of any size take the
// buffer's memory only. Check archive::entry_available first. On a failure
// adds "unable to read entry %s\n" or "unable to write file %s" to
// `messages` and leaves what was at `path` as it was.
save_result save_entry_file(const archive& arch, int32_t index, const std::string& path,
                            std::vector<unsigned char>& buffer, std::string& messages);

// The archive's own files in the folder that holds it (the current
// directory): "datafile.vkz", "datafile.vkz" followed by any number,
// "backup.tmp" and the patch commands' temporary files. An extraction never
// writes them, however its output path spells that folder.
class archive_files_guard {
 public:
  archive_files_guard();
  // Whether writing `path` would create or replace one of those files.
  bool protects(const std::string& path) const;

 private:
  file::identity archive_folder_;
  bool known_ = false;
};

// Whether an entry's full name, used as a path below the output folder,
// stays inside it: not empty, not starting with '/', no ".." component, and
// no component that this system treats as a device or drive.
bool is_safe_entry_path(std::string_view name);

// Whether a base name names a file in the folder itself: not empty, not "."
// or "..", and not a device or drive form on this system.
bool is_safe_base_name(std::string_view base_name);

}  // namespace vkz

#endif  // VKZ_TOOL_OUTPUT_FILES_H_
