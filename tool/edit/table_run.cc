#include "tool/edit/table_run.h"

#include <algorithm>
#include <cstdint>

#include "archive/format.h"
#include "base/report.h"
#include "base/utf8_text.h"
#include "tool/extract/entry_path.h"
#include "tool/run/message_texts.h"
#include "tool/run/name_display.h"

namespace vkz {
namespace {

// Data is copied past the end this many bytes at a time.
constexpr std::size_t copy_size = std::size_t{4} << 20;
constexpr uint64_t largest_table = UINT32_MAX;
constexpr uint64_t most_entries = INT32_MAX;

}  // namespace

void report_no_room(std::string_view name, message_sink& out) {
  out << "the table has no room for " << displayed(name) << '\n';
}

bool check_new_name(std::string_view typed, std::string* stored, message_sink& out) {
  std::string shown(typed);
  std::replace(shown.begin(), shown.end(), stored_name_separator, name_separator);
  // Refused exactly where extraction would refuse the entry.
  if (!entry_path(shown).is_safe() || (names_must_be_utf8() && !is_utf8(shown))) {
    out << "unsafe entry name: " << displayed(typed) << '\n';
    return false;
  }
  stored->assign(shown);
  std::replace(stored->begin(), stored->end(), name_separator, stored_name_separator);
  return true;
}

table_run::table_run(tool_state& state)
    : state_(state),
      plan_(static_cast<uint64_t>(state.arch.entry_count()), state.arch.table_size()),
      growth_(state.arch, state.out) {}

bool table_run::check_layout() {
  if (state_.arch.part_size() == 0 ||
      state_.arch.part_size() < archive_header_size + state_.arch.table_size()) {
    state_.out << report{report::kind::layout_unpatchable};
    return false;
  }
  return true;
}

bool table_run::check_room(std::string_view name, message_sink& out) {
  const archive& arch = state_.arch;
  const uint64_t end = plan_.new_end();
  // The table grows in the main file only where that is the space's end.
  const bool main_grows = end > arch.part_length(0) && arch.part_count() > 1;
  if (plan_.new_size() > largest_table || plan_.new_count() > most_entries ||
      end > arch.part_size() || main_grows) {
    report_no_room(name, out);
    return false;
  }
  return true;
}

uint64_t table_run::place_input(input_file& input, const char* input_name, uint64_t length) {
  if (alignment_ == 0) alignment_ = data_alignment(state_.arch);
  // Nothing to write: the record points at the end of the space.
  const uint64_t offset = length == 0 ? std::max(growth_.planned_end(), plan_.new_end())
                                      : growth_.place(length, alignment_, plan_.new_end());
  if (length > 0) placements_.push_back({offset, length, &input, input_name, 0});
  return offset;
}

void table_run::move_entries_in_the_way() {
  const uint64_t grown_from = archive_header_size + plan_.old_size();
  const uint64_t grown_to = plan_.new_end();
  if (grown_to <= grown_from) return;
  if (alignment_ == 0) alignment_ = data_alignment(state_.arch);
  state_.arch.for_each_stored_entry([&](const archive::stored_entry_view& entry) {
    const auto index = static_cast<uint32_t>(entry.index);
    const auto edited = plan_.edits().find(index);
    const bool placed = edited != plan_.edits().end() &&
                        (edited->second.removed || edited->second.moved);
    const bool in_the_way = entry.size > 0 && entry.offset < grown_to &&
                            entry.offset + entry.size > grown_from;
    if (placed || !in_the_way) return true;
    const uint64_t to = growth_.place(entry.size, alignment_, grown_to);
    record_edit& edit = plan_.edit(index, entry.name);
    edit.moved = true;
    edit.offset = to;
    placements_.push_back({to, entry.size, nullptr, nullptr, entry.offset});
    std::string name(entry.name);
    show_stored_separators(name.data(), name.size());
    moved_.push_back({std::move(name), entry.offset, to, entry.size});
    return true;
  });
}

bool table_run::write(patch_transaction& transaction, const std::vector<window_changes*>& data) {
  growth_.reach(plan_.new_end());
  std::vector<unsigned char> buffer;
  if (!std::all_of(placements_.begin(), placements_.end(),
                   [&](const placement& placed) { return write_placement(placed, buffer); })) {
    return false;
  }
  // The data is on the disk before any record refers to it.
  if (!growth_.finish()) return false;
  table_changes table(state_.arch, plan_, state_.out);
  if (!table.take_table()) return false;
  // The table lies below the data, and is written after it.
  std::vector<window_changes*> ascending{&table};
  ascending.insert(ascending.end(), data.begin(), data.end());
  std::vector<window_changes*> to_write(data);
  to_write.push_back(&table);
  chained_changes all(std::move(ascending), std::move(to_write));
  window_changes* const changes = &all;
  // The table is not values: its windows print no lines of their own.
  transaction.set_unreported(0, plan_.new_end());
  uint64_t found = 0;
  if (!transaction.record_changes(*changes, &found)) return false;
  if (found == 0) return true;
  reached_test_point("table:between_walks");
  uint64_t unrecorded = 0;
  return transaction.write_changes(*changes, &unrecorded);
}

bool table_run::write_placement(const placement& placed, std::vector<unsigned char>& buffer) {
  buffer.resize(copy_size);
  if (placed.input != nullptr) return write_input(placed, buffer);
  for (uint64_t done = 0; done < placed.length;) {
    const auto size =
        static_cast<std::size_t>(std::min<uint64_t>(buffer.size(), placed.length - done));
    if (!state_.arch.read_absolute(placed.from + done, std::span(buffer.data(), size))) {
      report_failed_read(state_.arch, placed.from + done, size, state_.out);
      return false;
    }
    if (!growth_.write(placed.offset + done, buffer.data(), size)) return false;
    done += size;
  }
  return true;
}

bool table_run::write_input(const placement& placed, std::vector<unsigned char>& buffer) {
  input_file& input = *placed.input;
  for (uint64_t done = 0; done < placed.length;) {
    const auto size =
        static_cast<std::size_t>(std::min<uint64_t>(buffer.size(), placed.length - done));
    const int64_t got = input.read_at(done, std::span(buffer.data(), size));
    if (got < 0) {
      report_unreadable_file(placed.input_name, state_.out);
      return false;
    }
    if (static_cast<std::size_t>(got) != size || !input.unchanged()) {
      report_changed_input(placed.input_name, state_.out);
      return false;
    }
    if (!growth_.write(placed.offset + done, buffer.data(), size)) return false;
    done += size;
  }
  // Read to its end as its length was checked, and still as it was.
  unsigned char more = 0;
  if (input.read_at(placed.length, std::span(&more, 1)) != 0 || !input.unchanged()) {
    report_changed_input(placed.input_name, state_.out);
    return false;
  }
  return true;
}

void table_run::report_moves(message_sink& out) const {
  for (const moved_entry& moved : moved_) {
    out << "moved " << displayed(moved.name) << " to offset ";
    out.decimal(moved.to) << ": ";
    out.decimal(moved.size) << " bytes, was ";
    out.decimal(moved.size) << '\n';
  }
}

}  // namespace vkz
