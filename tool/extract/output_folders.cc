#include "tool/extract/output_folders.h"

#include <algorithm>

#include "base/platform.h"

namespace vkz {
namespace {

// Makes one folder of the output folder as typed, by its path, unless it is
// known already; a link to a folder counts as one there.
folders_result make_typed_folder(const std::string& directory, const folder_context& context) {
  if (context.made != nullptr && context.made->contains(directory)) return folders_result::made;
  if (context.guard != nullptr && context.guard->refuses(directory)) return folders_result::refused;
  bool made_now = false;
  file::identity found;
  // A folder there (or a link to one) is used as it is, and only a missing
  // one is made: over an existing tree nothing is asked to change.
  if (!directory_identity(directory, &found) && !make_directory(directory, &made_now)) {
    return folders_result::failed;
  }
  if (context.made != nullptr) context.made->add(directory);
  if (made_now && context.made != nullptr) context.made->skip_clearing(directory + '/');
  if (made_now && context.created != nullptr) context.created->push_back(directory);
  return folders_result::made;
}

// Removes the empty folder `relative` (components between '/') below `root`,
// each folder on the way entered in the one before, never through a link.
bool remove_below(const folder& root, std::string_view relative) {
  folder walked;
  const folder* at = &root;
  for (;;) {
    const std::string_view::size_type slash = relative.find('/');
    if (slash == std::string_view::npos) return at->remove_folder(relative);
    const std::string_view name = relative.substr(0, slash);
    relative.remove_prefix(slash + 1);
    if (name.empty() || name == ".") continue;
    folder next = at->open_folder(name);
    if (!next.is_open()) return false;
    walked = std::move(next);
    at = &walked;
  }
}

}  // namespace

void made_directories::remove_unused(const folder& root) {
  std::lock_guard<std::mutex> hold(mutex_);
  std::sort(unused_.begin(), unused_.end(),
            [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  const std::string& prefix = root.path();
  for (const std::string& folder_path : unused_) {
    // Those of the output folder as typed were made by their paths.
    const bool below_root = root.is_open() && folder_path.size() > prefix.size() &&
                            folder_path.starts_with(prefix);
    const bool removed = below_root
                             ? remove_below(root, std::string_view(folder_path).substr(prefix.size()))
                             : remove_directory(folder_path);
    if (removed) paths_.erase(folder_path);
  }
  unused_.clear();
}

folders_result make_parent_dirs(const std::string& path, const folder_context& context) {
  for (std::string::size_type end = 1; end < path.size(); ++end) {
    if (!is_path_separator(path[end])) continue;
    if (make_typed_folder(path.substr(0, end), context) == folders_result::refused) {
      return folders_result::refused;
    }
  }
  return folders_result::made;
}

folders_result open_entry_folder(const folder& root, const entry_path& entry,
                                 const folder_context& context, folder* below) {
  const folder* at = &root;
  const std::vector<std::string_view>& components = entry.components();
  for (std::size_t count = 1; count <= entry.folder_count(); ++count) {
    const std::string_view name = components[count - 1];
    if (name.empty() || name == ".") continue;  // the folder held already
    const std::string path = root.path() + std::string(entry.leading(count));
    const bool known = context.made != nullptr && context.made->contains(path);
    bool made_now = false;
    // A folder known to be made is only entered: nothing is made there.
    folder next;
    if (!known) {
      if (context.guard != nullptr && context.guard->refuses(*at, name)) {
        return folders_result::refused;
      }
      // A folder there is entered as it is; only a missing one is made.
      next = at->open_folder(name);
      if (!next.is_open() && !at->make_folder(name, &made_now)) return folders_result::failed;
      if (context.made != nullptr) context.made->add(path);
      if (made_now && context.created != nullptr) context.created->push_back(path);
    }
    if (!next.is_open()) next = at->open_folder(name);
    if (!next.is_open()) return folders_result::failed;
    if (made_now && context.made != nullptr) context.made->skip_clearing(next.path());
    *below = std::move(next);
    at = below;
  }
  return folders_result::made;
}

}  // namespace vkz
