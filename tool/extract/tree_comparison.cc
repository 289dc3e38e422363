/*
 * Compares an archive's entries with the files below a folder, and finds the files there that no
 * entry names. compared_entries settles which entries take part and runs a task on each one that
 * no later entry hides. tree_comparison::compare checks the name, enters the entry's folders one
 * by one and leaves the bytes to match_entry. Each thread keeps the last folder it entered, so a
 * run of entries in one folder walks to it once. find_new_files walks the tree with a stack of
 * held folders, then matches files to entries by file_key, the key that also decides which entries
 * are hidden.
 */
#include "tool/extract/tree_comparison.h"

#include <algorithm>
#include <numeric>
#include <utility>

#include "base/stale_files.h"
#include "tool/extract/entry_match.h"
#include "tool/extract/entry_path.h"
#include "tool/extract/extraction_plan.h"
#include "base/threads.h"
#include "tool/run/message_texts.h"
#include "tool/select/entry_selection.h"

namespace vkz {
namespace {

// Whether `name` is its own key: no empty or "." component, and names do
// not fold here. Most names are, and cost no copy then.
bool is_own_key(std::string_view name) {
  if (names_ignore_case() || name.empty()) return false;
  for (std::size_t start = 0;;) {
    // find gives npos for the last component, and min turns that into the end of the name. For
    // "a/" the second round starts at 2, the size, sees an empty component and answers false.
    const std::size_t end = std::min(name.find('/', start), name.size());
    const std::string_view component = name.substr(start, end - start);
    if (component.empty() || component == ".") return false;
    if (end == name.size()) return true;
    start = end + 1;
  }
}

// The folder below the root that this thread compared its last entry in,
// held for the next entry in the same folder.
struct held_folder {
  // Compared by address only; nullptr means that nothing is held.
  const tree_comparison* comparison = nullptr;
  // Two spellings of one folder, "a/b" and "a//b", do not match here; that costs a new walk, not a
  // wrong answer.
  std::string folders;  // the entry's folders, as its name spells them
  folder in;
};

// One slot for each thread, shared by all comparisons the thread works for. This lets the const
// methods keep a folder between calls without a lock.
held_folder& last_folder_of_thread() {
  thread_local held_folder last;
  return last;
}

// A file found below the root: its path there and, where names fold, its
// key (empty where the path is its own key).
struct found_file {
  std::string path;
  std::string key;
  bool named = false;
  // The view points into this object, so it must not be used once `path` or `key` has been moved
  // from.
  std::string_view key_view() const { return key.empty() ? std::string_view(path) : key; }
};

}  // namespace

std::string file_key(std::string_view name) {
  std::string key;
  // "a//./b/" gives "a/b": the empty components and "." add nothing, and a '/' is added only
  // before a further component. A ".." is kept as it is, not resolved. The loop ends because the
  // last `end` is the size, which puts `start` one past it.
  for (std::size_t start = 0; start <= name.size();) {
    const std::size_t end = std::min(name.find('/', start), name.size());
    const std::string_view component = name.substr(start, end - start);
    if (!component.empty() && component != ".") {
      if (!key.empty()) key += '/';
      key += component;
    }
    start = end + 1;
  }
  return names_ignore_case() ? case_folded_name(key) : key;
}

std::vector<bool> shadowed_entries(const archive& arch, entry_list entries, unsigned threads) {
  std::vector<bool> shadowed;
  // Entries that name the same file make their order matter; most tables
  // have none, and are told so quickly.
  if (!entries_depend_on_order(arch, entries, threads)) return shadowed;
  // Each key goes with the entry's place in the list, not its index in the table: the place tells
  // which of two entries comes later.
  std::vector<std::pair<std::string, std::size_t>> keys;
  keys.reserve(entries.size());
  for (std::size_t place = 0; place < entries.size(); ++place) {
    keys.emplace_back(file_key(arch.entry_name(entries[place])), place);
  }
  // Pairs with equal keys sort by place, so the last of a group is the entry that stays visible.
  // With one key at places 0, 3 and 5, the loop below marks 0 and 3, each having an equal
  // neighbour after it, and leaves 5.
  std::sort(keys.begin(), keys.end());
  // Sized by the whole table, since it is looked up by entry index even when the list holds only
  // some of the entries.
  shadowed.assign(static_cast<std::size_t>(arch.entry_count()), false);
  // Written as i + 1 < size because size - 1 would wrap around for an empty list.
  for (std::size_t i = 0; i + 1 < keys.size(); ++i) {
    if (keys[i].first == keys[i + 1].first) {
      shadowed[static_cast<std::size_t>(entries[keys[i].second])] = true;
    }
  }
  return shadowed;
}

bool open_compared_folder(const std::string& typed, folder* root, std::string* shown_root,
                          message_sink& out) {
  *shown_root = folder_prefix(typed);
  *root = folder::open_path(*shown_root);
  if (root->is_open()) return true;
  report_unenterable_folder(typed.empty() ? "." : typed, last_error_text(), out);
  return false;
}

// Members are initialized in the order the class declares them, and selected_ and shadowed_ are
// built from the ones before them. Moving a declaration could make them read a member not yet set.
compared_entries::compared_entries(const archive& arch, const command_settings& settings)
    : arch_(arch),
      selection_(selection_of(settings)),
      picks_(picks_entries(settings)),
      jobs_(job_count(settings)),
      selected_(arch, selection_, picks_, static_cast<unsigned>(threads_for(jobs_))),
      shadowed_(shadowed_entries(arch, selected_.list(), static_cast<unsigned>(threads_for(jobs_)))) {}

unsigned compared_entries::run(const entry_task& task, std::vector<unsigned char>& buffer,
                               message_sink& out) const {
  // A hidden entry gives 0, which adds no outcome bits, and writes no lines.
  const entry_task unhidden = [&](int32_t index, std::vector<unsigned char>& own,
                                  message_sink& lines) {
    return hidden(index) ? 0u : task(index, own, lines);
  };
  const entry_list entries = list();
  // No more workers than entries, and at least one: 8 jobs with 3 entries give 3 workers, and an
  // empty list gives 1, which runs on this thread.
  const unsigned workers =
      std::min<unsigned>(jobs_, static_cast<unsigned>(std::max<std::size_t>(entries.size(), 1)));
  return workers <= 1 ? run_one_at_a_time(entries, unhidden, buffer, out)
                      : run_on_workers(arch_, entries, workers, unhidden, buffer, out);
}

tree_comparison::tree_comparison(const archive& arch, const folder& root,
                                 const std::string& shown_root)
    : arch_(arch), root_(root), shown_root_(shown_root), guard_(arch) {}

tree_comparison::~tree_comparison() {
  held_folder& last = last_folder_of_thread();
  // Another comparison may later be built at this same address, and would take a folder left here
  // for its own.
  if (last.comparison == this) last = held_folder{};
}

file_difference tree_comparison::compare(int32_t index, std::vector<unsigned char>& buffer,
                                         message_sink& out) const {
  const char* name = arch_.entry_name(index);
  const entry_path entry(name);
  if (!entry.is_safe()) {
    report_unsafe_name(name, out);
    return file_difference::failed;
  }
  if (!arch_.entry_available(index)) {
    report_unreadable_entry(name, out);
    return file_difference::failed;
  }
  const folder* in = nullptr;
  // The starting value is never returned: enter_folders sets `found` before each return of false.
  file_difference found = file_difference::equal;
  if (!enter_folders(entry, &in, &found, out)) return found;
  return compare_file(index, *in, entry.base_name(), buffer, out);
}

bool tree_comparison::enter_folders(const entry_path& entry, const folder** held,
                                    file_difference* found, message_sink& out) const {
  held_folder& last = last_folder_of_thread();
  const std::string_view folders = entry.leading(entry.folder_count());
  *held = &root_;
  // An entry directly in the root leaves the thread's held folder in place for later entries.
  if (folders.empty()) return true;
  if (last.comparison == this && last.folders == folders && last.in.is_open()) {
    *held = &last.in;
    return true;
  }
  // Emptied before the walk, so that a walk that fails leaves nothing for a later entry to match.
  last = held_folder{};
  folder walked;
  const folder* at = &root_;
  const std::vector<std::string_view>& components = entry.components();
  for (std::size_t count = 1; count <= entry.folder_count(); ++count) {
    const std::string_view component = components[count - 1];
    if (component.empty() || component == ".") continue;
    folder next = at->open_folder(component);
    if (!next.is_open()) {
      // Read before kind_at, whose own system calls could replace the error.
      const std::string reason = last_error_text();
      // A folder there that cannot be entered is a failure to read, not a
      // missing file.
      if (at->kind_at(component) != folder::kind::folder) {
        *found = file_difference::missing;
        return false;
      }
      report_unreadable_file(shown_root_ + std::string(entry.leading(count)), reason, out);
      *found = file_difference::failed;
      return false;
    }
    // `at` may point to `walked`, so the next folder has to be opened into its own variable before
    // it replaces the one it was opened from.
    walked = std::move(next);
    at = &walked;
  }
  last = held_folder{this, std::string(folders), std::move(walked)};
  *held = &last.in;
  return true;
}

file_difference tree_comparison::compare_file(int32_t index, const folder& in,
                                              std::string_view base_name,
                                              std::vector<unsigned char>& buffer,
                                              message_sink& out) const {
  const std::string path = shown_root_ + arch_.entry_name(index);
  const file existing = in.open_for_reading(base_name);
  if (!existing.is_open()) {
    const std::string reason = last_error_text();
    // Only a regular file that would not open is a failure to report; nothing there, a link or a
    // folder counts as missing, without a message.
    if (in.kind_at(base_name) != folder::kind::regular_file) return file_difference::missing;
    report_unreadable_file(path, reason, out);
    return file_difference::failed;
  }
  switch (match_entry(arch_, index, existing, buffer)) {
    case entry_match::equal:
      return file_difference::equal;
    case entry_match::differs:
      return file_difference::modified;
    case entry_match::entry_unreadable:
      report_unreadable_entry(arch_.entry_name(index), out);
      return file_difference::failed;
    case entry_match::file_unreadable:
      report_unreadable_file(path, last_error_text(), out);
      return file_difference::failed;
  }
  // Reached only for a value outside the enumerators, which then counts as a failure rather than
  // as equal.
  return file_difference::failed;
}

// Shares the thread's held folder with compare, so opening the file of an entry just compared on
// this thread need not walk again. An unsafe name gives a closed file without a message.
file tree_comparison::open_file(int32_t index, message_sink& out) const {
  const entry_path entry(arch_.entry_name(index));
  const folder* in = nullptr;
  file_difference found = file_difference::equal;
  if (!entry.is_safe() || !enter_folders(entry, &in, &found, out)) return file();
  return in->open_for_reading(entry.base_name());
}

// Walks from the root each time and neither uses nor replaces the thread's held folder. Components
// are opened as they stand, with no passing over of empty ones or ".".
file tree_comparison::open_path(std::string_view path) const {
  const entry_path entry(path);
  const folder* at = &root_;
  folder walked;
  const std::vector<std::string_view>& components = entry.components();
  for (std::size_t count = 1; count <= entry.folder_count(); ++count) {
    folder next = at->open_folder(components[count - 1]);
    if (!next.is_open()) return file();
    walked = std::move(next);
    at = &walked;
  }
  return at->open_for_reading(entry.base_name());
}

bool tree_comparison::passes_over(const folder& in, std::string_view name) const {
  constexpr std::string_view temporary_prefix = ".vkz_tool-";
  constexpr std::string_view temporary_suffix = ".partial";
  return guard_.refuses(in, name) ||
         is_temporary_file_name(name, temporary_prefix, temporary_suffix);
}

// A folder being walked for new files: its names, sorted, and the next to
// look at.
struct walked_folder {
  folder held;  // closed for the root, which the comparison holds
  // Empty for the root, otherwise ending in '/', so that a name can be appended directly.
  std::string prefix;
  std::vector<std::string> names;
  std::size_t next = 0;
};

bool tree_comparison::list_folder(walked_folder& walked, message_sink& out) const {
  const folder& in = walked.held.is_open() ? walked.held : root_;
  if (in.list(&walked.names)) {
    std::sort(walked.names.begin(), walked.names.end());
    return true;
  }
  report_unreadable_file(shown_root_ + walked.prefix, last_error_text(), out);
  // With no names left, the walk finds this folder finished at once and drops it.
  walked.names.clear();
  return false;
}

bool tree_comparison::find_new_files(name_selection& selection, bool picks,
                                     std::vector<std::string>* paths, message_sink& out) const {
  std::vector<found_file> files;
  // The folders from the root down to the one being walked, each held: as
  // many open as the tree is deep.
  std::vector<walked_folder> walk(1);
  bool complete = list_folder(walk.back(), out);
  while (!walk.empty()) {
    walked_folder& top = walk.back();
    if (top.next == top.names.size()) {
      walk.pop_back();
      continue;
    }
    const std::string& name = top.names[top.next++];
    const folder& in = top.held.is_open() ? top.held : root_;
    // Asked before the kind is known, so it covers folders too: one passed over is not walked.
    if (passes_over(in, name)) continue;
    const folder::kind kind = in.kind_at(name);
    if (kind == folder::kind::regular_file) {
      found_file found{top.prefix + name, std::string(), false};
      if (!is_own_key(found.path)) found.key = file_key(found.path);
      files.push_back(std::move(found));
    } else if (kind == folder::kind::folder) {
      walked_folder below{in.open_folder(name), top.prefix + name + '/', {}, 0};
      if (!below.held.is_open()) {
        report_unreadable_file(shown_root_ + below.prefix, last_error_text(), out);
        complete = false;
        continue;
      }
      // `top` is not used past this point: the push may move it.
      walk.push_back(std::move(below));
      if (!list_folder(walk.back(), out)) complete = false;
    }
  }
  std::sort(files.begin(), files.end(), [](const found_file& a, const found_file& b) {
    return a.key_view() < b.key_view();
  });
  // Goes through the whole table, not just the selected entries: a file that an unselected entry
  // names is not new.
  for (int32_t index = 0; index < arch_.entry_count(); ++index) {
    const std::string_view name = arch_.entry_name(index);
    // Declared outside the condition because `key` may view it until the search is done.
    std::string own;
    if (!is_own_key(name)) own = file_key(name);
    const std::string_view key = own.empty() ? name : std::string_view(own);
    auto it = std::lower_bound(files.begin(), files.end(), key,
                               [](const found_file& a, std::string_view k) { return a.key_view() < k; });
    // Where names fold, several files can share one key, and one entry then names them all.
    for (; it != files.end() && it->key_view() == key; ++it) it->named = true;
  }
  for (found_file& found : files) {
    if (!found.named && (!picks || selection.selects(found.path))) {
      paths->push_back(std::move(found.path));
    }
  }
  // The files were in key order, which differs from bytewise order where names fold: "a" comes
  // before "B" by key, but after it by bytes.
  std::sort(paths->begin(), paths->end());
  return complete;
}

}  // namespace vkz
