#include "base/replacement_file.h"

#include "base/stale_files.h"
#include "base/temporary_files.h"

namespace vkz {
namespace {

// How many names are tried when one is taken already.
constexpr int name_attempts = 16;

}  // namespace

std::string folder_of(const std::string& path) {
  std::size_t end = path.size();
  while (end > 0 && !is_path_separator(path[end - 1])) --end;
  return path.substr(0, end);
}

replacement_file::replacement_file(const std::string& final_path, std::string_view prefix,
                                   std::string_view suffix)
    : own_folder_(folder::open_path(folder_of(final_path))),
      folder_(&own_folder_),
      final_name_(final_path.substr(folder_of(final_path).size())) {
  if (own_folder_.is_open()) {
    create(prefix, suffix);
  } else {
    failure_reason_ = last_error_text();
  }
}

replacement_file::replacement_file(const folder& in, std::string_view final_name,
                                   std::string_view prefix, std::string_view suffix)
    : folder_(&in), final_name_(final_name) {
  create(prefix, suffix);
}

void replacement_file::create(std::string_view prefix, std::string_view suffix) {
  for (int attempt = 0; attempt < name_attempts; ++attempt) {
    name_ = prefix;
    name_ += temporary_name_digits_for(run_unique_number());
    name_ += suffix;
    // Registered before it is made, so that an interrupt at any moment after
    // it exists removes it; a name that turns out to be taken is let go at
    // once (names carry 32 random bits, and few of the tool's files are
    // made at once in one folder: another file under it is rare).
    slot_ = register_temporary_file(*folder_, name_);
    // A run being interrupted makes no new files: they could outlive it.
    if (slot_ < 0 && interrupt_begun()) return;
    output_ = folder_->create_file(name_);
    temporary_file_created(slot_, output_.is_open());
    if (output_.is_open() && hold_new_file()) {
      created_ = true;
      failure_reason_.clear();
      return;
    }
    if (output_.is_open()) {
      // A cleaner took the file for stale in the moment before it was
      // locked, and has removed it or is about to: another name is needed.
      output_.close();
      unregister_temporary_file(slot_);
      slot_ = -1;
      continue;
    }
    slot_ = -1;
    // Taken first: looking the name up may change the system's last error.
    failure_reason_ = last_error_text();
    // Only a name that is taken is worth another try.
    if (!folder_->has(name_)) return;
  }
}

// Locks the new file, which tells cleaners of stale files that it is live,
// then checks that the name still names it: between the creation and the
// lock, a cleaner may have locked and removed it.
bool replacement_file::hold_new_file() {
  switch (output_.try_lock_exclusive()) {
    case file::lock_attempt::held_elsewhere:
      return false;
    case file::lock_attempt::unsupported:  // cleaners cannot lock it either
    case file::lock_attempt::locked:
      break;
  }
  file::identity mine;
  file::identity there;
  return output_.get_identity(&mine) && folder_->identity_at(name_, &there) &&
         same_file(there, mine);
}

replacement_file::~replacement_file() { discard(); }

void replacement_file::discard() {
  if (!created_) return;
  output_.close();
  folder_->remove_file(name_);
  unregister_temporary_file(slot_);
  lock_holder_ = file();
  created_ = false;
}

bool replacement_file::finish_output(bool durable) {
  if (!created_) return false;
  // The lock outlives the writing handle, until the rename.
  lock_holder_ = output_.duplicate();
  bool done = !durable || output_.sync();
  if (!done) failure_reason_ = last_error_text();
  if (!output_.close() && done) {
    failure_reason_ = last_error_text();
    done = false;
  }
  if (!done) discard();
  return done;
}

bool replacement_file::rename_final(bool durable, bool replace, bool* replaced) {
  if (replaced != nullptr) *replaced = false;
  if (!created_ || output_.is_open()) return false;
  bool renamed = false;
  const bool done = replace ? folder_->rename(name_, final_name_, durable, &renamed)
                            : folder_->rename_to_free_name(name_, final_name_, durable, &renamed);
  if (!done) failure_reason_ = last_error_text();
  if (!done && !renamed) {
    discard();
    return false;
  }
  unregister_temporary_file(slot_);
  lock_holder_ = file();
  created_ = false;
  if (!done) {
    // The new file stands under the final name; only its folder is not synced.
    if (replaced != nullptr) *replaced = true;
    return false;
  }
  return true;
}

}  // namespace vkz
