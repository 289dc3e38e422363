// The folders an extraction makes: those of the output folder as typed, and
// those of each entry's path below it. Each folder is checked against the
// archive's own files before it is made. Below the output folder, held open,
// the folders are made and entered one at a time, each in the one held
// before it, and a link is never followed.
#pragma once

#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "tool/extract/archive_files_guard.h"
#include "tool/extract/entry_path.h"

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
  // The clearing of what killed runs left in a folder, once per folder
  // before the run's first file in it. `folder` is a folder's path, empty or
  // ending in a separator. True for the first caller about `folder`, which
  // then clears it, unless the folder was skipped; false after.
  bool claim_clearing(const std::string& folder) {
    std::lock_guard<std::mutex> hold(mutex_);
    return cleared_.insert(folder).second;
  }
  // A folder this run made held nothing from before: it is never cleared.
  void skip_clearing(const std::string& folder) {
    std::lock_guard<std::mutex> hold(mutex_);
    cleared_.insert(folder);
  }
  // Notes folders this run created for an entry that then failed.
  void note_unused(const std::vector<std::string>& created) {
    std::lock_guard<std::mutex> hold(mutex_);
    unused_.insert(unused_.end(), created.begin(), created.end());
  }
  // Removes those that are still empty, deepest first: a failed entry leaves
  // no empty folders behind that the run made for it. Those below `root`
  // (the output folder, held open; closed when it was never opened) are
  // reached from it, never through a link. Call once no file is being
  // written any more.
  void remove_unused(const folder& root);

 private:
  mutable std::mutex mutex_;
  std::unordered_set<std::string> paths_;
  std::unordered_set<std::string> cleared_;  // claimed or skipped
  std::vector<std::string> unused_;
};

enum class folders_result { made, refused, failed };

// What the folder-making calls share: the guard, the folders known, and
// where to note those made now (may be nullptr).
struct folder_context {
  const archive_files_guard* guard = nullptr;  // nullptr: nothing is refused
  made_directories* made = nullptr;
  std::vector<std::string>* created = nullptr;
};

// Creates every directory along `path` that is followed by a separator:
// "out/a/b" creates "out" and "out/a", "out/" creates "out". The first
// character never counts as a separator. For the output folder as typed,
// which may pass through links. A folder that cannot be made is passed
// over (writing the file reports it); one the guard refuses stops the walk.
folders_result make_parent_dirs(const std::string& path, const folder_context& context);

// Makes and enters the folders of `entry` below `root`, the output folder
// held open, one at a time: each checked by the guard in the folder held
// before it, made there, and opened there, never through a link. `below`
// gets the folder the entry's file is in, or stays closed when that is
// `root` itself. Fails when a folder is a link or not a folder, or cannot be
// made: an entry is never written through a link below its output folder.
folders_result open_entry_folder(const folder& root, const entry_path& entry,
                                 const folder_context& context, folder* below);

}  // namespace vkz

