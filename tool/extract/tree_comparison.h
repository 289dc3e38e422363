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
#include "tool/run/options.h"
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

// Opens the folder a command compares, `typed` (empty: the current
// directory), into `root`, with `shown_root` its prefix for messages; false
// after "unable to enter directory %s" and the reason.
bool open_compared_folder(const std::string& typed, folder* root, std::string* shown_root,
                          message_sink& out);

// The entries a run compares with a folder: those its patterns pick, in
// table order, but for those a later one of the same name hides.
class compared_entries {
 public:
  compared_entries(const archive& arch, const command_settings& settings);
  compared_entries(const compared_entries&) = delete;
  compared_entries& operator=(const compared_entries&) = delete;

  name_selection& selection() { return selection_; }
  bool picks() const { return picks_; }
  entry_list list() const { return selected_.list(); }
  // Whether a later entry of the list names the same file as entry `index`.
  bool hidden(int32_t index) const {
    return !shadowed_.empty() && shadowed_[static_cast<std::size_t>(index)];
  }
  // Does `task` for every entry of the list that is not hidden, on the
  // run's workers (tool/extract/entry_workers.h), its lines in table order;
  // the outcome bits together.
  unsigned run(const entry_task& task, std::vector<unsigned char>& buffer,
               message_sink& out) const;

 private:
  const archive& arch_;
  name_selection selection_;
  const bool picks_;
  const unsigned jobs_;
  const selected_entries selected_;
  const std::vector<bool> shadowed_;
};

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

  // The regular file entry `index` names below the folder, open for
  // reading, reached as compare reaches it; closed when there is none, after
  // a message when a folder on the way cannot be entered.
  file open_file(int32_t index, message_sink& out) const;
  // The regular file at `path` ('/'-separated) below the folder, reached the
  // same way; closed when there is none.
  file open_path(std::string_view path) const;
  // `path` below the folder, as messages show it.
  std::string shown_path(std::string_view path) const { return shown_root_ + std::string(path); }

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
