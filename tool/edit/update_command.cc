// update: puts back into the archive every file of a folder that differs
// from its entry, as one patch transaction that restore undoes. The folder
// is compared with the archive under the archive's lock, as compare
// compares them, and only then is anything written: a file of its entry's
// size as replace_file writes it (the values that differ), one of another
// size as replace_file of any size does, with --add the new files as
// add_file adds them and with --delete the entries whose file is missing
// taken out as remove_file does.
#include <algorithm>
#include <deque>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "patch/patch_transaction.h"
#include "tool/edit/edit_commands.h"
#include "tool/edit/entry_comparison.h"
#include "tool/edit/input_file.h"
#include "tool/edit/several_comparisons.h"
#include "tool/edit/table_run.h"
#include "tool/extract/entry_workers.h"
#include "tool/extract/extract_commands.h"
#include "tool/extract/tree_comparison.h"
#include "tool/run/message_texts.h"
#include "tool/run/name_display.h"
#include "tool/run/progress_meter.h"
#include "tool/select/entry_selection.h"

namespace vkz {
namespace {

// What differs between the folder and the archive: entries in table order,
// new files in bytewise order.
struct tree_differences {
  std::vector<int32_t> modified;
  std::vector<int32_t> missing;
  std::vector<std::string> added;
  // The entries a later one of the same name hides.
  std::vector<int32_t> hidden;
};

// Compares the picked entries with their files on the extraction workers,
// and with --add finds the new files; false after the messages when
// anything could not be compared, or an include picked nothing.
bool find_differences(tool_state& state, const tree_comparison& comparison,
                      tree_differences* found) {
  const archive& arch = state.arch;
  compared_entries entries(arch, state.settings);
  // Each task writes only its own entry's byte.
  std::vector<unsigned char> differences(static_cast<std::size_t>(arch.entry_count()), 0);
  const entry_task task = [&](int32_t index, std::vector<unsigned char>& own, message_sink& out) {
    const file_difference difference = comparison.compare(index, own, out);
    differences[static_cast<std::size_t>(index)] = static_cast<unsigned char>(difference);
    return difference == file_difference::failed ? 1u : 0u;
  };
  bool compared = entries.run(task, state.extraction_buffer, state.out) == 0;
  if (compared && state.settings.add) {
    compared = comparison.find_new_files(entries.selection(), entries.picks(), &found->added,
                                         state.out);
  }
  if (!report_unmatched_includes(entries.selection(), state.out) || !compared) return false;
  for (const int32_t index : entries.list()) {
    const auto kind = static_cast<file_difference>(differences[static_cast<std::size_t>(index)]);
    if (entries.hidden(index)) {
      found->hidden.push_back(index);
    } else if (kind == file_difference::modified) {
      found->modified.push_back(index);
    } else if (kind == file_difference::missing) {
      found->missing.push_back(index);
    }
  }
  return true;
}

// The changes of one update, planned and then written as one transaction.
class update_run {
 public:
  update_run(tool_state& state, const tree_comparison& comparison)
      : state_(state), comparison_(comparison), table_(state), values_(state.arch, state.out) {}

  // Plans every change; false after a message, nothing written.
  bool plan(const tree_differences& differences);
  // Writes them, under `transaction`, begun; false after the messages, the
  // run taken back.
  bool write(patch_transaction& transaction);
  // The lines of the commands each change is, then the count.
  void report() const;

 private:
  // A file of its own length, opened through the folder held; nullptr
  // after a message.
  std::unique_ptr<input_file> open_input(const std::string& path, bool entry, int32_t index,
                                         uint64_t* length);
  bool plan_removals(const tree_differences& differences);
  bool plan_additions(const std::vector<std::string>& added);
  bool plan_modified(const std::vector<int32_t>& modified);
  void plan_move(int32_t index, std::unique_ptr<input_file> input, const std::string& shown,
                 uint64_t length);

  struct moved_entry {
    int32_t index;
    uint64_t offset;
    uint64_t size;
    uint64_t old_size;
  };
  struct added_entry {
    std::string path;
    uint64_t size;
    uint64_t offset;
  };

