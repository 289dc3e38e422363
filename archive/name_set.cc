#include "archive/name_set.h"

#include <algorithm>
#include <cstring>

#include "archive/format.h"

namespace vkz {
namespace {

constexpr uint64_t hash_multiplier = 0x9E3779B97F4A7C15ull;
constexpr uint64_t number_mask = 0xFFFFFFFFull;

// `word` with every byte that is '\\' made '/', eight bytes at once: a name
// hashes alike however its folders are separated.
uint64_t with_shown_separators(uint64_t word) {
  constexpr uint64_t lows = 0x7F7F7F7F7F7F7F7Full;
  constexpr uint64_t ones = 0x0101010101010101ull;
  const uint64_t differs = word ^ (ones * static_cast<unsigned char>(stored_name_separator));
  // The high bit of each byte that equals the separator, exactly.
  const uint64_t equal = ~(((differs & lows) + lows) | differs | lows);
  const auto flip = static_cast<unsigned char>(stored_name_separator ^ name_separator);
  return word ^ ((equal >> 7) * flip);
}

// A 64-bit hash of a name as it is shown ('/' for every '\\'), eight bytes
// at a time.
uint64_t name_hash(std::string_view name) {
  uint64_t hash = name.size() * hash_multiplier;
  for (std::size_t at = 0; at < name.size(); at += 8) {
    uint64_t word = 0;
    std::memcpy(&word, name.data() + at, std::min<std::size_t>(8, name.size() - at));
    hash = (hash ^ with_shown_separators(word)) * hash_multiplier;
    hash ^= hash >> 29;
  }
  // Every bit of the name reaches the low bits, which pick the slot.
  hash = (hash ^ (hash >> 33)) * 0xFF51AFD7ED558CCDull;
  return hash ^ (hash >> 33);
}

// A cheap key of a name as it is shown, from its length and its first and
// last eight bytes: most names of a table that are not wanted are told
// apart by it without hashing them whole.
uint64_t quick_key(std::string_view name) {
  uint64_t first = 0;
  uint64_t last = 0;
  const std::size_t size = name.size();
  std::memcpy(&first, name.data(), std::min<std::size_t>(8, size));
  if (size > 8) std::memcpy(&last, name.data() + size - 8, 8);
  const uint64_t key = with_shown_separators(first) * hash_multiplier ^
                       with_shown_separators(last) * 0xC2B2AE3D27D4EB4Full ^ size;
  return key ^ (key >> 31);
}

uint64_t tag_of(uint64_t hash) { return hash & ~number_mask; }

// Whether the typed name stands for the stored one: alike once both show
// '/' for every '\\'.
bool same_entry_name(std::string_view typed, std::string_view stored) {
  if (typed.size() != stored.size()) return false;
  for (std::size_t at = 0; at < typed.size(); ++at) {
    if (shown_separator(typed[at]) != shown_separator(stored[at])) return false;
  }
  return true;
}

}  // namespace

uint32_t name_set::add(std::string_view name) {
  if (slots_.size() / 3 * 2 <= found_.size()) grow();
  const uint64_t hash = name_hash(name);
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
    place(number, name_hash(name(number)));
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

void name_set::build_filter() {
  std::size_t bits = std::size_t{1} << 16;
  while (bits < found_.size() * 16) bits *= 2;
  filter_.assign(bits / 64, 0);
  filter_mask_ = bits - 1;
  for (uint32_t number = 0; number < found_.size(); ++number) {
    const uint64_t bit = quick_key(name(number)) & filter_mask_;
    filter_[bit / 64] |= uint64_t{1} << (bit % 64);
  }
}

bool name_set::may_hold(std::string_view stored) const {
  const uint64_t bit = quick_key(stored) & filter_mask_;
  return (filter_[bit / 64] >> (bit % 64) & 1) != 0;
}

void name_set::resolve(const archive& arch) {
  if (found_.empty()) return;
  std::size_t unresolved = found_.size();
  // Worth it only where most of the table's names are not wanted.
  const auto entries = static_cast<std::size_t>(std::max(arch.entry_count(), 0));
  const bool filtered = found_.size() * 8 < entries;
  if (filtered) build_filter();
  arch.for_each_stored_entry([&](const archive::stored_entry_view& entry) {
    if (filtered && !may_hold(entry.name)) return true;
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
  filter_ = std::vector<uint64_t>();
}

}  // namespace vkz
