// An entry's name taken apart once as a path: its components, the folders an
// extraction makes for it, its base name, and the checks that keep it inside
// the folder it is extracted into.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/messages.h"

namespace vkz {

// The components are found only when they are first asked for, so that an
// entry refused by its name alone costs no memory. An object is used by one
// thread at a time.
class entry_path {
 public:
  // `name` uses '/' between folders and must outlive this object.
  explicit entry_path(std::string_view name) : name_(name) {}

  std::string_view name() const { return name_; }
  // Every piece between '/' separators, empty ones included: "a//b/" gives
  // "a", "", "b", "".
  const std::vector<std::string_view>& components() const;
  // The part of the name before component `count` (and its separator):
  // for "a/b/c.bin", 1 gives "a" and 2 gives "a/b".
  std::string_view leading(std::size_t count) const;
  // The folders the entry needs: one fewer than its components.
  std::size_t folder_count() const { return components().size() - 1; }
  // The last component: "c.bin" of "a/b/c.bin", the whole name without '/'.
  std::string_view base_name() const;

  // Whether the whole name, below an output folder, stays inside it: not
  // empty, not starting with '/', no ".." component and no component that
  // this system treats as a device or drive.
  bool is_safe() const;

 private:
  std::string_view name_;
  mutable std::vector<std::string_view> components_;  // empty until asked for
};

// "unsafe entry name: %s\n": the name as every message shows names
// (tool/run/name_display.h), or, where this system's names must be UTF-8 and
// it is not, with why (" (not UTF-8)") and the bytes that are not UTF-8
// escaped even into a file: raw, they would garble the line.
void report_unsafe_name(std::string_view name, message_sink& out);

// Whether a base name names a file in the folder itself: not empty, not "."
// or "..", and not a device or drive form on this system.
bool is_safe_base_name(std::string_view base_name);

}  // namespace vkz

