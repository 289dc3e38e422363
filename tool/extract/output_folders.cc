#include "tool/extract/output_folders.h"

#include <algorithm>

#include "base/platform.h"

namespace vkz {
namespace {

// Makes one folder unless it is known already. With `real_folder_only`, a
// link to a folder does not count as one.
folders_result make_folder(const std::string& directory, bool real_folder_only,
                           const folder_context& context) {
  if (context.made != nullptr && context.made->contains(directory)) return folders_result::made;
  if (context.guard != nullptr && context.guard->refuses(directory)) return folders_result::refused;
  bool made_now = false;
  file::identity folder;
  // make_directory is true only for a real folder, never for a link to one.
  if (!make_directory(directory, &made_now) &&
      (real_folder_only || !directory_identity(directory, &folder))) {
    return folders_result::failed;
  }
  if (context.made != nullptr) context.made->add(directory);
  if (made_now && context.made != nullptr) context.made->first_file_in(directory + '/');
  if (made_now && context.created != nullptr) context.created->push_back(directory);
  return folders_result::made;
}

}  // namespace

void made_directories::remove_unused() {
  std::lock_guard<std::mutex> hold(mutex_);
  std::sort(unused_.begin(), unused_.end(),
            [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  for (const std::string& folder : unused_) {
    if (remove_directory(folder)) paths_.erase(folder);
  }
  unused_.clear();
}

folders_result make_parent_dirs(const std::string& path, const folder_context& context) {
  for (std::string::size_type end = 1; end < path.size(); ++end) {
    if (!is_path_separator(path[end])) continue;
    if (make_folder(path.substr(0, end), false, context) == folders_result::refused) {
      return folders_result::refused;
    }
  }
  return folders_result::made;
}

folders_result make_entry_dirs(const std::string& root, const entry_path& entry,
                               const folder_context& context) {
  for (std::size_t count = 1; count <= entry.folder_count(); ++count) {
    const folders_result result = make_folder(root + std::string(entry.leading(count)), true, context);
    if (result != folders_result::made) return result;
  }
  return folders_result::made;
}

}  // namespace vkz