  tool_state& state_;
  const tree_comparison& comparison_;
  table_run table_;
  several_comparisons values_;
  // The inputs of the data placed past the end, and their names, kept for
  // the write.
  std::vector<std::unique_ptr<input_file>> placed_inputs_;
  std::deque<std::string> placed_names_;
  std::vector<moved_entry> moved_;
  std::vector<added_entry> added_;
  std::vector<int32_t> removed_;
  bool table_changes_ = false;
};

std::unique_ptr<input_file> update_run::open_input(const std::string& path, bool entry,
                                                   int32_t index, uint64_t* length) {
  const std::string shown = comparison_.shown_path(path);
  file opened = entry ? comparison_.open_file(index, state_.out) : comparison_.open_path(path);
  if (!opened.is_open()) {
    report_unreadable_file(shown, last_error_text(), state_.out);
    return nullptr;
  }
  auto input = std::make_unique<input_file>(std::move(opened), shown);
  if (!input->make_rereadable(UINT64_MAX) || !input->known_length(length)) {
    report_unreadable_file(shown, input->failure_reason(), state_.out);
    return nullptr;
  }
  return input;
}

bool update_run::plan(const tree_differences& differences) {
  // Every file put back stays open until the write: room for them beside
  // what the run holds open already.
  raise_open_file_limit(open_file_limit() + differences.modified.size() +
                        differences.added.size());
  const bool edits_table =
      !differences.added.empty() || (state_.settings.remove_missing && !differences.missing.empty());
  if (edits_table && !table_.check_layout()) return false;
  table_changes_ = edits_table;
  // Removals and additions first: they settle where the new table ends,
  // which values written in place must lie past.
  return plan_removals(differences) && plan_additions(differences.added) &&
         plan_modified(differences.modified);
}

bool update_run::plan_removals(const tree_differences& differences) {
  if (!state_.settings.remove_missing || differences.missing.empty()) return true;
  const archive& arch = state_.arch;
  removed_ = differences.missing;
  // The entries the missing ones hid go with them: none of the name is left.
  std::vector<std::string> keys(differences.missing.size());
  std::transform(differences.missing.begin(), differences.missing.end(), keys.begin(),
                 [&](int32_t index) { return file_key(arch.entry_name(index)); });
  std::sort(keys.begin(), keys.end());
  std::copy_if(differences.hidden.begin(), differences.hidden.end(), std::back_inserter(removed_),
               [&](int32_t index) {
                 return std::binary_search(keys.begin(), keys.end(),
                                           file_key(arch.entry_name(index)));
               });
  std::sort(removed_.begin(), removed_.end());
  for (const int32_t index : removed_) {
    table_.plan().edit(static_cast<uint32_t>(index), arch.entry_name(index)).removed = true;
  }
  return true;
}

bool update_run::plan_additions(const std::vector<std::string>& added) {
  // Every record first: the data goes past the table they make.
  std::vector<std::pair<std::size_t, std::unique_ptr<input_file>>> inputs;
  for (const std::string& path : added) {
    std::string stored;
    if (!check_new_name(path, &stored, state_.out)) return false;
    uint64_t length = 0;
    std::unique_ptr<input_file> input = open_input(path, false, -1, &length);
    if (!input) return false;
    inputs.emplace_back(table_.plan().add({stored, 0, length}), std::move(input));
    if (!table_.check_room(path, state_.out)) return false;
  }
  for (std::size_t i = 0; i < added.size(); ++i) {
    added_record& record = table_.plan().added_at(inputs[i].first);
    placed_names_.push_back(comparison_.shown_path(added[i]));
    record.offset = table_.place_input(*inputs[i].second, placed_names_.back().c_str(), record.size);
    added_.push_back({added[i], record.size, record.offset});
    placed_inputs_.push_back(std::move(inputs[i].second));
  }
  return true;
}

bool update_run::plan_modified(const std::vector<int32_t>& modified) {
  const archive& arch = state_.arch;
  struct opened_file {
    int32_t index;
    std::unique_ptr<input_file> input;
    uint64_t length;
  };
  std::vector<opened_file> files;
  for (const int32_t index : modified) {
    uint64_t length = 0;
    std::unique_ptr<input_file> input = open_input(arch.entry_name(index), true, index, &length);
    if (!input) return false;
    // A file of another size changes its record.
    if (length != arch.entry_size(index)) table_changes_ = true;
    files.push_back({index, std::move(input), length});
  }
  if (table_changes_ && !table_.check_layout()) return false;
  for (opened_file& opened : files) {
    const int32_t index = opened.index;
    const char* name = arch.entry_name(index);
    const uint64_t size = arch.entry_size(index);
    const uint64_t length = opened.length;
    // In place when it is no longer and holds whole values (or none), and
    // its bytes lie past the new table; otherwise past the end of the space.
    const bool in_place = length <= size && (length >= patch_value_size || length == 0) &&
                          (!table_changes_ || arch.entry_offset(index) >= table_.plan().new_end());
    if (!in_place) {
      plan_move(index, std::move(opened.input), comparison_.shown_path(name), length);
      continue;
    }
    if (length != size) {
      record_edit& edit = table_.plan().edit(static_cast<uint32_t>(index), name);
      edit.resized = true;
      edit.size = length;
    }
    values_.add(index, std::move(opened.input), comparison_.shown_path(name), length);
  }
  if (!values_.order()) return false;
  // Entries the table grows over are moved past the end, unless they are
  // edited already.
  if (table_changes_) table_.move_entries_in_the_way();
  return true;
}

void update_run::plan_move(int32_t index, std::unique_ptr<input_file> input,
                           const std::string& shown, uint64_t length) {
  const archive& arch = state_.arch;
  record_edit& edit = table_.plan().edit(static_cast<uint32_t>(index), arch.entry_name(index));
  placed_names_.push_back(shown);
  edit.moved = true;
  edit.offset = table_.place_input(*input, placed_names_.back().c_str(), length);
  edit.resized = true;
  edit.size = length;
  placed_inputs_.push_back(std::move(input));
  moved_.push_back({index, edit.offset, length, arch.entry_size(index)});
  table_changes_ = true;
}

bool update_run::write(patch_transaction& transaction) {
  optional_progress progress(state_.settings.progress, "values");
  transaction.report_progress_to(progress.counter());
  if (table_changes_) {
    // The values lie past the new table: its windows come first.
    std::vector<window_changes*> data;
    if (values_.size() > 0) data.push_back(&values_);
    return table_.write(transaction, data);
  }
  uint64_t found = 0;
  if (!transaction.record_changes(values_, &found)) return false;
  uint64_t unrecorded = 0;
  return found == 0 || transaction.write_changes(values_, &unrecorded);
}

void update_run::report() const {
  message_sink& out = state_.out;
  const archive& arch = state_.arch;
  std::vector<std::size_t> order(values_.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(),
            [&](std::size_t a, std::size_t b) { return values_.index(a) < values_.index(b); });
  for (const std::size_t i : order) {
    out << "replaced ";
    out.decimal(values_.differing(i)) << " of ";
    out.decimal(values_.values(i)) << " values in " << displayed(arch.entry_name(values_.index(i)))
                                   << '\n';
  }
  for (const moved_entry& moved : moved_) {
    out << "moved " << displayed(arch.entry_name(moved.index)) << " to offset ";
    out.decimal(moved.offset) << ": ";
    out.decimal(moved.size) << " bytes, was ";
    out.decimal(moved.old_size) << '\n';
  }
  for (const int32_t index : removed_) out << "removed " << displayed(arch.entry_name(index)) << '\n';
  for (const added_entry& added : added_) {
    out << "added " << displayed(added.path) << ": ";
    out.decimal(added.size) << " bytes at offset ";
    out.decimal(added.offset) << '\n';
  }
  table_.report_moves(out);
  out << "updated ";
  out.decimal(values_.size() + moved_.size() + removed_.size() + added_.size()) << " entries\n";
}

}  // namespace

int update(tool_state& state, int argc, const char* const* argv) {
  // A dry run is compare, with the new files named when they would be added.
  if (state.settings.dry_run) {
    state.settings.new_files = state.settings.add;
    return compare(state, argc, argv);
  }
  message_sink& out = state.out;
  folder root;
  std::string shown_root;
  if (!open_compared_folder(argc > 2 ? argv[2] : "", &root, &shown_root, out)) return -1;
  patch_transaction transaction(state.arch, out);
  transaction.set_quiet(state.settings.quiet);
  if (!transaction.begin()) return -1;
  const tree_comparison comparison(state.arch, root, shown_root);
  tree_differences differences;
  if (!find_differences(state, comparison, &differences)) return -1;
  update_run run(state, comparison);
  if (!run.plan(differences) || !run.write(transaction)) return -1;
  run.report();
  return 0;
}

}  // namespace vkz
