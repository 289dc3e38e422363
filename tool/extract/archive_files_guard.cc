#include "tool/extract/archive_files_guard.h"

#include <algorithm>

#include "archive/format.h"
#include "base/platform.h"
#include "base/replacement_file.h"
#include "patch/backup.h"

namespace vkz {
namespace {

bool number_before(const file::identity& a, const file::identity& b) { return a.number < b.number; }

// "datafile.vkz", or it followed by a number, in any letter case.
bool is_part_name(std::string_view name) {
  static const std::string main_name = case_folded_name(archive_main_file_name);
  const std::string folded = case_folded_name(name);
  if (!folded.starts_with(main_name)) return false;
  const std::string_view number = std::string_view(folded).substr(main_name.size());
  return std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

archive_files_guard::archive_files_guard(const archive& arch)
    : part_files_(arch.part_identities()) {
  archive_folder_known_ = directory_identity(".", &archive_folder_);
  std::sort(part_files_.begin(), part_files_.end(), number_before);
}

bool archive_files_guard::is_archive_name(std::string_view name) {
  return is_part_name(name) || is_backup_file_name(name, true);
}

bool archive_files_guard::refuses(const std::string& path) const {
  const std::string folder = folder_of(path);
  if (is_archive_name(std::string_view(path).substr(folder.size())) && in_archive_folder(folder)) {
    return true;
  }
  file::identity there;
  return identity_at(path, &there) && is_archive_file(there);
}

bool archive_files_guard::refuses(const folder& in, std::string_view name) const {
  if (is_archive_name(name) && is_archive_folder(in)) return true;
  file::identity there;
  return in.identity_at(name, &there) && is_archive_file(there);
}

bool archive_files_guard::is_archive_folder(const folder& in) const {
  file::identity id;
  return !in.get_identity(&id) || is_archive_folder_identity(id);
}

bool archive_files_guard::in_archive_folder(const std::string& folder) const {
  file::identity id;
  return !directory_identity(folder.empty() ? "." : folder, &id) ||
         is_archive_folder_identity(id);
}

// A folder that cannot be identified may be the archive's: only an archive
// name is asked about, and refusing it then costs nothing. Files made in the
// archive's folder since the run began changed its modification time, so
// the folder is compared as it is now as well.
bool archive_files_guard::is_archive_folder_identity(const file::identity& id) const {
  file::identity now;
  if (!archive_folder_known_ || !directory_identity(".", &now)) return true;
  return indistinguishable_files(id, archive_folder_) || indistinguishable_files(id, now);
}

bool archive_files_guard::is_archive_file(const file::identity& id) const {
  const auto [first, last] =
      std::equal_range(part_files_.begin(), part_files_.end(), id, number_before);
  if (std::any_of(first, last,
                  [&](const file::identity& part) { return indistinguishable_files(id, part); })) {
    return true;
  }
  // Looked up now: a patch run may have replaced the backup since this run
  // began.
  file::identity backup;
  return linked_file_identity(backup_file_name, &backup) && indistinguishable_files(backup, id);
}

}  // namespace vkz
