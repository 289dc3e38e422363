// What the commands that change the entry table share: data placed past
// the end of the byte space (a file larger than its entry, a new entry's
// file, the entries in the way of a table that grows), then the new table,
// as one patch transaction that restore undoes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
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

// The windows of two sources, one's range below the other's: found in
// ascending order, written the first's before the second's.
class paired_changes final : public window_changes {
 public:
  paired_changes(window_changes& written_first, window_changes& then, bool first_is_lower)
      : first_(written_first), then_(then), first_is_lower_(first_is_lower) {}
  bool for_each(const visitor& changed) override {
    window_changes& lower = first_is_lower_ ? first_ : then_;
    window_changes& upper = first_is_lower_ ? then_ : first_;
    return lower.for_each(changed) && upper.for_each(changed);
  }
  bool for_each_to_write(const visitor& changed) override {
    return first_.for_each_to_write(changed) && then_.for_each_to_write(changed);
  }

 private:
  window_changes& first_;
  window_changes& then_;
  bool first_is_lower_;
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
  // (the most the reader indexes); otherwise report_no_room(name).
  bool check_room(std::string_view name);

  // Plans the `length` bytes of `input` past the end of the space, aligned
  // as the entries are, after the new table; returns where they go.
  uint64_t place_input(input_file& input, const char* input_name, uint64_t length);
  // Plans a move past the end for every entry that holds bytes where the
  // table grows into, and notes each in its record.
  void move_entries_in_the_way();

  // Under the transaction, begun: writes and syncs the data planned, then
  // records and writes the new table, after `first`'s windows when given
  // (`first_is_lower` when they lie below the table). False after the
  // messages; nothing of the table changed then.
  bool write(patch_transaction& transaction, window_changes* first = nullptr,
             bool first_is_lower = false);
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
