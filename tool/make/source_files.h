// The files a new archive is made of: every regular file below a source
// folder (or those a list names), by their names relative to it, '/'
// between folders, each checked as an extraction would check the entry it
// becomes, before a byte is written.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/messages.h"
#include "base/platform.h"
#include "tool/select/name_pattern.h"

namespace vkz {

// Names kept back to back in blocks, so that a million of them cost little
// more than their bytes.
class source_names {
 public:
  void add(std::string_view name);
  std::size_t size() const { return names_.size(); }
  std::string_view operator[](std::size_t i) const { return names_[i]; }
  // Bytewise order of the whole names.
  void sort();
  // The bytes of the table that holds them all.
  uint64_t table_size() const { return table_size_; }

 private:
  std::vector<std::unique_ptr<char[]>> blocks_;
  std::size_t block_left_ = 0;
  char* block_next_ = nullptr;
  std::vector<std::string_view> names_;
  uint64_t table_size_ = 0;
};

// What the gathering of the files is told, and what it found.
struct source_gathering {
  // The source as typed, with its separator: what messages put before a
  // name.
  std::string shown_source;
  bool skip_special = false;
  name_selection* selection = nullptr;  // nullptr: every file
  // Sums the files' sizes as they are found, for the progress.
  bool measure = false;

  source_names names;
  uint64_t bytes = 0;
  uint64_t empty_folders = 0;
  bool refused = false;  // something was refused: nothing may be written
};

// Every regular file below `source`, folders entered through their handles,
// links never followed, names sorted. Each refusal is printed to `out`:
// "%s is not a regular file\n" (or, with skip_special, "skipped %s: not a
// regular file\n"), "unsafe entry name: %s\n", "unable to read folder
// %s\n" with the reason.
void gather_tree(const folder& source, source_gathering* gathering, message_sink& out);

// The files the list `list` names (a file, or "-"), in its order, with '/'
// or '\' between folders; empty lines are skipped. False when the list
// cannot be read (its reader's messages); refusals as above, and "unable to
// read file %s\n" with the reason for a name that cannot be found.
bool gather_listed(const folder& source, const char* list, source_gathering* gathering,
                   message_sink& out);

// Whether `name`, relative to a source folder, can be an entry that an
// extraction writes back under the same name: not empty, no empty, "." or
// ".." component, no '\' (which the archive takes for a separator), none
// that this system treats as a device or drive, and not named as the tool's
// temporary files.
bool is_storable_name(std::string_view name);

// The folder `folders` (the leading folders of a name, '/' between them)
// below `source`, entered one at a time, never through a link; `last` keeps
// the folders entered before, each held, so that a name shares with the
// one before it every folder their paths share.
struct held_source_folder {
  std::vector<std::string> names;  // of the folders held, from the source down
  std::vector<folder> held;
};
const folder* enter_source_folder(const folder& source, std::string_view folders,
                                  held_source_folder* last);

}  // namespace vkz
