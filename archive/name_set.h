// Names to find in the entry table, as many as a run names, found in one
// pass over the table: each name is kept once, as typed (compactly:
// archive/name_set_store.h), and resolve() walks the table once, giving
// every name the entry that archive::find_entry would give it. The memory
// grows with the names, not with the table, so the table may be streamed.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "archive/archive.h"
#include "archive/name_set_store.h"

namespace vkz {

class name_set {
 public:
  struct found_entry {
    int32_t index = -1;  // -1 when no entry has the name
    uint64_t offset = 0;
    uint64_t size = 0;
  };

  // The number of `name` among those added, counted from 0; a name added
  // again, spelled alike, keeps its number. A name added after resolve()
  // is found by the next resolve().
  uint32_t add(std::string_view name);
  std::size_t size() const { return names_.size(); }
  // The name as it was added; valid until the next call.
  std::string_view name(uint32_t number) const { return names_.text(number); }

  // Finds every name added: the first entry, in table order, whose name
  // equals it byte for byte, a typed '\\' standing for '/'. One walk of the
  // table, however many names there are. The lookup slots go afterwards.
  void resolve(const archive& arch);
  found_entry entry(uint32_t number) const {
    return found_entry{indices_[number], offsets_[number], sizes_[number]};
  }
  uint64_t entry_offset(uint32_t number) const { return offsets_[number]; }
  // Frees what only entry() needs: from then on, only name() and
  // entry_offset() answer.
  void keep_names_and_offsets();

 private:
  // Doubles the slots (or makes them anew). A name's slot is picked by the
  // hash of the name with '/' for every '\\', so that all spellings of a
  // name meet in one chain.
  void grow();
  void place(uint32_t number, uint64_t hash);
  uint32_t slot_of(uint64_t hash, uint32_t number) const;
  uint32_t number_in(uint32_t slot) const { return static_cast<uint32_t>((slot & mask_) - 1); }
  bool same_tag(uint32_t slot, uint64_t hash) const;
  // A table entry whose slots are being fetched.
  struct waiting_entry {
    uint64_t hash = 0;
    std::string name;
    int32_t index = 0;
    uint64_t offset = 0;
    uint64_t size = 0;
  };
  static constexpr std::size_t lookahead = 8;
  // Gives the entry to every name it stands for that has none yet.
  void look_up(const waiting_entry& entry, std::size_t* unresolved);
  // A bit for the quick key of every name added, so that resolve() hashes
  // whole only the table's names that may be among them.
  void build_filter();
  bool may_hold(std::string_view stored) const;

  compact_names names_;
  // What resolve() found, name by name.
  std::vector<int32_t> indices_;
  std::vector<uint64_t> offsets_;
  std::vector<uint64_t> sizes_;
  // The name's number plus one in the low bits (those of mask_), bits of
  // the hash above it; 0 is empty.
  std::vector<uint32_t> slots_;
  uint64_t mask_ = 0;
  std::vector<uint64_t> filter_;  // while resolve() walks the table
  uint64_t filter_mask_ = 0;
};

}  // namespace vkz
