// Names to find in the entry table, as many as a run names, found in one
// pass over the table: each name is kept once, as typed, and resolve() walks
// the table once, giving every name the entry that archive::find_entry
// would give it. The memory grows with the names, not with the table, so
// the table may be streamed.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "archive/archive.h"

namespace vkz {

class name_set {
 public:
  struct found_entry {
    int32_t index = -1;  // -1 when no entry has the name
    uint64_t offset = 0;
    uint64_t size = 0;
  };

  // The number of `name` among those added, counted from 0; a name added
  // again, spelled alike, keeps its number.
  uint32_t add(std::string_view name);
  std::size_t size() const { return found_.size(); }
  // The name as it was added.
  std::string_view name(uint32_t number) const {
    return std::string_view(text_).substr(starts_[number], starts_[number + 1] - starts_[number]);
  }

  // Finds every name added: the first entry, in table order, whose name
  // equals it byte for byte, a typed '\\' standing for '/'. One walk of the
  // table, however many names there are.
  void resolve(const archive& arch);
  const found_entry& entry(uint32_t number) const { return found_[number]; }

 private:
  // Doubles the slots. A name's slot is picked by the hash of the name with
  // '/' for every '\\', so that all spellings of a name meet in one chain.
  void grow();
  void place(uint32_t number, uint64_t hash);
  // A bit for the quick key of every name added, so that resolve() hashes
  // whole only the table's names that may be among them.
  void build_filter();
  bool may_hold(std::string_view stored) const;

  std::string text_;              // every name, back to back
  std::vector<std::size_t> starts_ = {0};  // name k is text_[starts_[k], starts_[k + 1])
  std::vector<found_entry> found_;
  // The high half of the hash above the name's number plus one; 0 is empty.
  std::vector<uint64_t> slots_;
  uint64_t mask_ = 0;
  std::vector<uint64_t> filter_;  // while resolve() walks the table
  uint64_t filter_mask_ = 0;
};

}  // namespace vkz
