#include "archive/name_set.h"

#include <algorithm>
#include <cstring>

#include "archive/format.h"

namespace vkz {
namespace {

constexpr uint64_t hash_multiplier = 0x9E3779B97F4A7C15ull;
constexpr uint64_t number_mask = 0xFFFFFFFFull;

char separator_of(char c) { return c == stored_name_separator ? name_separator : c; }

// A 64-bit hash of a name as the table holds it, eight bytes at a time.
uint64_t name_hash(std::string_view name) {
  uint64_t hash = name.size() * hash_multiplier;
  for (std::size_t at = 0; at < name.size(); at += 8) {
    uint64_t word = 0;
    std::memcpy(&word, name.data() + at, std::min<std::size_t>(8, name.size() - at));
    hash = (hash ^ word) * hash_multiplier;
    hash ^= hash >> 29;
  }
  // Every bit of the name reaches the low bits, which pick the slot.
  hash = (hash ^ (hash >> 33)) * 0xFF51AFD7ED558CCDull;
  return hash ^ (hash >> 33);
}

// The hash of a typed name, '/' for its every '\\', as the table holds it.
uint64_t typed_name_hash(std::string_view typed) {
  if (typed.find(stored_name_separator) == std::string_view::npos) return name_hash(typed);
  std::string stored(typed);
  std::replace(stored.begin(), stored.end(), stored_name_separator, name_separator);
  return name_hash(stored);
}

uint64_t tag_of(uint64_t hash) { return hash & ~number_mask; }

// Whether the typed name stands for the stored one.
bool same_entry_name(std::string_view typed, std::string_view stored) {
  if (typed.size() != stored.size()) return false;
  for (std::size_t at = 0; at < typed.size(); ++at) {
    if (separator_of(typed[at]) != stored[at]) return false;
  }
  return true;
}

}  // namespace

uint32_t name_set::add(std::string_view name) {
  if (slots_.size() / 3 * 2 <= found_.size()) grow();
  const uint64_t hash = typed_name_hash(name);
  for (uint64_t at = hash & mask_;; at = (at + 1) & mask_) {
    const uint64_t slot = slots_[at];
    if (slot == 0) break;
    const auto number = static_cast<uint32_t>((slot & number_mask) - 1);
    if (tag_of(slot) == tag_of(hash) && this->name(number) == name) return number;
  }
  const auto number = static_cast<uint32_t>(found_.size());
  text_.append(name);
  starts_.push_back(text_.size());
  found_.emplace_back();
  place(number, hash);
  return number;
}

void name_set::grow() {
  slots_.assign(slots_.empty() ? 64 : slots_.size() * 2, 0);
  mask_ = slots_.size() - 1;
  for (uint32_t number = 0; number < found_.size(); ++number) {
    place(number, typed_name_hash(name(number)));
  }
}

void name_set::place(uint32_t number, uint64_t hash) {
  for (uint64_t at = hash & mask_;; at = (at + 1) & mask_) {
    if (slots_[at] == 0) {
      slots_[at] = tag_of(hash) | (static_cast<uint64_t>(number) + 1);
      return;
    }
  }
}

void name_set::resolve(const archive& arch) {
  if (found_.empty()) return;
  std::size_t unresolved = found_.size();
  arch.for_each_entry([&](const archive::entry_view& entry) {
    const uint64_t hash = name_hash(entry.name);
    for (uint64_t at = hash & mask_;; at = (at + 1) & mask_) {
      const uint64_t slot = slots_[at];
      if (slot == 0) break;
      const auto number = static_cast<uint32_t>((slot & number_mask) - 1);
      found_entry& found = found_[number];
      // A later entry of the same name is never the one found.
      if (found.index != -1 || tag_of(slot) != tag_of(hash) ||
          !same_entry_name(name(number), entry.name)) {
        continue;
      }
      found = found_entry{entry.index, entry.offset, entry.size};
      --unresolved;
    }
    return unresolved > 0;
  });
}

}  // namespace vkz
