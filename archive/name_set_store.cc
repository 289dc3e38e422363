#include "archive/name_set_store.h"

#include <algorithm>
#include <cstring>
#include <functional>

#include "archive/format.h"
#include "base/coding.h"

namespace vkz {
namespace {

// How a name is kept: the length of what follows (a varint, base/coding.h),
// then the number of its folders f, their numbers, and the text after its
// last '/'; '/' goes between them. A name with a '\\', without a '/', or
// with a folder the table has no room for is kept as spelled, after f = 0.
// A length 0 is no name: the pointer after it leads to the next block.
constexpr char jump_header = 0;
constexpr std::size_t jump_bytes = 1 + sizeof(const char*);
constexpr std::size_t block_size = std::size_t{1} << 20;
constexpr std::size_t names_per_place = 16;
// The folder table stays small whatever the names: past this, a name with
// a new folder is kept as spelled.
constexpr std::size_t most_folders = std::size_t{1} << 16;
constexpr std::size_t most_folder_bytes = std::size_t{1} << 22;

void append_varint(std::string& to, uint64_t value) {
  char bytes[longest_varint64];
  const char* end = encode_varint64(bytes, value);
  to.append(bytes, static_cast<std::size_t>(end - bytes));
}

// A number this object wrote at `at`, which then moves past it.
uint64_t take_varint(const char*& at) {
  uint64_t value = 0;
  at = decode_varint64(at, at + longest_varint64, &value);
  return value;
}

}  // namespace

std::string_view compact_names::encode(std::string_view name) {
  body_.clear();
  const std::size_t last_slash = name.rfind('/');
  if (last_slash != std::string_view::npos && name.find('\\') == std::string_view::npos) {
    append_varint(body_, static_cast<uint64_t>(std::count(name.begin(), name.end(), '/')));
    bool all_kept = true;
    for (std::size_t from = 0; all_kept && from <= last_slash;) {
      const std::size_t to = name.find('/', from);
      uint32_t number = 0;
      all_kept = intern(name.substr(from, to - from), &number);
      append_varint(body_, number);
      from = to + 1;
    }
    if (all_kept) {
      body_.append(name.substr(last_slash + 1));
    } else {
      body_.clear();
    }
  }
  if (body_.empty()) {
    append_varint(body_, 0);
    body_.append(name);
  }
  encoded_.clear();
  append_varint(encoded_, body_.size());
  encoded_.append(body_);
  return encoded_;
}

void compact_names::append(std::string_view encoded) {
  const std::size_t needed = encoded.size() + jump_bytes;
  if (block_free_ < needed) {
    blocks_.push_back(std::unique_ptr<char[]>(new char[std::max(block_size, needed)]));
    char* const block = blocks_.back().get();
    if (block_next_ != nullptr) {
      *block_next_ = jump_header;
      std::memcpy(block_next_ + 1, &block, sizeof block);
    }
    block_next_ = block;
    block_free_ = std::max(block_size, needed);
  }
  if (count_ % names_per_place == 0) places_.push_back(block_next_);
  std::memcpy(block_next_, encoded.data(), encoded.size());
  block_next_ += encoded.size();
  block_free_ -= encoded.size();
  ++count_;
}

const char* compact_names::record_start(const char* at) {
  if (*at != jump_header) return at;
  const char* next = nullptr;
  std::memcpy(&next, at + 1, sizeof next);
  return next;
}

const char* compact_names::record_end(const char* at) {
  at = record_start(at);
  const uint64_t length = take_varint(at);
  return at + length;
}

const char* compact_names::record_of(uint32_t number) const {
  const char* at = places_[number / names_per_place];
  for (std::size_t skipped = number % names_per_place; skipped > 0; --skipped) {
    at = record_end(at);
  }
  return record_start(at);
}

std::string_view compact_names::encoded(uint32_t number) const {
  const char* start = record_of(number);
  return std::string_view(start, static_cast<std::size_t>(record_end(start) - start));
}

std::string_view compact_names::text_at(const char* record) const {
  const char* at = record;
  const uint64_t length = take_varint(at);
  const char* const end = at + length;
  const uint64_t folders = take_varint(at);
  if (folders == 0) return std::string_view(at, static_cast<std::size_t>(end - at));
  text_.clear();
  for (uint64_t k = 0; k < folders; ++k) {
    text_.append(this->folder(static_cast<uint32_t>(take_varint(at))));
    text_ += '/';
  }
  text_.append(at, static_cast<std::size_t>(end - at));
  return text_;
}

namespace {

// Whether `stored` begins with `typed` once both show '/' for every '\\';
// `stored` then moves past it.
bool take_shown(std::string_view& stored, std::string_view typed) {
  if (stored.size() < typed.size()) return false;
  for (std::size_t at = 0; at < typed.size(); ++at) {
    if (shown_separator(stored[at]) != shown_separator(typed[at])) return false;
  }
  stored.remove_prefix(typed.size());
  return true;
}

}  // namespace

bool compact_names::shows_as(uint32_t number, std::string_view stored) const {
  const char* at = record_of(number);
  const uint64_t length = take_varint(at);
  const char* const end = at + length;
  const uint64_t folders = take_varint(at);
  for (uint64_t k = 0; k < folders; ++k) {
    if (!take_shown(stored, this->folder(static_cast<uint32_t>(take_varint(at)))) ||
        !take_shown(stored, "/")) {
      return false;
    }
  }
  const std::string_view last(at, static_cast<std::size_t>(end - at));
  return stored.size() == last.size() && take_shown(stored, last);
}

std::string_view compact_names::folder(uint32_t number) const {
  return std::string_view(folder_bytes_)
      .substr(folder_starts_[number], folder_starts_[number + 1] - folder_starts_[number]);
}

bool compact_names::intern(std::string_view folder, uint32_t* number) {
  if (folder_slots_.empty()) grow_folder_slots();
  const uint64_t hash = std::hash<std::string_view>{}(folder);
  const std::size_t mask = folder_slots_.size() - 1;
  for (std::size_t at = hash & mask; folder_slots_[at] != 0; at = (at + 1) & mask) {
    if (this->folder(folder_slots_[at] - 1) == folder) {
      *number = folder_slots_[at] - 1;
      return true;
    }
  }
  const std::size_t folders = folder_starts_.size() - 1;
  if (folders >= most_folders || folder_bytes_.size() + folder.size() > most_folder_bytes) {
    return false;
  }
  *number = static_cast<uint32_t>(folders);
  folder_bytes_.append(folder);
  folder_starts_.push_back(static_cast<uint32_t>(folder_bytes_.size()));
  if ((folders + 1) * 3 >= folder_slots_.size() * 2) {
    grow_folder_slots();
  } else {
    place_folder(*number, hash);
  }
  return true;
}

void compact_names::grow_folder_slots() {
  folder_slots_.assign(std::max<std::size_t>(64, folder_slots_.size() * 2), 0);
  for (uint32_t number = 0; number + 1 < folder_starts_.size(); ++number) {
    place_folder(number, std::hash<std::string_view>{}(folder(number)));
  }
}

void compact_names::place_folder(uint32_t number, uint64_t hash) {
  const std::size_t mask = folder_slots_.size() - 1;
  std::size_t at = hash & mask;
  while (folder_slots_[at] != 0) at = (at + 1) & mask;
  folder_slots_[at] = number + 1;
}

}  // namespace vkz
