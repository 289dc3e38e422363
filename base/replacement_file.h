// The one way the tool replaces a file: a new file is written beside it
// under a name of its own, created exclusively (never an existing file, never
// through a link), and renamed over it only once it is complete. Until then
// the file at the final path stays as it was, whatever fails; an interrupt
// (SIGINT, SIGTERM) removes the new file, and a SIGKILL leaves one whose name
// says what it is. The new file is locked (file::try_lock_exclusive) until
// it is renamed or removed, so that another run can tell a file a killed run
// left (base/stale_files.h) from one a live run is writing.
#ifndef VKZ_BASE_REPLACEMENT_FILE_H_
#define VKZ_BASE_REPLACEMENT_FILE_H_

#include <string>
#include <string_view>

#include "base/platform.h"

namespace vkz {

class replacement_file {
 public:
  // The new file is "<folder of final_path><prefix><16 hex digits><suffix>",
  // made, renamed and removed in that folder as it was when this opened it.
  // Check is_open(): it may not have been possible to make it.
  replacement_file(const std::string& final_path, std::string_view prefix,
                   std::string_view suffix);
  // The same in the folder `in`, which must stay open while this lives: the
  // file replaced is `final_name` in it.
  replacement_file(const folder& in, std::string_view final_name, std::string_view prefix,
                   std::string_view suffix);
  replacement_file(const replacement_file&) = delete;
  replacement_file& operator=(const replacement_file&) = delete;
  // Removes the new file unless it was committed.
  ~replacement_file();

  bool is_open() const { return output_.is_open(); }
  file& output() { return output_; }
  // The system's reason why the new file could not be made, or why the
  // last step of commit that failed did; empty when none failed.
  const std::string& failure_reason() const { return failure_reason_; }

  // Closes the new file and renames it over the final path. With `durable`
  // the file is synced first and the rename made durable (folder::rename), so
  // that a crash leaves the old file or the new one whole. False, with the new
  // file removed and the final path as it was, if any step fails; but when
  // only making the rename durable failed, `replaced` (when given) is set and
  // the final path holds the new file.
  bool commit(bool durable, bool* replaced = nullptr) {
    if (replaced != nullptr) *replaced = false;
    return finish_output(durable) && rename_over_final(durable, replaced);
  }

  // The two steps of commit, for a caller that looks at the final path in
  // between: closes the new file (synced first with `durable`) ...
  bool finish_output(bool durable);
  // ... then renames it over the final path.
  bool rename_over_final(bool durable, bool* replaced = nullptr) {
    return rename_final(durable, true, replaced);
  }
  // ... or gives it the final name only while nothing is there
  // (folder::rename_to_free_name): what stands there stays, and this fails.
  bool rename_to_free_final(bool durable, bool* renamed = nullptr) {
    return rename_final(durable, false, renamed);
  }

 private:
  bool rename_final(bool durable, bool replace, bool* replaced);
  void create(std::string_view prefix, std::string_view suffix);
  bool hold_new_file();
  void discard();

  // Opened by the first constructor only.
  folder own_folder_;
  const folder* folder_;
  std::string final_name_;
  std::string name_;  // the new file's, in folder_
  std::string failure_reason_;
  file output_;
  // Holds the new file's lock once `output_` is closed, until the rename;
  // closed without the failure seam, since nothing is written through it.
  file lock_holder_;
  bool created_ = false;
  int slot_ = -1;
};

// The folder part of `path`, with its separator ("out/" of "out/a.bin"),
// empty for a name in the current directory.
std::string folder_of(const std::string& path);

}  // namespace vkz

#endif  // VKZ_BASE_REPLACEMENT_FILE_H_
