// The archive beside a folder: each entry compared with the file its full
// name names below the folder, and the regular files below the folder that
// no entry names. The folder is held open, and every folder below it is
// entered from the one held before it, never through a link, as extraction
// enters them; only reads are made.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "archive/archive.h"
#include "base/messages.h"
#include "base/platform.h"
#include "tool/extract/archive_files_guard.h"
#include "tool/extract/entry_path.h"
#include "tool/extract/entry_workers.h"
#include "tool/select/name_pattern.h"

namespace vkz {

struct walked_folder;

// How an entry's file stands against the entry.
enum class file_difference {
  equal,
  modified,  // a regular file of another size or with other bytes
  missing,   // nothing there, or not a regular file (a folder, a link ...)
  failed,    // reported: the entry or the file could not be read, or its name is unsafe
};

// The key by which two names name the same file below a folder: their
// components without the empty ones and ".", joined by '/', and folded as
// this system folds names where it ignores case.
std::string file_key(std::string_view name);

// By entry index, whether a later entry of `entries` names the same file as
// that one of them (extraction leaves the last on the disk); empty when none
// does. Up to `threads` threads look for such entries.
std::vector<bool> shadowed_entries(const archive& arch, entry_list entries, unsigned threads);

class tree_comparison {
 public:
  // `root` is the folder held, `shown_root` its prefix as typed, for
  // messages ("" for the current directory). Both must outlive this.
  tree_comparison(const archive& arch, const folder& root, const std::string& shown_root);
  ~tree_comparison();
  tree_comparison(const tree_comparison&) = delete;
  tree_comparison& operator=(const tree_comparison&) = delete;

  // Compares entry `index` with its file; `buffer` is the thread's own. A
  // failure is reported to `out`: "unsafe entry name: %s\n", "unable to read
  // entry %s\n", or "unable to read file %s\n" with the system's reason. May
  // be called by several threads at once.
  file_difference compare(int32_t index, std::vector<unsigned char>& buffer,
                          message_sink& out) const;

  // The regular files below the folder that no entry of the archive names
  // and that `selection` selects (every one without `picks`), by their
  // '/'-separated paths below it, in bytewise order. The archive's own files
  // and the tool's temporary files are never among them, and no link is
  // followed. False, with "unable to read file %s\n" and the reason given,
  // when a folder below it cannot be read; the files found are kept.
  bool find_new_files(name_selection& selection, bool picks, std::vector<std::string>* paths,
                      message_sink& out) const;

 private:
  // The folder that holds the entry's file, entered from root_; the folder
  // the thread held last when it is the same. False, with the difference
  // in `found`, when the entry's folders cannot be entered.
  bool enter_folders(const entry_path& entry, const folder** held, file_difference* found,
                     message_sink& out) const;
  file_difference compare_file(int32_t index, const folder& in, std::string_view base_name,
                               std::vector<unsigned char>& buffer, message_sink& out) const;
  // Lists the folder `walked` holds (the root when it holds none) into its
  // names, sorted; false, reported, when it cannot be read.
  bool list_folder(walked_folder& walked, message_sink& out) const;
  // Whether the walk for new files passes over `name` in `in`.
  bool passes_over(const folder& in, std::string_view name) const;

  const archive& arch_;
  const folder& root_;
  const std::string& shown_root_;
  const archive_files_guard guard_;
};

}  // namespace vkz
