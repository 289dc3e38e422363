#include "base/stale_files.h"

#include <algorithm>
#include <vector>

#include "base/platform.h"

namespace vkz {
namespace {

bool is_lowercase_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// Removes `path` if this can lock it and it is still the file locked.
void remove_if_unlocked(const std::string& path) {
  file candidate = file::open_for_reading(path);
  if (!candidate.is_open() || candidate.try_lock_exclusive() != file::lock_attempt::locked) {
    return;
  }
  // A link or a file put there meanwhile is not the one whose lock is held.
  file::identity locked;
  file::identity there;
  if (candidate.get_identity(&locked) && identity_at(path, &there) && locked == there) {
    remove_file(path);
  }
}

}  // namespace

bool is_temporary_file_name(std::string_view name, std::string_view prefix,
                            std::string_view suffix) {
  if (name.size() != prefix.size() + temporary_name_digits + suffix.size()) return false;
  if (!name.starts_with(prefix) || !name.ends_with(suffix)) return false;
  const std::string_view digits = name.substr(prefix.size(), temporary_name_digits);
  return std::all_of(digits.begin(), digits.end(), is_lowercase_hex_digit);
}

void remove_stale_temporary_files(const std::string& folder, std::string_view prefix,
                                  std::string_view suffix, stale_when when) {
  std::vector<std::string> names;
  if (!list_folder(folder, &names)) return;
  for (const std::string& name : names) {
    if (!is_temporary_file_name(name, prefix, suffix)) continue;
    if (when == stale_when::always) {
      remove_file(folder + name);
    } else {
      remove_if_unlocked(folder + name);
    }
  }
}

}  // namespace vkz
