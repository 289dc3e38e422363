// What the commands that change the entry table share: data placed past
// the end of the byte space (a file larger than its entry, a new entry's
// file, the entries in the way of a table that grows), then the new table,
// as one patch transaction that restore undoes.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "patch/patch_transaction.h"
#include "patch/space_growth.h"
#include "patch/table_edit.h"
#include "tool/edit/input_file.h"
#include "tool/run/run_state.h"

namespace vkz {

// "the table has no room for %s\n".
void report_no_room(std::string_view name, message_sink& out);

// Whether `typed`, a new entry's name with '/' or '\' between folders, is
// one extraction takes; otherwise "unsafe entry name: %s\n". `stored`
// receives it as the table stores it, '\' between folders.
bool check_new_name(std::string_view typed, std::string* stored, message_sink& out);

// The windows of several sources whose ranges follow one another: found
// in ascending order (`ascending`, each source's range below the next
// one's), written in `to_write`'s order.
class chained_changes final : public window_changes {
 public:
  chained_changes(std::vector<window_changes*> ascending, std::vector<window_changes*> to_write)
      : ascending_(std::move(ascending)), to_write_(std::move(to_write)) {}
  bool for_each(const visitor& changed) override {
    return std::all_of(ascending_.begin(), ascending_.end(),
                       [&](window_changes* source) { return source->for_each(changed); });
  }
  bool for_each_to_write(const visitor& changed) override {
    return std::all_of(to_write_.begin(), to_write_.end(),
                       [&](window_changes* source) { return source->for_each_to_write(changed); });
  }

 private:
  std::vector<window_changes*> ascending_;
  std::vector<window_changes*> to_write_;
};

// Counts the windows the first walk of `inner` finds.
class counted_changes final : public window_changes {
 public:
  explicit counted_changes(window_changes& inner) : inner_(inner) {}
  bool for_each(const visitor& changed) override {
    const bool first = !walked_;
    walked_ = true;
    return inner_.for_each([&](const change& next) {
      if (first) ++count_;
      return changed(next);
    });
  }
  bool for_each_to_write(const visitor& changed) override {
    return inner_.for_each_to_write(changed);
  }
  uint64_t count() const { return count_; }

 private:
  window_changes& inner_;
  bool walked_ = false;
  uint64_t count_ = 0;
};

class table_run {
 public:
  // The archive must be open; "archive layout not supported for patching"
  // is said by check_layout.
  explicit table_run(tool_state& state);

  // Whether the archive has a part size and a main file the table can grow
  // in; otherwise layout_unpatchable.
  bool check_layout();
  table_plan& plan() { return plan_; }
  // Whether the table the plan makes fits: it ends inside the main file's
  // part size and within 2^32 - 1 bytes, with at most INT32_MAX entries
  // (the most the reader indexes); otherwise report_no_room(name, out).
  bool check_room(std::string_view name, message_sink& out);

  // Plans the `length` bytes of `input` past the end of the space, aligned
  // as the entries are, after the new table; returns where they go.
  uint64_t place_input(input_file& input, const char* input_name, uint64_t length);
  // Plans a move past the end for every entry that holds bytes where the
  // table grows into, and notes each in its record.
  void move_entries_in_the_way();

  // Under the transaction, begun: writes and syncs the data planned, then
  // records and writes the new table, after the windows of `data` (sources
  // in ascending order, all past the new table's end). False after the
  // messages; nothing of the table changed then.
  bool write(patch_transaction& transaction, const std::vector<window_changes*>& data = {});
  // "moved %s to offset %llu: %llu bytes, was %llu\n" for each entry moved
  // out of the table's way.
  void report_moves(message_sink& out) const;

 private:
  struct placement {
    uint64_t offset;
    uint64_t length;
    input_file* input;     // the source, or nullptr for bytes of the archive
    const char* input_name;
    uint64_t from;         // where they are in the archive
  };
  struct moved_entry {
    std::string name;  // with '/' between folders
    uint64_t from;
    uint64_t to;
    uint64_t size;
  };
  bool write_placement(const placement& placed, std::vector<unsigned char>& buffer);
  bool write_input(const placement& placed, std::vector<unsigned char>& buffer);

  tool_state& state_;
  table_plan plan_;
  space_growth growth_;
  uint64_t alignment_ = 0;
  std::vector<placement> placements_;
  std::vector<moved_entry> moved_;
};

}  // namespace vkz
