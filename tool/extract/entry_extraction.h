// Extracting one entry into a file below an output folder: the steps that
// extract_file and extract_all share. The name is checked (one named as the
// tool's temporary files are is refused), the output folder opened once as
// typed, and the entry's folders made and entered from it one at a time,
// each checked against the archive's own files in the folder held before
// it, never through a link. The entry is copied to a new temporary file in
// the folder held (".vkz_tool-<unique>.partial", created exclusively), which
// is renamed over the entry's name there only once it is complete, the name
// is checked once more, and the folder's path still leads to the folder
// held. An older file at the path survives any failure, and a power cut,
// whole; a link there is replaced, never written through. Before the run's
// first file in a folder, the temporary files that killed runs left there
// are removed (base/stale_files.h). A regular file at the path that holds
// the entry's bytes already is left as it is (tool/extract/entry_match.h):
// nothing is written, synced or renamed, and its inode and time stay.
//
// One object serves a whole run and may be used by several threads at once.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "base/progress_counter.h"
#include "tool/extract/archive_files_guard.h"
#include "tool/extract/output_folders.h"

namespace vkz {

enum class extraction_result { saved, unsafe, unreadable, refused, unwritable };

class entry_extraction {
 public:
  // Paths below the output folder are its full name (extract_all) or its
  // base name (extract_file).
  enum class naming { full_name, base_name };

  // `output_folder` as typed, with the separator a name is appended after
  // (base/platform.h, folder_prefix); empty for the current directory. A
  // folder typed with '\' is shown with '\' throughout. `arch` must stay
  // open.
  entry_extraction(const archive& arch, std::string output_folder, naming how);

  // Extracts entry `index`. The messages of a failure go to `out`: "unsafe entry name: %s\n" (a name that is not UTF-8 where
  // names must be shown as "not\\xFFutf8 (not UTF-8)"), "unable to read entry %s\n",
  // "refusing to overwrite archive file %s\n" or "unable to write file %s"
  // (no line break: the caller ends the line, then prints the system's
  // reason, which `unwritable_reason` gets, empty when no call of the
  // system's failed). `buffer` is the caller's, reused between entries.
  extraction_result extract(int32_t index, std::vector<unsigned char>& buffer,
                            message_sink& out, std::string* unwritable_reason);

  // Every byte copied from now on, and every entry done, saved or not, is
  // added to `progress`; nullptr stops that.
  void report_progress_to(progress_counter* progress) { progress_ = progress; }

  // After the last entry, once no other thread extracts: folders made only
  // for entries that failed go.
  void finish();

 private:
  extraction_result extract_counted(int32_t index, std::vector<unsigned char>& buffer,
                                    message_sink& out, std::string* reason);
  extraction_result open_folders(const entry_path& entry, const std::string& path,
                                 folder* below, std::vector<std::string>* created,
                                 message_sink& out, std::string* reason);
  // Whether the guard lets the file `name` in `in` be written.
  extraction_result check_name(const folder& in, std::string_view name, const std::string& path,
                               message_sink& out) const;
  extraction_result save(int32_t index, const folder& in, std::string_view name,
                         const std::string& path, std::vector<unsigned char>& buffer,
                         message_sink& out, std::string* reason);
  // `path` as messages show it: with the output folder's separator.
  std::string shown(std::string path) const;

  const archive& arch_;
  const std::string output_folder_;
  const naming naming_;
  const archive_files_guard guard_;
  made_directories made_;
  // The output folder is made and opened once, when the first entry is to
  // be written; every entry's folders are entered from it.
  std::once_flag output_folder_made_;
  folder output_;
  folders_result output_folder_result_ = folders_result::made;
  std::string output_folder_reason_;
  progress_counter* progress_ = nullptr;
};

}  // namespace vkz

