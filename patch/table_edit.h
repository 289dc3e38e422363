// A new entry table made from the archive's own by edits of its records,
// and the windows in which it differs from what part 0 holds, for
// patch_transaction::record_changes and write_changes.
//
// Every record that is not edited is copied byte for byte (its stored name
// keeps its own separators, the fields the tool does not interpret stay);
// an edited record keeps its fields but the ones changed; a record added
// goes after the last one, before any bytes the table holds past its
// records, with zeros in the fields not interpreted. The header's entry
// count and table size follow. The table's bytes are taken once, before
// the first walk, into a source of the run's own (memory for a small table,
// otherwise a spill file beside "backup.tmp"), so that every walk finds the
// same windows whatever the run has written meanwhile: a table that grows
// in the middle moves later records over bytes the run wrote before.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "archive/archive.h"
#include "base/messages.h"
#include "base/replacement_file.h"
#include "patch/patch_transaction.h"

namespace vkz {

// What becomes of one record of the table.
struct record_edit {
  bool removed = false;
  bool renamed = false;
  std::string stored_name;  // when renamed: as stored, '\' between folders
  bool moved = false;
  uint64_t offset = 0;  // when moved
  bool resized = false;
  uint64_t size = 0;  // when resized
};

struct added_record {
  std::string stored_name;
  uint64_t offset = 0;
  uint64_t size = 0;
  bool dropped = false;  // taken out again by a later edit: not written
};

class table_plan {
 public:
  // The archive's table as it is: its count and size, from the header.
  table_plan(uint64_t count, uint64_t table_size) : count_(count), old_size_(table_size) {}

  // The edit of record `index`, whose name is `name` ('/' or '\\' between
  // folders), made when it is first asked for. The new table is made only
  // while the record still has that name.
  record_edit& edit(uint32_t index, std::string_view name);
  // Adds a record after the last; the index among those added.
  std::size_t add(added_record record);
  added_record& added_at(std::size_t number) { return added_[number]; }

  uint64_t old_count() const { return count_; }
  uint64_t old_size() const { return old_size_; }
  uint64_t new_count() const;
  uint64_t new_size() const;
  // Where the new table ends in part 0: past the header and the records.
  uint64_t new_end() const { return archive_header_size + new_size(); }
  bool empty() const { return edits_.empty() && added_.empty(); }

  const std::map<uint32_t, record_edit>& edits() const { return edits_; }
  const std::vector<added_record>& added() const { return added_; }
  // The name an edited record has in the old table, '/' between folders.
  const std::string& old_name(uint32_t index) const { return old_names_.at(index); }

 private:
  uint64_t count_;
  uint64_t old_size_;
  std::map<uint32_t, record_edit> edits_;
  std::map<uint32_t, std::string> old_names_;
  std::vector<added_record> added_;
};

// The bytes of part 0 from its first byte up to a length, as they were when
// taken; zeros past the part's length when the archive opened.
class stable_bytes {
 public:
  // Copies [0, length) of part 0; false after a message when it cannot be
  // read or the spill file cannot be written.
  bool take(const archive& arch, uint64_t length, message_sink& out);
  bool read(uint64_t offset, std::span<unsigned char> out) const;
  uint64_t size() const { return size_; }

 private:
  uint64_t size_ = 0;
  std::vector<unsigned char> memory_;
  std::unique_ptr<replacement_file> spill_;
};

class table_changes final : public window_changes {
 public:
  // `plan` must outlive this; the table checks when it ends where the header
  // says and every edited record's name is as long as the plan has it.
  table_changes(const archive& arch, const table_plan& plan, message_sink& out)
      : arch_(arch), plan_(plan), out_(out) {}

  // Takes the table's bytes; false after a message.
  bool take_table();
  // The windows of [16, new_end) that differ, in ascending order.
  bool for_each(const visitor& changed) override;
  // The record windows first, then the header's count and size.
  bool for_each_to_write(const visitor& changed) override;

 private:
  class new_bytes;
  bool walk(uint64_t from, uint64_t to, const visitor& changed);

  const archive& arch_;
  const table_plan& plan_;
  message_sink& out_;
  stable_bytes old_;
};

}  // namespace vkz
