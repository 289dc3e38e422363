#include "tool/edit/entry_lines.h"

#include <algorithm>
#include <utility>

#include "archive/format.h"
#include "base/checked_add.h"
#include "base/replacement_file.h"
#include "tool/run/message_texts.h"
#include "tool/run/name_display.h"

namespace vkz {
namespace {

std::string shown_name(const std::string& typed) {
  std::string shown(typed);
  std::replace(shown.begin(), shown.end(), stored_name_separator, name_separator);
  return shown;
}

bool is_absolute_path(const std::string& path) {
  return (!path.empty() && is_path_separator(path[0])) || (path.size() > 1 && path[1] == ':');
}

}  // namespace

bool is_entry_line(const patch_line& line) {
  return line.kind == "replace" || line.kind == "add" || line.kind == "remove" ||
         line.kind == "rename";
}

void listed_entry_changes::add(const patch_line& line) {
  lines_.push_back({line.number, line.kind, line.name, line.offset});
}

bool listed_entry_changes::check(message_sink& out) {
  for (const entry_line& line : lines_) {
    buffer_sink message(out.reaches_terminal());
    if (check_line(line, message)) continue;
    out << displayed(list_name_) << ':';
    out.decimal(line.number) << ": " << message.text();
    return false;
  }
  return true;
}

bool listed_entry_changes::check_line(const entry_line& line, message_sink& out) {
  if (line.kind == "replace") return check_replace(line, out);
  if (line.kind == "add") return check_add(line, out);
  if (line.kind == "remove") return check_remove(line, out);
  return check_rename(line, out);
}

bool listed_entry_changes::check_replace(const entry_line& line, message_sink& out) {
  slot target;
  if (!find(line.name, &target, out)) return false;
  const int input = open_input(line.operand, out);
  if (input < 0) return false;
  if (target.added) {
    // The file the line adds is this one now.
    added_record& added = table_.plan().added_at(target.index);
    added.size = inputs_[static_cast<std::size_t>(input)].length;
    added_inputs_[target.index] = input;
  }
  targets_.push_back(std::move(target));
  line_inputs_.push_back(input);
  return true;
}

bool listed_entry_changes::check_add(const entry_line& line, message_sink& out) {
  std::string stored;
  if (!check_new_name(line.name, &stored, out)) return false;
  if (exists(line.name)) {
    out << "entry " << displayed(line.name) << " already exists\n";
    return false;
  }
  const int input = open_input(line.operand, out);
  if (input < 0) return false;
  const uint64_t length = inputs_[static_cast<std::size_t>(input)].length;
  slot added{true, static_cast<uint32_t>(table_.plan().add({stored, 0, length})), "", 0, length};
  added_inputs_.push_back(input);
  set_name(line.name, added);
  targets_.push_back(std::move(added));
  line_inputs_.push_back(input);
  return table_.check_room(line.name, out);
}

bool listed_entry_changes::check_remove(const entry_line& line, message_sink& out) {
  slot target;
  if (!find(line.name, &target, out)) return false;
  if (target.added) {
    table_.plan().added_at(target.index).dropped = true;
  } else {
    table_.plan().edit(target.index, target.name).removed = true;
    gone_.insert(target.index);
  }
  take_name_away(line.name, target);
  targets_.push_back(std::move(target));
  line_inputs_.push_back(-1);
  return true;
}

bool listed_entry_changes::check_rename(const entry_line& line, message_sink& out) {
  std::string stored;
  if (!check_new_name(line.operand, &stored, out)) return false;
  slot target;
  if (!find(line.name, &target, out)) return false;
  if (exists(line.operand)) {
    out << "entry " << displayed(line.operand) << " already exists\n";
    return false;
  }
  if (target.added) {
    table_.plan().added_at(target.index).stored_name = stored;
  } else {
    record_edit& edit = table_.plan().edit(target.index, target.name);
    edit.renamed = true;
    edit.stored_name = stored;
    gone_.insert(target.index);
  }
  take_name_away(line.name, target);
  set_name(line.operand, target);
  targets_.push_back(std::move(target));
  line_inputs_.push_back(-1);
  return table_.check_room(line.operand, out);
}

bool listed_entry_changes::find(const std::string& typed, slot* found, message_sink& out) const {
  const auto named = names_.find(shown_name(typed));
  std::optional<slot> now = named != names_.end() ? named->second : remaining_record(typed);
  if (now) {
    *found = *now;
    return true;
  }
  report_missing_entry(typed, out);
  return false;
}

bool listed_entry_changes::exists(const std::string& typed) const {
  const auto named = names_.find(shown_name(typed));
  if (named != names_.end()) return named->second.has_value();
  return remaining_record(typed).has_value();
}

std::optional<listed_entry_changes::slot> listed_entry_changes::remaining_record(
    const std::string& typed) const {
  const archive& arch = state_.arch;
  const int32_t first = arch.find_entry(typed.c_str());
  if (first == -1) return std::nullopt;
  if (gone_.count(static_cast<uint32_t>(first)) == 0) {
    return slot{false, static_cast<uint32_t>(first), arch.entry_name(first),
                arch.entry_offset(first), arch.entry_size(first)};
  }
  // Only a name a line took away from the first of several records of it
  // costs a walk of the table.
  const std::string shown = shown_name(typed);
  std::optional<slot> next;
  arch.for_each_entry([&](const archive::entry_view& entry) {
    if (entry.name != shown || gone_.count(static_cast<uint32_t>(entry.index)) != 0) return true;
    next = slot{false, static_cast<uint32_t>(entry.index), std::string(entry.name), entry.offset,
                entry.size};
    return false;
  });
  return next;
}

void listed_entry_changes::take_name_away(const std::string& typed, const slot& target) {
  if (target.added) {
    set_name(typed, std::nullopt);
  } else {
    // The table before the list answers for the name again, its records
    // taken away skipped.
    names_.erase(shown_name(typed));
  }
}

void listed_entry_changes::set_name(const std::string& typed, std::optional<slot> now) {
  names_[shown_name(typed)] = std::move(now);
}

int listed_entry_changes::open_input(const std::string& operand, message_sink& out) {
  const std::string list(list_name_);
  const std::string path =
      list == "-" || is_absolute_path(operand) ? operand : folder_of(list) + operand;
  if (refuse_closed_standard_input(path, out)) return -1;
  opened_input opened{path, std::make_unique<input_file>(path.c_str()), 0};
  input_file& input = *opened.file;
  if (!input.is_open() || !input.make_rereadable(UINT64_MAX) || !input.known_length(&opened.length)) {
    report_unreadable_file(path, input.failure_reason(), out);
    return -1;
  }
  inputs_.push_back(std::move(opened));
  return static_cast<int>(inputs_.size() - 1);
}

bool listed_entry_changes::replaces_in_place(const slot& target, uint64_t length,
                                             uint64_t below) const {
  // As replace_file does it, where the entry lies past the new table: a
  // file too short for one value, or larger, goes past the end.
  const bool comparable = length <= target.size &&
                          (length >= patch_value_size || length == 0) &&
                          !(length == target.size && length < patch_value_size);
  return comparable && target.offset >= below && !add_overflows(target.offset, length) &&
         state_.arch.range_available(target.offset, length);
}

void listed_entry_changes::place_files() {
  // The last line that replaces an old entry is the one that counts.
  std::map<uint32_t, std::size_t> last_replace;
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    if (lines_[i].kind == "replace" && !targets_[i].added) last_replace[targets_[i].index] = i;
  }
  std::vector<std::pair<uint64_t, uint64_t>> in_place;  // ranges compared, ascending when sorted
  const uint64_t below = table_.plan().new_end();
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    const slot& target = targets_[i];
    outcome& done = outcomes_.emplace_back();
    done.line = i;
    if (lines_[i].kind == "add") {
      added_record& added = table_.plan().added_at(target.index);
      if (added.dropped) continue;
      opened_input& input = inputs_[static_cast<std::size_t>(added_inputs_[target.index])];
      added.size = input.length;
      added.offset = table_.place_input(*input.file, input.path.c_str(), input.length);
      done = outcome{i, true, false, added.offset, input.length, 0, nullptr, nullptr};
      continue;
    }
    if (lines_[i].kind != "replace") {
      done.done = true;
      continue;
    }
    if (target.added || last_replace[target.index] != i) continue;
    opened_input& input = inputs_[static_cast<std::size_t>(line_inputs_[i])];
    const uint64_t end = target.offset + input.length;
    const bool overlaps = std::any_of(in_place.begin(), in_place.end(), [&](const auto& range) {
      return target.offset < range.second && range.first < end;
    });
    record_edit& edit = table_.plan().edit(target.index, target.name);
    done.done = true;
    done.size = input.length;
    done.old_size = target.size;
    if (!overlaps && replaces_in_place(target, input.length, below)) {
      in_place.emplace_back(target.offset, end);
      done.offset = target.offset;
      done.comparison = std::make_unique<entry_comparison>(
          state_.arch, target.name.c_str(), target.offset, input.length, *input.file,
          input.path.c_str(), state_.out);
      done.counted = std::make_unique<counted_changes>(*done.comparison);
      if (input.length != target.size) {
        edit.resized = true;
        edit.size = input.length;
      }
      continue;
    }
    done.moved = true;
    done.offset = table_.place_input(*input.file, input.path.c_str(), input.length);
    edit.moved = true;
    edit.offset = done.offset;
    edit.resized = true;
    edit.size = input.length;
  }
}

