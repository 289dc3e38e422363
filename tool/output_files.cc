/*
 * Writes extracted entries to disk and decides which output paths are acceptable. Folders are made
 * from the outermost inwards, with made_directories remembering those already settled so that
 * threads can share the answer. Contents go into a replacement_file beside the target, and only
 * its commit puts them at the final path. The path checks stand apart from the writing: no writing
 * function here calls them, so a caller has to ask them first.
 */
#include "tool/output_files.h"

#include <algorithm>
#include <cstdio>

#include "archive/format.h"
#include "base/ascii.h"
#include "base/replacement_file.h"
#include "patch/backup.h"

namespace vkz {
namespace {

// The size of the buffer entries are copied through when the kernel cannot
// copy them.
constexpr std::size_t stream_buffer_size = std::size_t{1} << 20;

constexpr std::string_view temporary_prefix = ".vkz_tool-";
constexpr std::string_view temporary_suffix = ".partial";

void report_unwritable(const std::string& path) { std::printf("unable to write file %s", path.c_str()); }

// "datafile.vkz", or it followed by a number: a missing part's name would
// become a part on the next open.
bool is_part_name(std::string_view name, bool ignore_case) {
  const std::string_view main_name = archive_main_file_name;
  if (name.size() < main_name.size() ||
      !same_name(name.substr(0, main_name.size()), main_name, ignore_case)) {
    return false;
  }
  // What follows the main name may be empty, since all_of holds for an empty range.
  // "datafile.vkz12" passes and "datafile.vkz1a" does not.
  const std::string_view number = name.substr(main_name.size());
  return std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

void made_directories::remove_unused() {
  std::lock_guard<std::mutex> hold(mutex_);
  // A subfolder's path is longer than its parent's, so "out/a/b" (7 characters) is tried before
  // "out/a" (5), which could not be empty until then.
  std::sort(unused_.begin(), unused_.end(),
            [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  for (const std::string& folder : unused_) {
    // A folder that cannot be removed stays known. A removed one is forgotten, so that contains()
    // no longer reports it as present.
    if (remove_directory(folder)) paths_.erase(folder);
  }
  unused_.clear();
}

void make_parent_dirs(const char* path, made_directories* made,
                      std::vector<std::string>* created) {
  if (path == nullptr) return;
  const std::string full(path);
  if (full.size() < 2) return;
  // Starting at 1 keeps a leading '/' from yielding an empty folder name. In "out/a/b" the
  // separators at 3 and 5 give "out" and "out/a".
  for (std::string::size_type end = 1; end < full.size(); ++end) {
    if (!is_path_separator(full[end])) continue;
    const std::string directory = full.substr(0, end);
    if (made != nullptr && made->contains(directory)) continue;
    // The folder as typed may be a link to a folder.
    file::identity folder;
    // Only folders created by this call may go into `created`, because that list can later lead to
    // their removal; folders found in place must stay out of it.
    bool made_now = false;
    if (make_directory(directory, &made_now) || directory_identity(directory, &folder)) {
      if (made != nullptr) made->add(directory);
      if (made_now && created != nullptr) created->push_back(directory);
    }
  }
}

bool make_entry_dirs(const std::string& root, std::string_view relative, made_directories* made,
                     std::vector<std::string>* created) {
  // With root "out/" and relative "a/b/c", this makes "out/a" and then "out/a/b"; the text after
  // the last slash is the file's own name and is never made a folder.
  for (std::string_view::size_type slash = relative.find('/'); slash != std::string_view::npos;
       slash = relative.find('/', slash + 1)) {
    const std::string directory = root + std::string(relative.substr(0, slash));
    if (made != nullptr && made->contains(directory)) continue;
    // make_directory is true only for a real folder, never for a link to one.
    bool made_now = false;
    // The folders made before a failure stay in `created`, so the caller can still hand them to
    // note_unused().
    if (!make_directory(directory, &made_now)) return false;
    if (made != nullptr) made->add(directory);
    if (made_now && created != nullptr) created->push_back(directory);
  }
  return true;
}

bool save_output_file(const char* path, const unsigned char* data, std::size_t size) {
  // Null data is accepted with size 0, which writes an empty file.
  if (path == nullptr || (data == nullptr && size > 0)) return false;
  const std::string name(path);
  replacement_file temporary(name, temporary_prefix, temporary_suffix);
  if (!temporary.is_open() || !temporary.output().append(data, size) ||
      !temporary.commit(false)) {
    report_unwritable(name);
    return false;
  }
  return true;
}

save_result save_entry_file(const archive& arch, int32_t index, const std::string& path,
                            std::vector<unsigned char>& buffer, std::string& messages) {
  const auto unwritable = [&] {
    messages += "unable to write file " + path;
    return save_result::unwritable;
  };
  const auto unreadable = [&] {
    messages += "unable to read entry ";
    messages += arch.entry_name(index);
    messages += '\n';
    return save_result::unreadable;
  };
  replacement_file temporary(path, temporary_prefix, temporary_suffix);
  if (!temporary.is_open()) return unwritable();
  // The callback can only tell the walk to stop, so the reason for a failure is carried out of it
  // in this variable.
  save_result result = save_result::saved;
  // Each piece of the entry in one part is copied in the kernel as far as it
  // goes, the rest through the buffer.
  arch.for_each_piece(arch.entry_offset(index), arch.entry_size(index),
                      [&](const archive::part_piece& piece) {
    const std::shared_ptr<const file> source = arch.part_file(piece.part);
    if (!source) {
      result = unreadable();
      return false;
    }
    const int64_t copied = temporary.output().copy_from(*source, piece.in_part, piece.size);
    // A kernel copy that fails or copies nothing counts as 0 bytes done, and the loop below then
    // takes the whole piece; after a partial copy it takes just the remainder.
    uint64_t done = copied > 0 ? static_cast<uint64_t>(copied) : 0;
    // The caller's buffer grows only when it is first needed and keeps its size for later entries.
    if (done < piece.size && buffer.size() < stream_buffer_size) buffer.resize(stream_buffer_size);
    while (done < piece.size) {
      // With a 1 MiB buffer and 2.5 MiB left, the chunks are 1, 1 and 0.5 MiB.
      const auto chunk = static_cast<std::size_t>(std::min<uint64_t>(piece.size - done, buffer.size()));
      if (!source->read_at(piece.in_part + done, buffer.data(), chunk)) {
        result = unreadable();
        return false;
      }
      if (!temporary.output().append(buffer.data(), chunk)) {
        result = unwritable();
        return false;
      }
      done += chunk;
    }
    return true;
  });
  // Returning before the commit leaves the file at `path` untouched.
  if (result != save_result::saved) return result;
  return temporary.commit(false) ? save_result::saved : unwritable();
}

// Takes the current directory as the archive's folder, so the guard must be constructed while that
// is true.
archive_files_guard::archive_files_guard() { known_ = directory_identity(".", &archive_folder_); }

bool archive_files_guard::protects(const std::string& path) const {
  const std::string folder = folder_of(path);
  const std::string_view name = std::string_view(path).substr(folder.size());
  const bool ignore_case = names_ignore_case();
  // The name is tested first, so the system is asked about the folder only for the few names that
  // could matter.
  if (!is_part_name(name, ignore_case) && !is_backup_file_name(name, ignore_case)) return false;
  // Compared by identity, not by spelling: "./", "../here/" and a link to the
  // archive's folder are all the archive's folder.
  file::identity folder_identity;
  if (!directory_identity(folder.empty() ? "." : folder, &folder_identity)) return false;
  // If the archive's folder could not be identified, a matching name is protected in every folder
  // that can be.
  return !known_ || folder_identity == archive_folder_;
}

bool is_safe_entry_path(std::string_view name) {
  if (name.empty() || name.front() == '/') return false;
  for (std::string_view rest = name;;) {
    const std::string_view::size_type slash = rest.find('/');
    const std::string_view component = rest.substr(0, slash);
    // Whole components are compared, so "a/../b" is refused while "a/..b" is not refused for its
    // dots.
    if (component == ".." || is_special_name_component(component)) return false;
    if (slash == std::string_view::npos) return true;
    rest.remove_prefix(slash + 1);
  }
}

bool is_safe_base_name(std::string_view base_name) {
  return !base_name.empty() && base_name != "." && base_name != ".." &&
         !is_special_name_component(base_name);
}

}  // namespace vkz
