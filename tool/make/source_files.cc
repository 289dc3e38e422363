#include "tool/make/source_files.h"

#include <algorithm>
#include <cstring>

#include "archive/format.h"
#include "base/ascii.h"
#include "base/stale_files.h"
#include "tool/edit/text_list.h"
#include "tool/extract/entry_path.h"
#include "tool/make/archive_writer.h"
#include "tool/run/message_texts.h"
#include "tool/run/name_display.h"

namespace vkz {
namespace {

constexpr std::size_t name_block_size = std::size_t{1} << 20;

void report_unsafe(std::string_view name, message_sink& out) {
  out << "unsafe entry name: " << displayed(name) << '\n';
}

// A name under the source folder that is no regular file: refused, or
// skipped and named.
void report_special(std::string_view name, source_gathering* gathering, message_sink& out) {
  const std::string path = gathering->shown_source + std::string(name);
  if (gathering->skip_special) {
    out << "skipped " << displayed(path) << ": not a regular file\n";
    return;
  }
  out << displayed(path) << " is not a regular file\n";
  gathering->refused = true;
}

void report_unreadable_folder(std::string_view name, source_gathering* gathering,
                              message_sink& out) {
  const std::string reason = last_error_text();
  out << "unable to read folder "
      << displayed(gathering->shown_source + std::string(name)) << '\n';
  report_reason(reason, out);
  gathering->refused = true;
}

// Takes the regular file `name` (relative to the source) found in `in` as
// `base`, unless the selection leaves it out.
void take_file(const folder& in, std::string_view base, const std::string& name,
               source_gathering* gathering, message_sink& out) {
  if (gathering->selection != nullptr && !gathering->selection->selects(name)) return;
  if (!is_storable_name(name)) {
    report_unsafe(name, out);
    gathering->refused = true;
    return;
  }
  if (gathering->measure) {
    file::identity id;
    if (in.identity_at(base, &id)) gathering->bytes += id.size;
  }
  gathering->names.add(name);
}

// Walks the folder `in`, whose names start with `prefix` (empty, or ending
// in '/'); the number of files below it.
uint64_t walk(const folder& in, std::string& prefix, source_gathering* gathering,
              message_sink& out) {
  std::vector<folder::item> items;
  if (!in.list_items(&items)) {
    report_unreadable_folder(prefix, gathering, out);
    return 1;
  }
  uint64_t files = 0;
  for (const folder::item& item : items) {
    const std::size_t length = prefix.size();
    prefix += item.name;
    if (item.what == folder::kind::regular_file) {
      ++files;
      take_file(in, item.name, prefix, gathering, out);
    } else if (item.what == folder::kind::folder) {
      const folder below = in.open_folder(item.name);
      if (!below.is_open()) {
        report_unreadable_folder(prefix, gathering, out);
        ++files;
      } else {
        prefix += name_separator;
        const uint64_t found = walk(below, prefix, gathering, out);
        if (found == 0) ++gathering->empty_folders;
        files += found;
      }
    } else {
      report_special(prefix, gathering, out);
    }
    prefix.resize(length);
  }
  return files;
}

bool is_tool_temporary_name(std::string_view base) {
  std::string lower(base);
  std::transform(lower.begin(), lower.end(), lower.begin(), ascii_lower);
  return is_temporary_file_name(lower, part_temporary_prefix, part_temporary_suffix);
}

// Takes one line of a list of files.
void take_listed(const folder& source, std::string_view line, held_source_folder* held,
                 source_gathering* gathering, message_sink& out) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (line.empty()) return;
  std::string name(line);
  std::replace(name.begin(), name.end(), stored_name_separator, name_separator);
  if (!is_storable_name(name)) {
    report_unsafe(name, out);
    gathering->refused = true;
    return;
  }
  if (gathering->selection != nullptr && !gathering->selection->selects(name)) return;
  const entry_path path(name);
  const folder* in = enter_source_folder(source, path.leading(path.folder_count()), held);
  const folder::kind kind = in != nullptr ? in->kind_at(path.base_name()) : folder::kind::none;
  if (kind == folder::kind::none) {
    report_unreadable_file(gathering->shown_source + name, last_error_text(), out);
    gathering->refused = true;
    return;
  }
  if (kind != folder::kind::regular_file) {
    report_special(name, gathering, out);
    return;
  }
  take_file(*in, path.base_name(), name, gathering, out);
}

}  // namespace

void source_names::add(std::string_view name) {
  if (name.size() > block_left_) {
    const std::size_t block = std::max(name_block_size, name.size());
    blocks_.push_back(std::make_unique_for_overwrite<char[]>(block));
    block_next_ = blocks_.back().get();
    block_left_ = block;
  }
  std::memcpy(block_next_, name.data(), name.size());
  names_.emplace_back(block_next_, name.size());
  block_next_ += name.size();
  block_left_ -= name.size();
  table_size_ += record_min_size + name.size();
}

void source_names::sort() { std::sort(names_.begin(), names_.end()); }

bool is_storable_name(std::string_view name) {
  if (name.find(stored_name_separator) != std::string_view::npos) return false;
  const entry_path path(name);
  if (!path.is_safe()) return false;
  const std::vector<std::string_view>& components = path.components();
  if (std::any_of(components.begin(), components.end(),
                  [](std::string_view c) { return c.empty() || c == "."; })) {
    return false;
  }
  return !is_tool_temporary_name(path.base_name());
}

void gather_tree(const folder& source, source_gathering* gathering, message_sink& out) {
  std::string prefix;
  walk(source, prefix, gathering, out);
  gathering->names.sort();
}

bool gather_listed(const folder& source, const char* list, source_gathering* gathering,
                   message_sink& out) {
  held_source_folder held;
  return for_each_list_line(
      list, "file list",
      [&](int, std::string_view line) { take_listed(source, line, &held, gathering, out); }, out);
}

const folder* enter_source_folder(const folder& source, std::string_view folders,
                                  held_source_folder* last) {
  if (folders.empty()) return &source;
  const entry_path path(folders);
  const std::vector<std::string_view>& components = path.components();
  std::size_t shared = 0;
  while (shared < components.size() && shared < last->names.size() &&
         last->names[shared] == components[shared]) {
    ++shared;
  }
  last->names.resize(shared);
  last->held.resize(shared);
  for (std::size_t k = shared; k < components.size(); ++k) {
    folder next = (k == 0 ? source : last->held[k - 1]).open_folder(components[k]);
    if (!next.is_open()) return nullptr;
    last->names.emplace_back(components[k]);
    last->held.push_back(std::move(next));
  }
  return &last->held.back();
}

}  // namespace vkz