bool listed_entry_changes::write(patch_transaction& transaction) {
  place_files();
  table_.move_entries_in_the_way();
  // The entries compared in place, in ascending order, all past the table.
  std::vector<const outcome*> compared;
  for (const outcome& done : outcomes_) {
    if (done.counted) compared.push_back(&done);
  }
  std::sort(compared.begin(), compared.end(),
            [](const outcome* a, const outcome* b) { return a->offset < b->offset; });
  std::vector<window_changes*> data(compared.size());
  std::transform(compared.begin(), compared.end(), data.begin(),
                 [](const outcome* done) { return done->counted.get(); });
  return table_.write(transaction, data);
}

void listed_entry_changes::report(message_sink& out) const {
  for (const outcome& done : outcomes_) {
    if (!done.done) continue;
    const entry_line& line = lines_[done.line];
    if (line.kind == "add") {
      out << "added " << displayed(line.name) << ": ";
      out.decimal(done.size) << " bytes at offset ";
      out.decimal(done.offset) << '\n';
    } else if (line.kind == "remove") {
      out << "removed " << displayed(line.name) << '\n';
    } else if (line.kind == "rename") {
      out << "renamed " << displayed(line.name) << " to " << displayed(line.operand) << '\n';
    } else if (done.moved) {
      out << "moved " << displayed(line.name) << " to offset ";
      out.decimal(done.offset) << ": ";
      out.decimal(done.size) << " bytes, was ";
      out.decimal(done.old_size) << '\n';
    } else {
      out << "replaced ";
      out.decimal(done.counted->count()) << " of ";
      out.decimal(done.comparison->compared()) << " values in " << displayed(line.name) << '\n';
    }
  }
  table_.report_moves(out);
}

}  // namespace vkz
