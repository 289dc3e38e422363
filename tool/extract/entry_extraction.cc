#include "tool/extract/entry_extraction.h"

#include <algorithm>

#include "base/ascii.h"
#include "base/failure_seam.h"
#include "base/replacement_file.h"
#include "base/stale_files.h"
#include "tool/extract/entry_match.h"
#include "tool/run/message_texts.h"
#include "tool/run/name_display.h"

namespace vkz {
namespace {

constexpr std::string_view temporary_prefix = ".vkz_tool-";
constexpr std::string_view temporary_suffix = ".partial";

extraction_result report(extraction_result result, std::string_view subject,
                         message_sink& out) {
  switch (result) {
    case extraction_result::unsafe:
      report_unsafe_name(subject, out);
      return result;
    case extraction_result::unreadable:
      report_unreadable_entry(subject, out);
      return result;
    case extraction_result::refused:
      out << "refusing to overwrite archive file " << displayed(subject) << '\n';
      return result;
    case extraction_result::unwritable:
      out << "unable to write file " << displayed(subject);
      return result;
    case extraction_result::saved:
      return result;
  }
  return result;
}

// Whether `name`, an entry's base name, is one this tool gives its own
// temporary files, in any letter case (a folder may ignore case): once
// extracted, a later run would take it for one a killed run left.
bool is_temporary_name(std::string_view name) {
  std::string lower(name);
  std::transform(lower.begin(), lower.end(), lower.begin(), ascii_lower);
  return is_temporary_file_name(lower, temporary_prefix, temporary_suffix);
}

// The folder below the output folder that this thread wrote its last entry
// in, held for the next entry in the same folder: neighbours in the table
// share folders, and entering them again would cost a call per folder.
struct held_folder {
  const entry_extraction* run = nullptr;
  std::string folders;  // the entry's folders, as its name spells them
  folder in;
};

held_folder& last_folder_of_thread() {
  thread_local held_folder last;
  return last;
}

}  // namespace

entry_extraction::entry_extraction(const archive& arch, std::string output_folder, naming how)
    : arch_(arch), output_folder_(std::move(output_folder)), naming_(how), guard_(arch) {}

extraction_result entry_extraction::extract(int32_t index, std::vector<unsigned char>& buffer,
                                            message_sink& out, std::string* unwritable_reason) {
  unwritable_reason->clear();
  const extraction_result result = extract_counted(index, buffer, out, unwritable_reason);
  if (progress_ != nullptr) progress_->add(0, 1);
  return result;
}

extraction_result entry_extraction::extract_counted(int32_t index,
                                                    std::vector<unsigned char>& buffer,
                                                    message_sink& out, std::string* reason) {
  const char* name = arch_.entry_name(index);
  const entry_path full(name);
  const entry_path entry(naming_ == naming::full_name ? full.name() : full.base_name());
  const bool safe = naming_ == naming::full_name ? entry.is_safe()
                                                 : is_safe_base_name(entry.name());
  if (!safe) return report(extraction_result::unsafe, name, out);
  const std::string path = output_folder_ + std::string(entry.name());
  if (is_temporary_name(entry.base_name())) {
    return report(extraction_result::refused, shown(path), out);
  }
  if (!arch_.entry_available(index)) return report(extraction_result::unreadable, name, out);
  std::vector<std::string> created;
  held_folder& last = last_folder_of_thread();
  std::string folders(entry.leading(entry.folder_count()));
  const bool again = !folders.empty() && last.run == this && last.folders == folders;
  folder below;
  if (again) below = std::move(last.in);
  extraction_result result = again ? check_name(below, entry.base_name(), path, out)
                                   : open_folders(entry, path, &below, &created, out, reason);
  if (result == extraction_result::saved) {
    result = save(index, below.is_open() ? below : output_, entry.base_name(), path, buffer, out,
                  reason);
  }
  if (result != extraction_result::saved) {
    made_.note_unused(created);
    last = held_folder{};
    return result;
  }
  if (below.is_open()) last = held_folder{this, std::move(folders), std::move(below)};
  return result;
}

void entry_extraction::finish() {
  last_folder_of_thread() = held_folder{};
  made_.remove_unused(output_);
}

// The folders of the output folder, made by their paths and then held open,
// and those of the entry, made and entered from it; then the file's own
// name in the folder held.
extraction_result entry_extraction::open_folders(const entry_path& entry, const std::string& path,
                                                 folder* below, std::vector<std::string>* created,
                                                 message_sink& out, std::string* reason) {
  const folder_context context{&guard_, &made_, created};
  std::call_once(output_folder_made_, [&] {
    output_folder_result_ = make_parent_dirs(output_folder_, context);
    if (output_folder_result_ == folders_result::made) {
      output_ = folder::open_path(output_folder_);
      if (!output_.is_open()) output_folder_result_ = folders_result::failed;
    }
    // Kept for every entry: each fails for the same reason.
    if (output_folder_result_ == folders_result::failed) output_folder_reason_ = last_error_text();
  });
  folders_result folders = output_folder_result_;
  if (folders == folders_result::failed) *reason = output_folder_reason_;
  if (folders == folders_result::made) {
    folders = open_entry_folder(output_, entry, context, below);
    if (folders == folders_result::failed) *reason = last_error_text();
  }
  if (folders == folders_result::failed) {
    return report(extraction_result::unwritable, shown(path), out);
  }
  if (folders == folders_result::refused) {
    return report(extraction_result::refused, shown(path), out);
  }
  return check_name(below->is_open() ? *below : output_, entry.base_name(), path, out);
}

extraction_result entry_extraction::check_name(const folder& in, std::string_view name,
                                               const std::string& path, message_sink& out) const {
  if (guard_.refuses(in, name)) return report(extraction_result::refused, shown(path), out);
  return extraction_result::saved;
}

std::string entry_extraction::shown(std::string path) const {
  // Only Windows takes '\' for a separator; elsewhere it is part of a name.
  if (is_path_separator('\\') && output_folder_.find('\\') != std::string::npos) {
    std::replace(path.begin(), path.end(), '/', '\\');
  }
  return path;
}

namespace {

// Whether the path of `in` still leads to it: a folder of the path renamed
// or replaced by a link since `in` was entered makes the entry fail, though
// its file would be renamed into `in`, where it was checked, all the same.
bool still_reached(const folder& in) {
  file::identity held;
  file::identity there;
  return in.get_identity(&held) && directory_identity(in.path(), &there) &&
         same_file(there, held);
}

// Whether the regular file `name` in `in` holds exactly the bytes of entry
// `index`; false for anything else there, and for a file that cannot be read.
bool already_holds(const archive& arch, int32_t index, const folder& in, std::string_view name,
                   std::vector<unsigned char>& buffer) {
  const file existing = in.open_for_reading(name);
  return existing.is_open() && match_entry(arch, index, existing, buffer) == entry_match::equal;
}

}  // namespace

extraction_result entry_extraction::save(int32_t index, const folder& in, std::string_view name,
                                         const std::string& path,
                                         std::vector<unsigned char>& buffer, message_sink& out,
                                         std::string* reason) {
  // Temporary files that killed runs left in the folder go before this run's
  // first file there; those of live runs are locked and stay.
  if (made_.claim_clearing(in.path())) {
    remove_stale_temporary_files(in, temporary_prefix, temporary_suffix, stale_when::unlocked);
  }
  // A file that holds the entry's bytes already is left as it is: neither
  // rewritten, synced nor renamed, so that its inode and time stay. A file
  // that cannot be read is replaced as any other.
  if (already_holds(arch_, index, in, name, buffer)) {
    if (progress_ != nullptr) progress_->add(arch_.entry_size(index), 0);
    return extraction_result::saved;
  }
  replacement_file temporary(in, name, temporary_prefix, temporary_suffix);
  if (!temporary.is_open()) {
    *reason = temporary.failure_reason();
    return report(extraction_result::unwritable, shown(path), out);
  }
  switch (arch_.copy_range(arch_.entry_offset(index), arch_.entry_size(index),
                           temporary.output(), buffer, progress_)) {
    case archive::copy_result::unreadable:
      return report(extraction_result::unreadable, arch_.entry_name(index), out);
    case archive::copy_result::unwritable:
      *reason = last_error_text();
      return report(extraction_result::unwritable, shown(path), out);
    case archive::copy_result::copied:
      break;
  }
  // A file that replaces another is on the disk before the rename, so that
  // a power cut leaves the older file or the new one whole; a new name loses
  // nothing that was there before, and needs no sync.
  if (!temporary.finish_output(in.has(name))) {
    *reason = temporary.failure_reason();
    return report(extraction_result::unwritable, shown(path), out);
  }
  // The name is looked at again right before it is replaced: what is there
  // now is what the rename destroys.
  if (guard_.refuses(in, name)) return report(extraction_result::refused, shown(path), out);
  reached_test_point("extract:before_rename");
  // A folder no longer reached by its path fails for no reason of the
  // system's.
  if (!still_reached(in)) return report(extraction_result::unwritable, shown(path), out);
  if (!temporary.rename_over_final(false)) {
    *reason = temporary.failure_reason();
    return report(extraction_result::unwritable, shown(path), out);
  }
  return extraction_result::saved;
}

}  // namespace vkz
