#include "archive/name_index.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "archive/format.h"

namespace vkz {
namespace {

constexpr uint64_t hash_multiplier = 0x9E3779B97F4A7C15ull;

// A quick 64-bit hash of the bytes of a name, eight at a time.
uint64_t name_hash(std::string_view name) {
  uint64_t hash = name.size() * hash_multiplier;
  std::size_t at = 0;
  for (; at + 8 <= name.size(); at += 8) {
    uint64_t word = 0;
    std::memcpy(&word, name.data() + at, 8);
    hash = (hash ^ word) * hash_multiplier;
    hash ^= hash >> 29;
  }
  uint64_t tail = 0;
  std::memcpy(&tail, name.data() + at, name.size() - at);
  hash = (hash ^ tail) * hash_multiplier;
  return hash ^ (hash >> 32);
}

uint64_t tag_of(uint64_t hash) { return hash & 0xFFFFFFFF00000000ull; }

}  // namespace

name_index::name_index(const archive& arch) : arch_(arch) {
  const auto count = static_cast<uint64_t>(std::max(arch.entry_count(), 0));
  // At most two thirds full, so that a miss ends after a few slots.
  uint64_t capacity = 16;
  while (capacity / 3 * 2 < count) capacity *= 2;
  slots_.assign(capacity, 0);
  mask_ = capacity - 1;
  arch.for_each_entry([this](const archive::entry_view& entry) {
    const uint64_t hash = name_hash(entry.name);
    for (uint64_t at = hash & mask_;; at = (at + 1) & mask_) {
      uint64_t& slot = slots_[at];
      if (slot == 0) {
        slot = tag_of(hash) | (static_cast<uint64_t>(entry.index) + 1);
        return true;
      }
      // A later entry of the same name is never found: the first one is.
      if (tag_of(slot) == tag_of(hash) && same_name(slot, entry.name)) return true;
    }
  });
}

bool name_index::same_name(uint64_t slot, std::string_view name) const {
  const char* stored = arch_.entry_name(static_cast<int32_t>((slot & 0xFFFFFFFFu) - 1));
  if (stored == nullptr) return false;
  // The stored name ends at its zero byte, which no typed name holds.
  std::size_t at = 0;
  while (at < name.size() && stored[at] != '\0' && stored[at] == name[at]) ++at;
  return at == name.size() && stored[at] == '\0';
}

int32_t name_index::find(std::string_view name) const {
  // No name in memory holds a '\': a typed one stands for '/'.
  std::string wanted;
  if (name.find(stored_name_separator) != std::string_view::npos) {
    wanted.assign(name);
    std::replace(wanted.begin(), wanted.end(), stored_name_separator, name_separator);
    name = wanted;
  }
  const uint64_t hash = name_hash(name);
  for (uint64_t at = hash & mask_;; at = (at + 1) & mask_) {
    const uint64_t slot = slots_[at];
    if (slot == 0) return -1;
    if (tag_of(slot) == tag_of(hash) && same_name(slot, name)) {
      return static_cast<int32_t>((slot & 0xFFFFFFFFu) - 1);
    }
  }
}

}  // namespace vkz
