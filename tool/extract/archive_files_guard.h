// What an extraction must never create, replace or make a folder over: the
// archive's own files.
//
// In the archive's folder (the current directory) that is every name of a
// part ("datafile.vkz", and it followed by any number, parts that do not
// exist yet included: one would join the archive on its next open), and
// "backup.tmp" with its temporary files, in any letter case, since a folder
// may ignore case on any system. Anywhere, it is a path at which one of the
// archive's part files or "backup.tmp" is found by identity: a hard link, the
// file a link of the archive points to, a short or differently cased name,
// or a file that cannot be told apart from one of them (base/file_identity.h:
// the archive's folder seen through an overlay mount, under another device
// number).
//
// Folders are compared by identity too, so every spelling of the archive's
// folder ("./", "new/..", "../here", a link) is that folder. The checks look
// at what is there when they are asked: ask once the folders of a path are
// made, and again right before a file is renamed over the path.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "archive/archive.h"
#include "base/platform.h"

namespace vkz {

class archive_files_guard {
 public:
  // `arch` must be open; the guard keeps the identities of its parts.
  explicit archive_files_guard(const archive& arch);

  // Whether creating or replacing the file or folder at `path` could change
  // one of the archive's files.
  bool refuses(const std::string& path) const;
  // The same for the file or folder `name` in the folder `in`, as it is held:
  // what the path to `in` leads to now does not matter.
  bool refuses(const folder& in, std::string_view name) const;

  // Whether `name`, a base name in the archive's folder, is one of the
  // archive's names.
  static bool is_archive_name(std::string_view name);

 private:
  // Whether the folder at `folder`, or the one held, may be the archive's.
  bool in_archive_folder(const std::string& folder) const;
  bool is_archive_folder(const folder& in) const;
  bool is_archive_folder_identity(const file::identity& id) const;
  bool is_archive_file(const file::identity& id) const;

  file::identity archive_folder_;
  bool archive_folder_known_ = false;
  std::vector<file::identity> part_files_;  // by number
};

}  // namespace vkz

