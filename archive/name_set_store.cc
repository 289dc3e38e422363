#include "archive/name_set_store.h"

#include <algorithm>
#include <cstring>

#include "archive/format.h"
#include "archive/name_hash.h"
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

// A quick hash of a short folder name.
uint64_t folder_hash(std::string_view folder) {
  return hash_words(folder, [](uint64_t word) { return word; });
}

}  // namespace

std::string_view compact_names::encode(std::string_view name) {
  std::size_t slashes = 0;
  bool stored_separator = false;
  for (const char c : name) {
    slashes += c == '/' ? 1 : 0;
    stored_separator = stored_separator || c == '\\';
  }
  // The most it takes: a folder's number is at most three bytes.
  encoded_.resize(2 * longest_varint64 + name.size() + 2 * slashes);
  char* const body = encoded_.data() + longest_varint64;
  char* end = nullptr;
  if (slashes > 0 && !stored_separator) end = encode_folders(name, slashes, body);
  if (end == nullptr) {
    end = encode_varint64(body, 0);
    std::memcpy(end, name.data(), name.size());
    end += name.size();
  }
  // The body's length goes right before it.
  char length[longest_varint64];
  const auto body_size = static_cast<std::size_t>(end - body);
  const auto length_size =
      static_cast<std::size_t>(encode_varint64(length, body_size) - length);
  char* const start = body - length_size;
  std::memcpy(start, length, length_size);
  return std::string_view(start, length_size + body_size);
}

char* compact_names::encode_folders(std::string_view name, std::size_t slashes, char* at) {
  at = encode_varint64(at, slashes);
  std::size_t from = 0;
  for (std::size_t k = 0; k < slashes; ++k) {
    const std::size_t to = name.find('/', from);
    uint32_t number = 0;
    if (!intern(name.substr(from, to - from), &number)) return nullptr;
    at = encode_varint64(at, number);
    from = to + 1;
  }
  const std::string_view last = name.substr(from);
  std::memcpy(at, last.data(), last.size());
  return at + last.size();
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
  const uint64_t length = take_varint64(at);
  return at + length;
}

const char* compact_names::record_of(uint32_t number) const {
  // The name after the one found last is found without a skip: names are
  // often asked for in order.
  const char* at = nullptr;
  if (number == next_number_ && number % names_per_place != 0) {
    at = next_record_;
  } else {
    at = places_[number / names_per_place];
    for (std::size_t skipped = number % names_per_place; skipped > 0; --skipped) {
      at = record_end(at);
    }
  }
  at = record_start(at);
  next_number_ = number + 1;
  next_record_ = record_end(at);
  return at;
}

std::string_view compact_names::encoded(uint32_t number) const {
  const char* start = record_of(number);
  return std::string_view(start, static_cast<std::size_t>(record_end(start) - start));
}

std::string_view compact_names::text_at(const char* record) const {
  const char* at = record;
  const uint64_t length = take_varint64(at);
  const char* const end = at + length;
  const uint64_t folders = take_varint64(at);
  if (folders == 0) return std::string_view(at, static_cast<std::size_t>(end - at));
  text_.clear();
  for (uint64_t k = 0; k < folders; ++k) {
    text_.append(this->folder(static_cast<uint32_t>(take_varint64(at))));
    text_ += '/';
  }
  text_.append(at, static_cast<std::size_t>(end - at));
  return text_;
}

namespace {

// Whether `text` begins with `part`, byte for byte or (`shown`) once both
// show '/' for every '\\'; `text` then moves past it.
template <bool shown>
bool take_part(std::string_view& text, std::string_view part) {
  if (text.size() < part.size()) return false;
  if constexpr (shown) {
    for (std::size_t at = 0; at < part.size(); ++at) {
      if (shown_separator(text[at]) != shown_separator(part[at])) return false;
    }
  } else if (text.substr(0, part.size()) != part) {
    return false;
  }
  text.remove_prefix(part.size());
  return true;
}

}  // namespace

template <bool shown>
bool compact_names::matches(uint32_t number, std::string_view text) const {
  const char* at = record_of(number);
  const uint64_t length = take_varint64(at);
  const char* const end = at + length;
  const uint64_t folders = take_varint64(at);
  for (uint64_t k = 0; k < folders; ++k) {
    if (!take_part<shown>(text, this->folder(static_cast<uint32_t>(take_varint64(at)))) ||
        !take_part<shown>(text, "/")) {
      return false;
    }
  }
  const std::string_view last(at, static_cast<std::size_t>(end - at));
  return text.size() == last.size() && take_part<shown>(text, last);
}

bool compact_names::shows_as(uint32_t number, std::string_view stored) const {
  return matches<true>(number, stored);
}

bool compact_names::spelled(uint32_t number, std::string_view name) const {
  return matches<false>(number, name);
}

std::string_view compact_names::folder(uint32_t number) const {
  return std::string_view(folder_bytes_)
      .substr(folder_starts_[number], folder_starts_[number + 1] - folder_starts_[number]);
}

bool compact_names::intern(std::string_view folder, uint32_t* number) {
  if (folder_slots_.empty()) grow_folder_slots();
  const uint64_t hash = folder_hash(folder);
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
    place_folder(number, folder_hash(folder(number)));
  }
}

void compact_names::place_folder(uint32_t number, uint64_t hash) {
  const std::size_t mask = folder_slots_.size() - 1;
  std::size_t at = hash & mask;
  while (folder_slots_[at] != 0) at = (at + 1) & mask;
  folder_slots_[at] = number + 1;
}

}  // namespace vkz
