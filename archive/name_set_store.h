// The names of a name_set, kept compactly: each folder name (the text
// before a '/', after the one before it) is kept once, in a small table,
// and a name holds the numbers of its folders and the text of its last
// component. Names that share folders but almost no prefix, as a long
// patch list's do, take about their last component each.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/chunked_list.h"

namespace vkz {

// One thread at a time: even its const lookups remember where the last one
// ended, to find the name after it at once.
class compact_names {
 public:
  // `name` as it would be kept: alike for two names exactly when they are
  // spelled alike. Valid until the next call of encode().
  std::string_view encode(std::string_view name);
  // Keeps `encoded` (from encode()) as name number size().
  void append(std::string_view encoded);
  std::size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  // Name `number` as kept, comparable with what encode() gives.
  std::string_view encoded(uint32_t number) const;
  // Name `number` as it was spelled. Valid until the next call of text().
  std::string_view text(uint32_t number) const { return text_at(record_of(number)); }
  // Whether name `number` is spelled `name`, byte for byte; copies nothing.
  bool spelled(uint32_t number, std::string_view name) const;
  // Whether name `number` equals `stored` once both show '/' for every
  // '\\'; copies nothing.
  bool shows_as(uint32_t number, std::string_view stored) const;
  // Calls visit(number, text) for every name in order, faster than text()
  // for each; the text lives only for the call.
  template <typename visitor>
  void for_each_text(visitor&& visit) const {
    const char* at = count_ > 0 ? places_[0] : nullptr;
    for (std::size_t number = 0; number < count_; ++number) {
      at = record_start(at);
      visit(static_cast<uint32_t>(number), text_at(at));
      at = record_end(at);
    }
  }

 private:
  // A folder's number, kept on first sight; none once the table is full.
  bool intern(std::string_view folder, uint32_t* number);
  // Writes the folders' numbers and the last component of `name`, which
  // has `slashes` '/' and no '\\', at `at`; the byte after them, or nullptr
  // when the folder table has no room for one of them.
  char* encode_folders(std::string_view name, std::size_t slashes, char* at);
  std::string_view folder(uint32_t number) const;
  // Whether name `number` is `text`, byte for byte or (`shown`) once both
  // show '/' for every '\\'.
  template <bool shown>
  bool matches(uint32_t number, std::string_view text) const;
  void place_folder(uint32_t number, uint64_t hash);
  void grow_folder_slots();
  // The first byte of the name at `at`, past a jump to the next block.
  static const char* record_start(const char* at);
  static const char* record_end(const char* at);
  const char* record_of(uint32_t number) const;
  std::string_view text_at(const char* record) const;

  // Names back to back in blocks that never move; a block's last name is
  // followed by a jump to the next block.
  std::vector<std::unique_ptr<char[]>> blocks_;
  char* block_next_ = nullptr;
  std::size_t block_free_ = 0;
  // Where every names_per_place-th name starts; the others are found by
  // skipping the names before them.
  chunked_list<const char*> places_;
  std::size_t count_ = 0;
  std::string encoded_;  // room for what encode() gives
  // The name after the one record_of() found last, and where it starts.
  mutable uint32_t next_number_ = 0;
  mutable const char* next_record_ = nullptr;
  mutable std::string text_;  // what text() gave last
  // The folders: their texts back to back, where each starts (and a last
  // end), and hash slots holding a folder's number plus one.
  std::string folder_bytes_;
  std::vector<uint32_t> folder_starts_{0};
  std::vector<uint32_t> folder_slots_;
};

}  // namespace vkz
